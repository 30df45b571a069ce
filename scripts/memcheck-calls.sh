#!/bin/sh
# Runs whole library calls (createSocialAccount, then getFriendList, both
# providers, over TLS on loopback) under valgrind's memcheck, as
# scripts/memcheck.sh runs the suite: any leak or memory error fails. Takes
# the build directory of a build made with -DKOVA_BUILD_BENCH=ON
# (scripts/test.sh's "build"); not for sanitizer builds. Ends with its
# summary line (scripts/lib.sh, kova_memcheck_summary), also in
# BUILD_DIR/memcheck-calls/summary.txt.
#   sh scripts/memcheck-calls.sh [BUILD_DIR] [CALLS]   (default: build 40)
set -eu
cd "$(dirname "$0")/.."
. scripts/lib.sh
kova_clear_settings_env
dir=${1:-build}
calls=${2:-40}
case $dir in /*) ;; *) dir="$PWD/$dir" ;; esac
cmake --build "$dir" -j "$(kova_jobs)" --target kova_call_loop >/dev/null

out="$dir/memcheck-calls"
rm -rf "$out"
mkdir -p "$out"
echo "== memcheck calls: $calls whole calls"
start=$(date +%s)
rc=0
# shellcheck disable=SC2046
$(kova_valgrind "$out" calls) "$dir/bench/kova_call_loop" "$calls" > "$out/calls.out" 2>&1 || rc=$?
if ! kova_memcheck_summary "$out" calls "$rc" "$calls whole calls" "$start"; then
  tail -40 "$out/calls.out"
  grep -l "ERROR SUMMARY: [1-9]" "$out"/calls.*.log | head -3 | xargs -r cat
  exit 1
fi
