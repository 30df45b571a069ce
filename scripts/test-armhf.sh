#!/bin/sh
# Cross-builds the library and its tests for 32-bit ARM (armhf), the
# appliance's processor, and runs the suite under qemu-user. The fake
# provider and the SQLite tool run natively.
set -eu
cd "$(dirname "$0")/.."
. scripts/lib.sh
kova_clear_settings_env

# Its own dependencies: the cross toolchain, the emulator and the armhf
# -dev packages beside the native ones.
sh scripts/install-deps.sh crossbuild-essential-armhf qemu-user-static libjsoncpp-dev:armhf \
  libcurl4-openssl-dev:armhf libssl-dev:armhf libsqlite3-dev:armhf libgtest-dev:armhf \
  libgmock-dev:armhf libc6:armhf

build=build-armhf
jobs=$(kova_jobs)
echo "== $build"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_BUILD_TESTS=ON -DKOVA_BUILD_TOOLS=OFF \
  -DKOVA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"
file -L "$build/libkovasocialaccount.so.1" | grep -q 'ELF 32-bit LSB shared object, ARM' ||
  { echo "test-armhf: not an armhf library" >&2; exit 1; }
# Every suite runs, but for one case that cannot run under qemu-user:
# XlibcExec.ProgramThatCannotRunIsNegative. The library (as glibc's
# posix_spawn does) learns that the exec failed through memory it shares
# with the vfork-style child; the emulator runs that clone as a plain fork,
# so a program that cannot start is reported as started (its child exits
# 127). An artefact of the emulator: under qemu-arm-static an armhf run of a
# missing program gives 127, where the same program built for x86 fails.
(cd "$build" && ctest --output-on-failure -j "$jobs" -E '^kova_platform_tests$')
(cd "$build/tests" && qemu-arm-static -L / ./kova_platform_tests --gtest_brief=1 \
  --gtest_filter=-XlibcExec.ProgramThatCannotRunIsNegative)
