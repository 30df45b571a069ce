#!/bin/sh
# Builds the Debian packages (cpack -G DEB) in a build of their own, left at
# the default prefix (/usr/local) to show that packages are for /usr all the
# same, and with a umask that would let anyone write, to show that the modes
# come from the install rules. Checks each package's files, modes, fields,
# dependencies, symbols file and hardening, and runs lintian on them: any
# error fails.
set -eu
cd "$(dirname "$0")/.."
. scripts/lib.sh
build="$PWD/build-deb"
fail() { echo "check-packages: $*" >&2; exit 1; }

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DKOVA_BUILD_TESTS=OFF -DKOVA_BUILD_BENCH=OFF -DKOVA_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" -j "$(kova_jobs)" --target kovasocialaccount kova-social >/dev/null
rm -f "$build"/*.deb
(umask 000 && cd "$build" && cpack -G DEB >/dev/null)

arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
maintainer=$(sed -n 's/^KOVA_PACKAGE_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
packages="libkovasocialaccount1 libkovasocialaccount-dev kova-social"
deb() { echo "$build/$1_${version}_$arch.deb"; }
field() { dpkg-deb -f "$(deb "$1")" "$2"; }

# expect_files PACKAGE PATH... : each path is in the package.
expect_files() {
  pkg=$1; shift
  list=$(dpkg-deb -c "$(deb "$pkg")" | awk '{print $6}' | sed 's|^\./|/|')
  for f in "$@"; do
    echo "$list" | grep -qx "$f" || fail "$pkg lacks $f"
  done
}
# expect_relation PACKAGE FIELD NAME... : each package name is in the field.
expect_relation() {
  pkg=$1 name=$2; shift 2
  value=$(field "$pkg" "$name")
  for d in "$@"; do
    echo "$value" | tr ',' '\n' | grep -Eq "^ *$d( |$)" || fail "$pkg's $name lacks $d: $value"
  done
}

expect_files libkovasocialaccount1 \
  "/usr/lib/$multiarch/libkovasocialaccount.so.1" "/usr/lib/$multiarch/libkovasocialaccount.so.$version" \
  /usr/kova/kovaman/webfm/sql/socialaccountinfo.sql /usr/kova/bin/sqlite3 \
  /usr/kova/etc/filebrowser/ /usr/share/doc/libkovasocialaccount1/copyright
# libssl3 is libcrypto's package.
expect_relation libkovasocialaccount1 Depends 'libjsoncpp[0-9]+' libcurl4 libsqlite3-0 libssl3 \
  sqlite3 libc6
expect_relation libkovasocialaccount1 Suggests php-cli
expect_files libkovasocialaccount-dev \
  "/usr/lib/$multiarch/libkovasocialaccount.so" /usr/include/kovasocialaccount/kovasocialaccount.h \
  "/usr/lib/$multiarch/pkgconfig/kovasocialaccount.pc" \
  "/usr/lib/$multiarch/cmake/kovasocialaccount/kovasocialaccountConfig.cmake"
expect_relation libkovasocialaccount-dev Depends libkovasocialaccount1 libjsoncpp-dev
expect_files kova-social /usr/bin/kova-social \
  /usr/lib/systemd/system/kova-social-maintain.service /usr/lib/systemd/system/kova-social-maintain.timer
expect_relation kova-social Depends libkovasocialaccount1 libc6
# The SQLite tool's link stays within /usr, and reaches the system's tool.
link=$(dpkg-deb -c "$(deb libkovasocialaccount1)" | sed -n 's|.* \./usr/kova/bin/sqlite3 -> ||p')
[ "$link" = ../../bin/sqlite3 ] || fail "/usr/kova/bin/sqlite3 links to $link"

for p in $packages; do
  # Everything below /usr, nothing that others (or the group) may write but
  # links, whose own mode means nothing.
  listing=$(dpkg-deb -c "$(deb "$p")")
  outside=$(echo "$listing" | awk '{print $6}' | grep -Ev '^\./(usr/.*)?$' || true)
  [ -z "$outside" ] || fail "$p installs outside /usr: $outside"
  writable=$(echo "$listing" | grep -v '^l' | awk 'substr($1, 6, 1) == "w" || substr($1, 9, 1) == "w"' || true)
  [ -z "$writable" ] || fail "$p holds what others may write: $writable"
  [ "$(field "$p" Maintainer)" = "$maintainer" ] || fail "$p's maintainer: $(field "$p" Maintainer)"
done
# One synopsis per package; the library and its headers install beside
# other architectures' (the tool does not: it is one program on a system).
synopses=$(for p in $packages; do field "$p" Description | head -n 1; done)
[ -z "$(echo "$synopses" | sort | uniq -d)" ] || fail "packages share a synopsis: $synopses"
for p in libkovasocialaccount1 libkovasocialaccount-dev; do
  [ "$(field "$p" Multi-Arch)" = same ] || fail "$p is not Multi-Arch: same"
done
[ "$(field kova-social Multi-Arch)" != same ] || fail "kova-social is Multi-Arch: same"
# One owner for every file: the packages install side by side.
dups=$(for p in $packages; do
  dpkg-deb -c "$(deb "$p")" | grep -v '^d' | awk '{print $6}'; done | sort | uniq -d)
[ -z "$dups" ] || fail "files in more than one package: $dups"

# The runtime package's symbols file names exactly what its library exports,
# each symbol with the version from packaging/symbols; and it has the ldconfig
# trigger.
control="$build/check-packages.control"
unpacked="$build/check-packages.unpacked"
rm -rf "$control" "$unpacked"
dpkg-deb --control "$(deb libkovasocialaccount1)" "$control"
for p in $packages; do dpkg-deb -x "$(deb "$p")" "$unpacked"; done
library="$unpacked/usr/lib/$multiarch/libkovasocialaccount.so.$version"
[ "$(head -n 1 "$control/symbols")" = "libkovasocialaccount.so.1 libkovasocialaccount1 #MINVER#" ] ||
  fail "the symbols file's first line: $(head -n 1 "$control/symbols")"
nm -D --defined-only "$library" | awk '{ n = $NF; sub(/@@/, "@", n); if (n !~ /@/) n = n "@" n; print n }' |
  LC_ALL=C sort > "$build/check-packages.exported"
sed -n 's/^ \([^ ]*\) .*/\1/p' "$control/symbols" | LC_ALL=C sort > "$build/check-packages.listed"
if ! diff -u "$build/check-packages.exported" "$build/check-packages.listed"; then
  fail "the symbols file does not name what the library exports (- not listed, + not exported)"
fi
versions=$(sed -n 's/^ [^ ]* \([^ ]*\).*/\1/p' "$control/symbols" | sort -u)
template_versions=$(sed -n 's/^ .* \([^ ]*\)$/\1/p' packaging/symbols | sort -u)
[ "$versions" = "$template_versions" ] || fail "the symbols file's versions ($versions) are not packaging/symbols' ($template_versions)"
cmp -s "$control/triggers" packaging/triggers || fail "the runtime package lacks its ldconfig trigger"
for script in preinst postinst prerm postrm; do
  [ ! -e "$control/$script" ] || fail "the runtime package has a $script"
done

# Hardening, in the programs as shipped: relocations read-only and bound at
# load time, the stack protector, and fortified libc calls where the
# compiler could fortify them (the library logs through __syslog_chk); and
# every unit that ships was compiled with both.
for f in "$unpacked/usr/lib/$multiarch/libkovasocialaccount.so.$version" "$unpacked/usr/bin/kova-social"; do
  name=${f#"$unpacked"}
  readelf -lW "$f" | grep -q GNU_RELRO || fail "$name has no read-only relocations (relro)"
  readelf -dW "$f" | grep -Eq 'BIND_NOW|FLAGS_1.*NOW' || fail "$name does not bind at load time (now)"
  readelf --dyn-syms -W "$f" | grep -q ' __stack_chk_fail' || fail "$name has no stack protector"
done
readelf --dyn-syms -W "$unpacked/usr/lib/$multiarch/libkovasocialaccount.so.$version" | grep -Eq ' __[a-z_]+_chk@' ||
  fail "the library calls no fortified libc function"
python3 - "$build/compile_commands.json" "$PWD" <<'PY' || fail "shipped units compiled without hardening"
import json, os, sys
entries, top = json.load(open(sys.argv[1])), sys.argv[2]
shipped = [e for e in entries if os.path.relpath(e["file"], top).split(os.sep)[0] in ("src", "tools")]
bare = [e["file"] for e in shipped
        if not all(flag in e["command"] for flag in ("-D_FORTIFY_SOURCE=2", "-fstack-protector-strong"))]
if not shipped or bare:
    print("check-packages: without -D_FORTIFY_SOURCE=2 -fstack-protector-strong:", bare or "no unit", file=sys.stderr)
    sys.exit(1)
PY

# lintian: errors fail; warnings are shown.
out=$(lintian --tag-display-limit 0 "$build"/*.deb 2>&1) || true
echo "$out"
if echo "$out" | grep -q '^E: '; then fail "lintian reports errors"; fi
echo "check-packages: ok"
