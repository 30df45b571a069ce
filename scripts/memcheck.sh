#!/bin/sh
# Runs the test suite's programs under valgrind memcheck: any invalid read or
# write, use of uninitialised memory, or definite or indirect leak fails.
# Forked children (the store tests' one-process-per-test) are checked too;
# programs they run (sh, sqlite3) are not. Reuses an existing normal build.
#   sh scripts/memcheck.sh [BUILD_DIR]      (default: build)
# Each program's summary line (scripts/lib.sh, kova_memcheck_summary) is
# also in BUILD_DIR/memcheck/summary.txt.
set -eu
cd "$(dirname "$0")/.."
. scripts/lib.sh
kova_clear_settings_env
sh scripts/install-deps.sh build test reliability

dir=${1:-build}
case $dir in /*) ;; *) dir="$PWD/$dir" ;; esac
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -DKOVA_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$dir" -j "$(kova_jobs)" >/dev/null

out="$dir/memcheck"
rm -rf "$out"
mkdir -p "$out"
provider="python3 $PWD/tests/fake_provider.py"
# As ctest runs them: tests that write beside their working directory stay
# inside the build tree.
cd "$dir/tests"

# name, whether it needs the fake provider, program and arguments. Timing
# cases (a provider slower than the time-out) stay out: valgrind's own
# slowness would decide them.
status=0
run() {
  name=$1 mode=$2
  shift 2
  echo "== memcheck $name"
  start=$(date +%s)
  vg=$(kova_valgrind "$out" "$name")
  rc=0
  if [ "$mode" = provider ]; then
    # shellcheck disable=SC2086
    $provider --workdir "$out/$name.provider" --exec $vg "$@" > "$out/$name.out" 2>&1 || rc=$?
  else
    # shellcheck disable=SC2086
    $vg "$@" > "$out/$name.out" 2>&1 || rc=$?
  fi
  tests=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$out/$name.out" | tail -1)
  if ! kova_memcheck_summary "$out" "$name" "$rc" "${tests:-0} tests passed" "$start"; then
    status=1
    tail -40 "$out/$name.out"
    grep -l "ERROR SUMMARY: [1-9]" "$out/$name".*.log | head -3 | xargs -r cat
  fi
}

# Under valgrind a program that cannot be started still gives an exit status
# (127) from the spawned child instead of the failure itself, and the cases
# that switch to another user, in a mount namespace of their own or not,
# cannot spawn (valgrind's child, before its exec, cannot write its log
# there, nor run where /proc is hidden); the poster's other token modes are
# settings of their own run; moving 16 MiB under valgrind can outlast the
# request's time-out. All of them run
# in the normal and sanitizer suites. The tests that fork among busy threads
# run in the normal suite: in their children the vanished threads' objects
# read as leaks.
run platform plain "$dir/tests/kova_platform_tests" \
  --gtest_filter=-*Timeout*:*Slow*:XlibcExec.ProgramThatCannotRunIsNegative:*ReadOnly*:XlibcExec.ProgramsGetTheCallersEffectiveIdsAsAllTheirIds:XlibcExec.*NorProc
run account plain "$dir/tests/kova_account_tests"
run store plain "$dir/tests/kova_store_tests" --gtest_filter=-*ReadOnly*:ServiceUserDatabase.*:TrustedFiles.*
run credrequest provider "$dir/tests/kova_credrequest_tests" --gtest_filter=-*Timeout*:*Slow*:*Time*:*CappedAt16MiB*
run provider provider "$dir/tests/kova_provider_tests" \
  --gtest_filter=-RefusedUrls.*:UnreachableProvider.*:*Timeout*:*Slow*:ForkedHost.*:CurrentRoad*:UnknownApiMode.*:UnsetGoogleClient.*:PosterTokenInEnvironment.*:UnknownPosterTokenMode.*:FacebookPostTest.ThePosterRunsWithTheServiceUsersIdsAlone
KOVA_SOCIAL_API_MODE=current run provider-current provider "$dir/tests/kova_provider_tests" \
  --gtest_filter=CurrentRoad*:GoogleRefresh.*
# The re-link race leans on timing that valgrind's pace would upset; the
# trail's cap runs in a registration of its own, with its own small cap.
KOVA_SOCIAL_API_MODE=current run lifecycle provider "$dir/tests/kova_lifecycle_tests" \
  --gtest_filter=-ClassicRoad*:FacebookWithoutAppId*:UnknownTokenCheck*:EventsCap*:*Relink*
KOVA_RELIABILITY_ROUNDS=1 run reliability provider "$dir/tests/kova_reliability_tests" \
  --gtest_filter=-Load.ForkWhileAnotherThreadIsInsideTheStore
exit $status
