#!/bin/sh
# Installs the Debian packages that the project's commands need, by set, or
# the packages named (a name:arch also adds that architecture). Run as root;
# does nothing when all of them are there already.
#   sh scripts/install-deps.sh [SET|PACKAGE...]     (default: build test)
# Sets:
#   build        the library and kova-social, and the fake provider they are
#                shown against: all that scripts/show.sh needs
#   test         the test suite, the benchmarks, and the install, package and
#                ABI checks
#   reliability  the memcheck and fuzzing runs
set -eu

build="build-essential cmake pkg-config ca-certificates openssl python3
  libjsoncpp-dev rapidjson-dev libcurl4-openssl-dev libsqlite3-dev sqlite3 libssl-dev libcli11-dev"
test="googletest libgtest-dev libgmock-dev libbenchmark-dev iproute2 util-linux xfsprogs
  dpkg-dev debhelper fakeroot file lintian abigail-tools clang-format clang-tidy"
reliability="valgrind clang libfuzzer-14-dev libclang-rt-14-dev"

[ $# -gt 0 ] || set -- build test
packages=""
for word in "$@"; do
  case $word in
    build) packages="$packages $build" ;;
    test) packages="$packages $test" ;;
    reliability) packages="$packages $reliability" ;;
    *) packages="$packages $word" ;;
  esac
done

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
