#!/bin/sh
# The Debian packages of the fuzzing and memcheck runs, beyond the build's own
# (scripts/install-deps.sh). Run as root; does nothing when all are there.
set -eu
exec sh "$(dirname "$0")/install-deps.sh" clang libfuzzer-14-dev libclang-rt-14-dev valgrind \
  iproute2 util-linux
