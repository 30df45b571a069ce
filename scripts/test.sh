#!/bin/sh
# Builds the library and runs every test twice: a normal build, and one under
# AddressSanitizer with UndefinedBehaviorSanitizer. Run from the repository.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
sh scripts/install-reliability-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run() {
  dir=$1
  shift
  echo "== $dir"
  cmake -S . -B "$dir" -DKOVA_BUILD_TESTS=ON -DKOVA_BUILD_BENCH=ON "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

run build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_PEDANTIC=ON
sh scripts/check-format.sh
sh scripts/check-tidy.sh build
sh scripts/check-install.sh build
sh scripts/check-packages.sh
sh scripts/check-abi.sh build
sh scripts/test-armhf.sh
sh scripts/memcheck-calls.sh build
run build-asan -DCMAKE_BUILD_TYPE=Debug "-DKOVA_SANITIZE=address;undefined"
sh scripts/memcheck.sh build
sh scripts/fuzz.sh
