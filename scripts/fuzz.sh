#!/bin/sh
# Builds the libFuzzer harnesses (tests/fuzz, with clang, in build-fuzz) and
# runs each for a bounded time: first over its checked-in corpus (the seeds
# and every input that once failed), then mutating. New inputs go to
# build-fuzz/corpus/, never into the tree. A failure leaves its input as
# build-fuzz/runs/<harness>/crash-* (or leak-*, timeout-*); add it to
# tests/fuzz/corpus/<harness>/ once mended. Each run ends with one summary
# line, also in build-fuzz/fuzz-summary.txt, in one fixed form:
#   fuzz HARNESS[-ROAD]: ok|FAILED, executions=N in S s, seeds=K, corpus=M
# (K inputs in its checked-in corpus, M in build-fuzz/corpus/ after the run).
#   KOVA_FUZZ_SECONDS  seconds per harness (default 30)
#   KOVA_FUZZ_ONLY     run only the harnesses named (e.g. "settings sql_escape",
#                      "provider_answers:current")
#   KOVA_JOBS          harnesses run at once, and build jobs (default: one per
#                      processor)
set -eu
cd "$(dirname "$0")/.."
. scripts/lib.sh
kova_clear_settings_env
sh scripts/install-deps.sh build reliability

seconds=${KOVA_FUZZ_SECONDS:-30}
dir="$PWD/build-fuzz"
jobs=$(kova_jobs)
CC=clang CXX=clang++ cmake -S tests/fuzz -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$jobs" >/dev/null

# The provider and URL harnesses run once per road of the api_mode setting
# ("name:road"); both roads share the harness's corpus.
harnesses=${KOVA_FUZZ_ONLY:-"provider_answers:classic provider_answers:current answer_paths url_building:classic url_building:current sql_escape shell_escape settings"}
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$PWD/tests/fuzz/ubsan.supp"
summary="$dir/fuzz-summary.txt"
: > "$summary"
# At most $jobs harnesses at once, each on a processor of its own: every one
# runs for the same time, so they go in batches.
pids="" running=0
for entry in $harnesses; do
  name=${entry%%:*}
  road=${entry#*:}
  label="$name-$road"
  [ "$road" = "$entry" ] && road=classic && label=$name
  mkdir -p "$dir/corpus/$label" "$dir/runs/$label"
  # The answer readers also start from the differential test's answers.
  seeds=""
  [ "$name" = answer_paths ] && seeds="$PWD/tests/answers/taken $PWD/tests/answers/any"
  (
    cd "$dir/runs/$label"
    # token_check = always on both roads: the harnesses judge what one
    # request's answer gives; the expiry policy has tests of its own.
    # The harnesses that make provider requests share the build's account database, whose
    # throttle table every process on it reads: one such run at a time, or
    # one road's rate-limit answers would throttle the other's requests.
    hold=""
    case $name in provider_answers | url_building) hold="flock $dir/store.lock" ;; esac
    KOVA_SOCIAL_API_MODE=$road KOVA_SOCIAL_TOKEN_CHECK=always \
      KOVA_FUZZ_SCRATCH_DB="$dir/runs/$label/scratch.db" \
      $hold "$dir/fuzz_$name" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$dir/runs/$label/" \
      "$dir/corpus/$label" "$PWD/../../../tests/fuzz/corpus/$name" $seeds > log.txt 2>&1 &&
      echo 0 > status || echo $? > status
  ) &
  pids="$pids $!"
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait $pids
    pids="" running=0
  fi
done
wait $pids

failed=0
for entry in $harnesses; do
  name=${entry%%:*}
  road=${entry#*:}
  label="$name-$road"
  [ "$road" = "$entry" ] && road=classic && label=$name
  run="$dir/runs/$label"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log.txt" | tail -1)
  corpus=$(ls "$dir/corpus/$label" | wc -l)
  seeds=$(ls "tests/fuzz/corpus/$name" | wc -l)
  verdict=ok
  [ "$(cat "$run/status")" = 0 ] || verdict=FAILED
  line="fuzz $label: $verdict, executions=${execs:-?} in $seconds s, seeds=$seeds, corpus=$corpus"
  if [ $verdict = FAILED ]; then
    failed=1
    echo "== $label failed; its log:"
    tail -60 "$run/log.txt"
    ls "$run"/crash-* "$run"/leak-* "$run"/timeout-* 2>/dev/null || true
  fi
  echo "$line" | tee -a "$summary"
done
exit $failed
