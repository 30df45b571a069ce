#!/bin/sh
# Installs a built tree into a staging folder and checks what a system would
# get: the files, no path of the build machine in the installed programs, and
# a caller's program built against it twice, through the CMake package and
# through pkg-config.
#   sh scripts/check-install.sh [BUILD_DIR]   (default: build)
set -eu
cd "$(dirname "$0")/.."
. scripts/lib.sh
src=$PWD
build=$(cd "${1:-build}" && pwd)
stage="$build/stage"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
root=$(sed -n 's/^KOVA_ROOT:PATH=//p' "$build/CMakeCache.txt")
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
fail() { echo "check-install: $*" >&2; exit 1; }

rm -rf "$stage"
# With a umask that would let anyone write: the modes come from the rules.
(umask 000 && DESTDIR="$stage" cmake --install "$build" >/dev/null)
p="$stage$prefix"
r="$stage$root"

# Nothing installed (the database's directory among it) that the group or
# others may write; links aside, whose own mode means nothing.
writable=$(find "$p" "$r/usr/kova" ! -type l -perm /022)
[ -z "$writable" ] || fail "installed where others may write: $writable"

for f in "$p/$libdir/libkovasocialaccount.so" "$p/$libdir/libkovasocialaccount.so.1" \
    "$p/include/kovasocialaccount/kovasocialaccount.h" \
    "$p/$libdir/pkgconfig/kovasocialaccount.pc" \
    "$p/$libdir/cmake/kovasocialaccount/kovasocialaccountConfig.cmake" \
    "$p/$libdir/cmake/kovasocialaccount/kovasocialaccountTargets.cmake" \
    "$p/bin/kova-social" "$r/usr/kova/kovaman/webfm/sql/socialaccountinfo.sql" \
    "$r/usr/kova/bin/sqlite3"; do
  [ -e "$f" ] || [ -L "$f" ] || fail "missing ${f#"$stage"}"
done
[ "$(readlink "$p/$libdir/libkovasocialaccount.so")" = libkovasocialaccount.so.1 ] ||
  fail "the .so link does not name the SONAME"

# The fixed paths are the appliance's; debug information may name the
# sources (a package strips it), the loaded sections may not.
for f in "$p/$libdir/libkovasocialaccount.so.1" "$p/bin/kova-social"; do
  objcopy --strip-debug "$f" "$build/check-install.stripped"
  if strings "$build/check-install.stripped" | grep -F -e "$build" -e "$src"; then
    fail "${f#"$stage"} holds a path of the build tree"
  fi
  if readelf -d "$f" | grep -E 'R(UN)?PATH'; then fail "${f#"$stage"} has a run path"; fi
done
# The path's own text ends a line of strings; the compiler may put constants
# without a NUL (a 16-byte compare's operand) right before it, which strings
# joins to it. A build-tree root in front is caught above.
strings "$p/$libdir/libkovasocialaccount.so.1" | grep -q "$root/usr/kova/etc/filebrowser/socialaccountinfo\.db\$" ||
  fail "the library does not look for its database at $root/usr/kova/etc/filebrowser"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
export LD_LIBRARY_PATH="$p/$libdir"

echo "== consumer through find_package"
rm -rf "$build/consumer-cmake"
cmake -S tests/consumer -B "$build/consumer-cmake" "-DCMAKE_PREFIX_PATH=$p" >/dev/null
cmake --build "$build/consumer-cmake" -j "$(kova_jobs)" >/dev/null
"$build/consumer-cmake/consumer" "$version"

echo "== consumer through pkg-config"
export PKG_CONFIG_PATH="$p/$libdir/pkgconfig"
[ "$(pkg-config --modversion kovasocialaccount)" = "$version" ] || fail "pkg-config version"
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -o "$build/consumer-pkgconfig" \
  tests/consumer/main.cpp $(pkg-config --cflags --libs kovasocialaccount)
"$build/consumer-pkgconfig" "$version"

"$p/bin/kova-social" --help >/dev/null || fail "the installed tool does not run"
echo "check-install: ok"
