#!/bin/sh
# Checks the built shared library's ABI against the committed baseline in
# abi/: the exported symbols must be exactly the list, and abidiff must find
# no incompatible change unless the SONAME changed with it.
#   sh scripts/check-abi.sh [BUILD_DIR]            (default: build)
#   sh scripts/check-abi.sh --update [BUILD_DIR]   writes a new baseline
set -eu
cd "$(dirname "$0")/.."
update=0
if [ "${1:-}" = "--update" ]; then update=1; shift; fi
build=${1:-build}
lib="$build/libkovasocialaccount.so"
lib=$(readlink -f "$lib")
symbols=abi/kovasocialaccount.symbols
baseline=abi/kovasocialaccount.abi
fail() { echo "check-abi: $*" >&2; exit 1; }

# The baseline is of this architecture's build (sizes and mangling differ).
[ "$(uname -m)" = x86_64 ] || { echo "check-abi: baseline is for x86_64; skipped"; exit 0; }

exported() { nm -DC --defined-only "$lib" | sed 's/^[0-9a-f]* //' | LC_ALL=C sort -u; }
soname() { readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'; }

if [ $update = 1 ]; then
  mkdir -p abi
  exported > "$symbols"
  abidw --no-corpus-path --headers-dir include --out-file "$baseline" "$lib"
  echo "check-abi: wrote $symbols and $baseline"
  exit 0
fi

if ! exported | diff -u "$symbols" - ; then
  fail "the exported symbols differ from $symbols (+ new, - gone); if meant, run: sh scripts/check-abi.sh --update"
fi

rc=0
abidiff --no-added-syms --headers-dir2 include "$baseline" "$lib" > "$build/abidiff.txt" || rc=$?
if [ $((rc & 1)) -ne 0 ] || [ $((rc & 2)) -ne 0 ]; then
  cat "$build/abidiff.txt"; fail "abidiff could not compare (status $rc)"
fi
if [ $((rc & 8)) -ne 0 ]; then
  old=$(sed -n "s/.*soname='\([^']*\)'.*/\1/p" "$baseline" | head -n 1)
  new=$(soname "$lib")
  cat "$build/abidiff.txt"
  [ "$old" != "$new" ] || fail "incompatible ABI change without a new SONAME ($new)"
  echo "check-abi: incompatible change with a new SONAME ($old -> $new): update the baseline"
elif [ $((rc & 4)) -ne 0 ]; then
  cat "$build/abidiff.txt"
  echo "check-abi: compatible ABI changes"
fi
echo "check-abi: ok"
