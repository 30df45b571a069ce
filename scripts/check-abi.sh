#!/bin/sh
# Checks the built shared library's ABI against the committed baseline in
# abi/: the exported symbols must be exactly the list, and abidiff must find
# no incompatible change unless the SONAME changed with it. The symbols file
# that the runtime package ships (packaging/symbols: each symbol with the
# version that first had it, for dpkg-shlibdeps) must name exactly the same
# symbols, as dpkg-gensymbols judges it.
#   sh scripts/check-abi.sh [BUILD_DIR]            (default: build)
#   sh scripts/check-abi.sh --update [BUILD_DIR]   writes a new baseline and
#     symbols file; a symbol new to it gets the project's version
set -eu
cd "$(dirname "$0")/.."
update=0
if [ "${1:-}" = "--update" ]; then update=1; shift; fi
build=${1:-build}
lib="$build/libkovasocialaccount.so"
lib=$(readlink -f "$lib")
symbols=abi/kovasocialaccount.symbols
baseline=abi/kovasocialaccount.abi
debian_symbols=packaging/symbols
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
fail() { echo "check-abi: $*" >&2; exit 1; }

# The baseline is of this architecture's build (sizes and mangling differ).
[ "$(uname -m)" = x86_64 ] || { echo "check-abi: baseline is for x86_64; skipped"; exit 0; }

exported() { nm -DC --defined-only "$lib" | sed 's/^[0-9a-f]* //' | LC_ALL=C sort -u; }
soname() { readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'; }
# Debian names a library's package after its SONAME: libfoo.so.1 is libfoo1.
package() { soname "$lib" | sed 's/\.so\.\([0-9]*\)$/\1/'; }

# The symbols file's lines for what the library exports, without versions:
# C++ symbols demangled (one line covers a constructor's or destructor's
# variants, and reads as the header does), each with its symbol version.
debian_entries() {
  nm -D --defined-only "$lib" | awk '{ print $NF }' | while read -r entry; do
    name=${entry%%@*}
    tag=${entry##*@}
    demangled=$(printf '%s\n' "$name" | c++filt)
    if [ "$demangled" != "$name" ]; then
      printf ' (c++)"%s@%s"\n' "$demangled" "$tag"
    else
      printf ' %s@%s\n' "$name" "$tag"
    fi
  done | LC_ALL=C sort -u
}

# write_debian_symbols: the symbols file for the library, each symbol with the
# version the file gave it before, or this version when it is new.
write_debian_symbols() {
  entries=$(debian_entries)
  old=$(cat "$debian_symbols" 2>/dev/null || true)
  {
    echo "$(soname "$lib") $(package) #MINVER#"
    echo "* Build-Depends-Package: libkovasocialaccount-dev"
    printf '%s\n' "$entries" | awk -v version="$version" -v old="$old" '
      BEGIN {
        n = split(old, lines, "\n")
        for (i = 1; i <= n; i++) {
          if (substr(lines[i], 1, 1) != " ") continue
          key = lines[i]; sub(/ [^ ]*$/, "", key)
          first[key] = lines[i]; sub(/.* /, "", first[key])
        }
      }
      { print $0 " " (($0 in first) ? first[$0] : version) }'
  } > "$debian_symbols.new"
  mv "$debian_symbols.new" "$debian_symbols"
}

if [ $update = 1 ]; then
  mkdir -p abi
  exported > "$symbols"
  abidw --no-corpus-path --headers-dir include --out-file "$baseline" "$lib"
  write_debian_symbols
  echo "check-abi: wrote $symbols, $baseline and $debian_symbols"
  exit 0
fi

if ! exported | diff -u "$symbols" - ; then
  fail "the exported symbols differ from $symbols (+ new, - gone); if meant, run: sh scripts/check-abi.sh --update"
fi

# The symbols file names exactly what the library exports (dpkg-gensymbols
# forgives a symbol gone before any release had it; this does not), and
# dpkg-gensymbols reads it as dpkg-shlibdeps will, failing (-c4) on a symbol
# or library that the file lacks or that the library no longer has.
sed -n 's/^\( .*\) [^ ]*$/\1/p' "$debian_symbols" | LC_ALL=C sort -u > "$build/symbols.listed"
if ! debian_entries | diff -u --label "$debian_symbols" --label "$lib" "$build/symbols.listed" - ; then
  fail "the exported symbols differ from $debian_symbols (+ new, - gone); if meant, run: sh scripts/check-abi.sh --update"
fi
if ! dpkg-gensymbols -q -c4 "-p$(package)" "-v$version" "-e$lib" "-I$debian_symbols" \
    "-O$build/symbols.generated" > "$build/symbols.diff" 2>&1; then
  cat "$build/symbols.diff"
  fail "the library's symbols differ from $debian_symbols; if meant, run: sh scripts/check-abi.sh --update"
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
