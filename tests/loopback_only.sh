#!/bin/sh
# Runs a test program where nothing but this machine's loopback can be
# reached: a network namespace of its own, with only "lo" up. A test that
# names an address off the machine (example.com, 10.0.0.1) cannot reach it
# even when the code under it is wrong. Needs root (CI and the README's set-up
# run as root); KOVA_TEST_ALLOW_NETWORK=1 runs without it, with a warning.
set -eu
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
