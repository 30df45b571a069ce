# What the project's scripts share; each sources it from the repository's top
# directory:  . scripts/lib.sh

# kova_jobs: how many jobs a build or test run uses: KOVA_JOBS when set (on a
# shared machine, for instance), else one per processor.
kova_jobs() {
  echo "${KOVA_JOBS:-$(nproc 2>/dev/null || echo 2)}"
}

# kova_clear_settings_env: takes every KOVA_SOCIAL_* variable out of the
# environment. Tests, checks and benchmarks run on the settings they give
# themselves, never on the caller's: a host's own api_mode, say, would change
# what every one of them expects.
kova_clear_settings_env() {
  for _kc_name in $(env | sed -n 's/^\(KOVA_SOCIAL_[A-Za-z0-9_]*\)=.*/\1/p'); do
    unset "$_kc_name"
  done
}

# kova_valgrind OUT NAME: the valgrind command line of every memcheck run, to
# be put in front of a program (unquoted). Invalid reads and writes, use of
# uninitialised memory and definite or indirect leaks are errors; forked
# children are checked too; each process logs to OUT/NAME.<pid>.log.
kova_valgrind() {
  echo "valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect" \
    "--errors-for-leak-kinds=definite,indirect --track-origins=yes --error-exitcode=99" \
    "--child-silent-after-fork=no --log-file=$1/$2.%p.log"
}

# kova_memcheck_summary OUT NAME STATUS WHAT START: prints the run's summary
# line and adds it to OUT/summary.txt, in one fixed form:
#   memcheck NAME: ok|FAILED, WHAT, processes=P, errors=E, lost=B bytes, exit=S, T s
# WHAT says what ran ("33 tests passed", "40 whole calls"), P counts the
# processes valgrind checked, E their errors (leaks among them), B the bytes
# they lost definitely or indirectly, S the run's exit status, T its seconds
# from START (date +%s). Fails when the run did.
kova_memcheck_summary() {
  _km_out=$1 _km_name=$2 _km_status=$3 _km_what=$4 _km_start=$5
  _km_logs=$(find "$_km_out" -maxdepth 1 -name "$_km_name.*.log")
  _km_processes=$(echo "$_km_logs" | grep -c . || true)
  # shellcheck disable=SC2086
  _km_errors=$(cat $_km_logs /dev/null | sed -n 's/.*ERROR SUMMARY: \([0-9,]*\) errors.*/\1/p' |
    tr -d , | awk '{ s += $1 } END { print s + 0 }')
  # shellcheck disable=SC2086
  _km_lost=$(cat $_km_logs /dev/null | sed -n 's/.*\(definitely\|indirectly\) lost: \([0-9,]*\) bytes.*/\2/p' |
    tr -d , | awk '{ s += $1 } END { print s + 0 }')
  _km_verdict=ok
  if [ "$_km_status" != 0 ] || [ "$_km_errors" != 0 ] || [ "$_km_lost" != 0 ] ||
      [ "$_km_processes" = 0 ]; then
    _km_verdict=FAILED
  fi
  echo "memcheck $_km_name: $_km_verdict, $_km_what, processes=$_km_processes," \
    "errors=$_km_errors, lost=$_km_lost bytes, exit=$_km_status, $(($(date +%s) - _km_start)) s" |
    tee -a "$_km_out/summary.txt"
  [ "$_km_verdict" = ok ]
}
