#!/bin/sh
# Builds the Debian packages (cpack -G DEB) in a build of their own for
# /usr, checks each package's files and dependencies, and runs lintian on
# them: any error fails.
set -eu
cd "$(dirname "$0")/.."
build="$PWD/build-deb"
fail() { echo "check-packages: $*" >&2; exit 1; }

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DKOVA_BUILD_TESTS=OFF -DKOVA_BUILD_BENCH=OFF -DKOVA_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target kovasocialaccount kova-social >/dev/null
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)

arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb() { echo "$build/$1_${version}_$arch.deb"; }

# expect_files PACKAGE PATH... : each path is in the package.
expect_files() {
  pkg=$1; shift
  list=$(dpkg-deb -c "$(deb "$pkg")" | awk '{print $6}' | sed 's|^\./|/|')
  for f in "$@"; do
    echo "$list" | grep -qx "$f" || fail "$pkg lacks $f"
  done
}
# expect_depends PACKAGE NAME... : each package name is among its dependencies.
expect_depends() {
  pkg=$1; shift
  depends=$(dpkg-deb -f "$(deb "$pkg")" Depends)
  for d in "$@"; do
    echo "$depends" | tr ',' '\n' | grep -Eq "^ *$d( |$)" || fail "$pkg does not depend on $d: $depends"
  done
}

expect_files libkovasocialaccount1 \
  "/usr/lib/$multiarch/libkovasocialaccount.so.1" "/usr/lib/$multiarch/libkovasocialaccount.so.$version" \
  /usr/kova/kovaman/webfm/sql/socialaccountinfo.sql /usr/kova/bin/sqlite3 \
  /usr/share/doc/libkovasocialaccount1/copyright
expect_depends libkovasocialaccount1 'libjsoncpp[0-9]+' 'libcurl4' 'libsqlite3-0' sqlite3 libc6
expect_files libkovasocialaccount-dev \
  "/usr/lib/$multiarch/libkovasocialaccount.so" /usr/include/kovasocialaccount/kovasocialaccount.h \
  "/usr/lib/$multiarch/pkgconfig/kovasocialaccount.pc" \
  "/usr/lib/$multiarch/cmake/kovasocialaccount/kovasocialaccountConfig.cmake"
expect_depends libkovasocialaccount-dev libkovasocialaccount1 libjsoncpp-dev
expect_files kova-social /usr/bin/kova-social
expect_depends kova-social libkovasocialaccount1 libc6
# One owner for every file: the packages install side by side.
dups=$(for p in libkovasocialaccount1 libkovasocialaccount-dev kova-social; do
  dpkg-deb -c "$(deb "$p")" | grep -v '^d' | awk '{print $6}'; done | sort | uniq -d)
[ -z "$dups" ] || fail "files in more than one package: $dups"

# lintian: errors fail; warnings are shown.
out=$(lintian --tag-display-limit 0 "$build"/*.deb 2>&1) || true
echo "$out"
if echo "$out" | grep -q '^E: '; then fail "lintian reports errors"; fi
echo "check-packages: ok"
