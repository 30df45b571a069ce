#!/bin/sh
# Builds the library with a root of its own under build-demo/ and runs the
# demo program, which shows the library at work step by step.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh

root="$PWD/build-demo/root"
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_BUILD_TESTS=OFF \
  -DKOVA_BUILD_TOOLS=ON "-DKOVA_ROOT=$root" >/dev/null
cmake --build build-demo -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
# Every run starts without an account database: the library creates it.
rm -f "$root/usr/kova/etc/filebrowser/socialaccountinfo.db"
exec ./build-demo/tools/kova_socialaccount_demo
