#!/bin/sh
# Runs a test program where nothing but this machine's loopback can be
# reached: a network namespace of its own, with only "lo" up. A test that
# names an address off the machine (example.com, 10.0.0.1) cannot reach it
# even when the code under it is wrong. Needs root (CI and the README's set-up
# run as root); KOVA_TEST_ALLOW_NETWORK=1 runs without it, with a warning.
#   loopback_only.sh [NAME=VALUE ...] PROGRAM [ARGS ...]
# The program gets no KOVA_SOCIAL_* variable of the caller's environment (a
# host's own settings would change what every test expects), only the
# NAME=VALUE assignments given here, as env(1) takes them.
set -eu
for name in $(env | sed -n 's/^\(KOVA_SOCIAL_[A-Za-z0-9_]*\)=.*/\1/p'); do
  unset "$name"
done
while [ $# -gt 0 ]; do
  case $1 in
    *=*) ;;
    *) break ;;
  esac
  case ${1%%=*} in
    '' | [0-9]* | *[!A-Za-z0-9_]*) break ;;
  esac
  # shellcheck disable=SC2163 # "NAME=VALUE" itself is exported
  export "$1"
  shift
done
[ $# -gt 0 ] || { echo "loopback_only.sh: no program to run" >&2; exit 2; }
if unshare --net true 2>/dev/null; then
  exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
if [ "${KOVA_TEST_ALLOW_NETWORK:-}" = 1 ]; then
  echo "loopback_only.sh: no network namespace here; running with the host's network" >&2
  exec "$@"
fi
echo "loopback_only.sh: cannot make a network namespace (run as root)," \
  "or set KOVA_TEST_ALLOW_NETWORK=1 to run with the host's network" >&2
exit 1
