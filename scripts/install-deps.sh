#!/bin/sh
# Installs the Debian packages the project builds, tests and shows itself with,
# or, given names, those packages instead (a name:arch also adds that
# architecture). Run as root; does nothing when all of them are there already.
#   sh scripts/install-deps.sh [PACKAGE...]
set -eu

packages="$*"
[ -n "$packages" ] || packages="build-essential cmake pkg-config ca-certificates openssl python3
  libjsoncpp-dev rapidjson-dev libcurl4-openssl-dev libsqlite3-dev sqlite3
  googletest libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev help2man
  dpkg-dev file lintian abigail-tools libssl-dev valgrind xfsprogs
  clang-format clang-tidy"

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  for p in $missing; do
    case $p in *:*) dpkg --add-architecture "${p#*:}" ;; esac
  done
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing
fi
