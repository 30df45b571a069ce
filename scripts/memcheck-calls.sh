#!/bin/sh
# Runs whole library calls (createSocialAccount, then getFriendList, both
# providers, over TLS on loopback) under valgrind's memcheck: any leak or
# memory error fails. Takes the build directory of a build made with
# -DKOVA_BUILD_BENCH=ON (scripts/test.sh's "build"); not for sanitizer builds.
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build}
calls=${2:-40}
cmake --build "$dir" --target kova_call_loop >/dev/null
echo "== valgrind memcheck: $calls whole calls"
valgrind --quiet --error-exitcode=1 --leak-check=full --show-leak-kinds=definite,indirect \
  --errors-for-leak-kinds=definite,indirect "$dir/bench/kova_call_loop" "$calls"
