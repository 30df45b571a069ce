#!/bin/sh
# Builds the library with a root of its own under build-bench/ (optimised,
# with debug information for profilers) and runs every benchmark, ending with
# the table: for each comparison our figure, the reference measured in the
# same run, and the ratio against its goal. Figures are reported, not
# asserted. Extra arguments go to the benchmark program, for example
#   sh scripts/bench.sh --benchmark_filter=token_store
set -eu
cd "$(dirname "$0")/.."
. scripts/lib.sh
kova_clear_settings_env
sh scripts/install-deps.sh build libbenchmark-dev

dir="$PWD/build-bench"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_BUILD_TESTS=OFF \
  -DKOVA_BUILD_TOOLS=OFF -DKOVA_BUILD_BENCH=ON "-DKOVA_ROOT=$dir/root" >/dev/null
cmake --build "$dir" -j "$(kova_jobs)" --target kova_bench kova_bench_lifecycle kova_bench_throttle \
  >/dev/null

# Medians of three runs each: one run on a shared machine is too noisy to
# compare two figures by. The current road with token_check = expiry runs in
# a program of its own (the library reads its settings once per process) and
# ends with a table of its own.
"$dir/bench/kova_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true "$@"
"$dir/bench/kova_bench_lifecycle" --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true "$@"
# A throttle held across processes, also in a program of its own.
exec "$dir/bench/kova_bench_throttle" "$@"
