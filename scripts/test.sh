#!/bin/sh
# Builds the library and runs every test twice: a normal build, and one under
# AddressSanitizer with UndefinedBehaviorSanitizer. Run from the repository.
# Ends with one summary line: the steps that ran and passed, or the one that
# failed; the line before it says where the build trees are.
set -eu
cd "$(dirname "$0")/.."
. scripts/lib.sh
kova_clear_settings_env
sh scripts/install-deps.sh
sh scripts/install-reliability-deps.sh

jobs=$(kova_jobs)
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

# step NAME COMMAND...: one step of the run, named in the summary. A failing
# step ends the run (set -e); the summary, printed on exit, names it.
passed="" count=0 current=""
step() {
  current=$1
  shift
  "$@"
  passed="${passed:+$passed, }$current"
  count=$((count + 1))
  current=""
}
summary() {
  status=$?
  echo "test.sh: build trees in $PWD: build (normal; memcheck/, memcheck-calls/ and stage/ in it)," \
    "build-asan (sanitizers), build-deb and build-dpkg (the .deb packages of both roads), build-armhf," \
    "build-fuzz (fuzz-summary.txt)"
  if [ "$status" = 0 ] && [ -z "$current" ]; then
    echo "test.sh: ok, every step passed ($count): $passed"
  else
    echo "test.sh: FAILED in ${current:-set-up} (exit $status); passed before it ($count): ${passed:-none}"
  fi
}
trap summary EXIT

step build run build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_PEDANTIC=ON
step check-format sh scripts/check-format.sh
step check-tidy sh scripts/check-tidy.sh build
step check-install sh scripts/check-install.sh build
step check-packages sh scripts/check-packages.sh
step check-abi sh scripts/check-abi.sh build
step test-armhf sh scripts/test-armhf.sh
step memcheck-calls sh scripts/memcheck-calls.sh build
step build-asan run build-asan -DCMAKE_BUILD_TYPE=Debug "-DKOVA_SANITIZE=address;undefined"
step memcheck sh scripts/memcheck.sh build
step fuzz sh scripts/fuzz.sh
