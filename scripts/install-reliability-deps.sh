#!/bin/sh
# The Debian packages of the fuzzing and memcheck runs, beyond the build's own
# (scripts/install-deps.sh). Run as root; does nothing when all are there.
set -eu
packages="clang libfuzzer-14-dev libclang-rt-14-dev valgrind iproute2 util-linux"
missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing
fi
