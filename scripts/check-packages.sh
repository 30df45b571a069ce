#!/bin/sh
# Builds the Debian packages on both roads and checks them:
# - CPack (`cpack -G DEB`) in a build of its own, left at the default prefix
#   (/usr/local) to show that packages are for /usr all the same, and with a
#   umask that would let anyone write, to show that the modes come from the
#   install rules; and again from a copy of the tree at another path, which
#   must give the same bytes;
# - the source package (debian/: debhelper and CMake), and dpkg-buildpackage
#   on it twice, unpacked at two different paths: the two must give the same
#   bytes.
# Each road's packages get the same checks: files, modes, fields,
# dependencies, symbols file, trigger, hardening, and lintian (any error
# fails). Then the two roads must give the same packages (the dbgsym ones
# aside, which only debhelper makes): the same names, files, control files
# and trigger.
set -eu
cd "$(dirname "$0")/.."
. scripts/lib.sh
top=$PWD
build="$top/build-deb"
dpkg_top="$top/build-dpkg"
jobs=$(kova_jobs)
fail() { echo "check-packages: $*" >&2; exit 1; }

# Both roads take the version and the date from debian/changelog.
version=$(dpkg-parsechangelog -SVersion)
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -STimestamp)
export SOURCE_DATE_EPOCH
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
packages="libkovasocialaccount1 libkovasocialaccount-dev kova-social"
control_field() { sed -n "s/^$1: //p" debian/control | head -n 1; }
maintainer=$(control_field Maintainer)
homepage=$(control_field Homepage)

# ---------------------------------------------------------------- CPack road
# cpack_build SOURCE BUILD: the CPack packages of SOURCE, built in BUILD. As
# dpkg-buildflags would, the source's path is mapped to "." in what the
# compiler writes, and kova-social is linked as installed (taking the build
# tree out of its run path at install time leaves its length behind).
cpack_build() {
  (cd "$1" && cmake -S . -B "$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DKOVA_BUILD_TESTS=OFF -DKOVA_BUILD_BENCH=OFF -DKOVA_BUILD_TOOLS=ON \
    "-DCMAKE_CXX_FLAGS=-ffile-prefix-map=$1=." -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON >/dev/null)
  cmake --build "$2" -j "$jobs" --target kovasocialaccount kova-social >/dev/null
  rm -f "$2"/*.deb
  (umask 000 && cd "$2" && cpack -G DEB >/dev/null)
}
cpack_build "$top" "$build"
project_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
case $version in
  "$project_version"-[0-9]*) ;;
  *) fail "debian/changelog's version $version is not $project_version-N: give it an entry" ;;
esac
[ "$(sed -n 's/^KOVA_PACKAGE_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")" = "$maintainer" ] ||
  fail "KOVA_PACKAGE_MAINTAINER is not debian/control's Maintainer ($maintainer)"

# ------------------------------------------------------ dpkg-buildpackage road
# copy_tree DIR: the tree's files (as git sees them: tracked and new, not
# ignored) copied to DIR.
copy_tree() {
  mkdir -p "$1"
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
      tar --null --files-from=- --ignore-failed-read -cf - | tar -xf - -C "$1"
  else
    tar --exclude='./build*' --exclude='./obj-*' -cf - . | tar -xf - -C "$1"
  fi
}
# The source package, as sbuild gets it: the tree without debian/ as the
# upstream tarball, and debian/ beside it.
source_dir="$dpkg_top/source"
source_tree="$source_dir/libkovasocialaccount-$project_version"
rm -rf "$dpkg_top"
copy_tree "$source_tree"
(cd "$source_dir" && tar --exclude="./libkovasocialaccount-$project_version/debian" -czf \
  "libkovasocialaccount_$project_version.orig.tar.gz" "./libkovasocialaccount-$project_version")
(cd "$source_tree" && dpkg-source -b .) >"$source_dir/dpkg-source.log" 2>&1 ||
  { cat "$source_dir/dpkg-source.log" >&2; fail "dpkg-source cannot build the source package"; }
dsc="$source_dir/libkovasocialaccount_$version.dsc"
# It is built twice, unpacked at two paths that differ in length and in every
# name; each build leaves its packages beside its tree.
first="$dpkg_top/one/libkovasocialaccount-$project_version"
second="$dpkg_top/second-path/src"
for tree in "$first" "$second"; do
  mkdir -p "$(dirname "$tree")"
  dpkg-source -x "$dsc" "$tree" >"$tree.unpack.log" 2>&1 ||
    { cat "$tree.unpack.log" >&2; fail "dpkg-source cannot unpack the source package at $tree"; }
  if ! (cd "$tree" && DEB_BUILD_OPTIONS="parallel=$jobs${DEB_BUILD_OPTIONS:+ $DEB_BUILD_OPTIONS}" \
      dpkg-buildpackage -us -uc -b) >"$tree.log" 2>&1; then
    tail -n 40 "$tree.log" >&2
    fail "dpkg-buildpackage failed in $tree (all of it in $tree.log)"
  fi
done
debs_first=$(dirname "$first")
debs_second=$(dirname "$second")
names() { (cd "$1" && ls -- *.deb); }
[ "$(names "$debs_first")" = "$(names "$debs_second")" ] ||
  fail "the two paths gave different packages: $(names "$debs_first") / $(names "$debs_second")"
for name in $(names "$debs_first"); do
  cmp -s "$debs_first/$name" "$debs_second/$name" ||
    fail "$name differs between the builds in $first and $second: the build path leaks into it"
  echo "check-packages: $name: the same bytes from both paths," \
    "sha256 $(sha256sum <"$debs_first/$name" | cut -c 1-16)"
done

# The CPack road the same: a second build from a copy of the tree at another
# path gives the same bytes.
cpack_second="$dpkg_top/cpack-second-path/tree"
copy_tree "$cpack_second"
cpack_build "$cpack_second" "$cpack_second/build-deb"
[ "$(names "$build")" = "$(names "$cpack_second/build-deb")" ] ||
  fail "the two CPack builds gave different packages"
for name in $(names "$build"); do
  cmp -s "$build/$name" "$cpack_second/build-deb/$name" ||
    fail "$name (CPack) differs between the builds in $top and $cpack_second: the build path leaks into it"
  echo "check-packages: $name (CPack): the same bytes from both paths," \
    "sha256 $(sha256sum <"$build/$name" | cut -c 1-16)"
done

# ------------------------------------------------------- checks of each road
# check_road DIR: the checks of the packages in DIR.
check_road() {
  dir=$1
  deb() { echo "$dir/$1_${version}_$arch.deb"; }
  field() { dpkg-deb -f "$(deb "$1")" "$2"; }
  # expect_files PACKAGE PATH... : each path is in the package.
  expect_files() {
    pkg=$1; shift
    list=$(dpkg-deb -c "$(deb "$pkg")" | awk '{print $6}' | sed 's|^\./|/|')
    for f in "$@"; do
      echo "$list" | grep -qx "$f" || fail "$dir: $pkg lacks $f"
    done
  }
  # expect_relation PACKAGE FIELD NAME... : each package name is in the field.
  expect_relation() {
    pkg=$1 name=$2; shift 2
    value=$(field "$pkg" "$name")
    for d in "$@"; do
      echo "$value" | tr ',' '\n' | grep -Eq "^ *$d( |$)" || fail "$dir: $pkg's $name lacks $d: $value"
    done
  }

  for p in $packages; do
    [ -f "$(deb "$p")" ] || fail "$dir has no $(basename "$(deb "$p")")"
  done
  expect_files libkovasocialaccount1 \
    "/usr/lib/$multiarch/libkovasocialaccount.so.1" "/usr/lib/$multiarch/libkovasocialaccount.so.$project_version" \
    /usr/kova/kovaman/webfm/sql/socialaccountinfo.sql /usr/kova/bin/sqlite3 \
    /usr/kova/etc/filebrowser/ /usr/share/doc/libkovasocialaccount1/copyright \
    /usr/share/doc/libkovasocialaccount1/changelog.Debian.gz \
    /usr/share/lintian/overrides/libkovasocialaccount1
  # libssl3 is libcrypto's package.
  expect_relation libkovasocialaccount1 Depends 'libjsoncpp[0-9]+' libcurl4 libsqlite3-0 libssl3 \
    sqlite3 libc6
  expect_relation libkovasocialaccount1 Suggests php-cli
  expect_files libkovasocialaccount-dev \
    "/usr/lib/$multiarch/libkovasocialaccount.so" /usr/include/kovasocialaccount/kovasocialaccount.h \
    "/usr/lib/$multiarch/pkgconfig/kovasocialaccount.pc" \
    "/usr/lib/$multiarch/cmake/kovasocialaccount/kovasocialaccountConfig.cmake"
  expect_relation libkovasocialaccount-dev Depends libkovasocialaccount1 libjsoncpp-dev
  # The operator's documents: the manual page, the README and its pages, a
  # sample settings file, bash completion.
  expect_files kova-social /usr/bin/kova-social /usr/share/man/man1/kova-social.1.gz \
    /usr/share/doc/kova-social/README.md.gz /usr/share/doc/kova-social/docs/operating.md.gz \
    /usr/share/doc/kova-social/examples/socialaccount.conf \
    /usr/share/bash-completion/completions/kova-social
  expect_relation kova-social Depends libkovasocialaccount1 libc6
  # The library of its own build, named once, whatever the build machine
  # has installed (dpkg-shlibdeps adds another when it has the library).
  own=$(field kova-social Depends | tr ',' '\n' | sed 's/^ *//' | grep -E '^libkovasocialaccount1( |$)')
  [ "$own" = "libkovasocialaccount1 (= $version)" ] ||
    fail "$dir: kova-social's dependency on the library is not exactly once (= $version): $own"
  # The SQLite tool's link stays within /usr, and reaches the system's tool.
  link=$(dpkg-deb -c "$(deb libkovasocialaccount1)" | sed -n 's|.* \./usr/kova/bin/sqlite3 -> ||p')
  [ "$link" = ../../bin/sqlite3 ] || fail "$dir: /usr/kova/bin/sqlite3 links to $link"

  for p in $packages; do
    # Everything below /usr, nothing that others (or the group) may write but
    # links, whose own mode means nothing.
    listing=$(dpkg-deb -c "$(deb "$p")")
    outside=$(echo "$listing" | awk '{print $6}' | grep -Ev '^\./(usr/.*)?$' || true)
    [ -z "$outside" ] || fail "$dir: $p installs outside /usr: $outside"
    writable=$(echo "$listing" | grep -v '^l' | awk 'substr($1, 6, 1) == "w" || substr($1, 9, 1) == "w"' || true)
    [ -z "$writable" ] || fail "$dir: $p holds what others may write: $writable"
    [ "$(field "$p" Maintainer)" = "$maintainer" ] || fail "$dir: $p's maintainer: $(field "$p" Maintainer)"
    [ "$(field "$p" Homepage)" = "$homepage" ] || fail "$dir: $p's homepage: $(field "$p" Homepage)"
    [ "$(field "$p" Version)" = "$version" ] || fail "$dir: $p's version: $(field "$p" Version)"
  done
  # One synopsis per package; the library and its headers install beside
  # other architectures' (the tool does not: it is one program on a system).
  synopses=$(for p in $packages; do field "$p" Description | head -n 1; done)
  [ -z "$(echo "$synopses" | sort | uniq -d)" ] || fail "$dir: packages share a synopsis: $synopses"
  for p in libkovasocialaccount1 libkovasocialaccount-dev; do
    [ "$(field "$p" Multi-Arch)" = same ] || fail "$dir: $p is not Multi-Arch: same"
  done
  [ "$(field kova-social Multi-Arch)" != same ] || fail "$dir: kova-social is Multi-Arch: same"
  # One owner for every file: the packages install side by side.
  dups=$(for p in $packages; do
    dpkg-deb -c "$(deb "$p")" | grep -v '^d' | awk '{print $6}'; done | sort | uniq -d)
  [ -z "$dups" ] || fail "$dir: files in more than one package: $dups"

  # The runtime package's symbols file names exactly what its library
  # exports, each symbol with the version from packaging/symbols; it has the
  # ldconfig trigger and no maintainer scripts (nor has any package).
  control="$dir/check-packages.control"
  unpacked="$dir/check-packages.unpacked"
  rm -rf "$control" "$unpacked"
  dpkg-deb --control "$(deb libkovasocialaccount1)" "$control"
  for p in $packages; do dpkg-deb -x "$(deb "$p")" "$unpacked"; done
  library="$unpacked/usr/lib/$multiarch/libkovasocialaccount.so.$project_version"
  [ "$(head -n 1 "$control/symbols")" = "libkovasocialaccount.so.1 libkovasocialaccount1 #MINVER#" ] ||
    fail "$dir: the symbols file's first line: $(head -n 1 "$control/symbols")"
  nm -D --defined-only "$library" | awk '{ n = $NF; sub(/@@/, "@", n); if (n !~ /@/) n = n "@" n; print n }' |
    LC_ALL=C sort > "$dir/check-packages.exported"
  sed -n 's/^ \([^ ]*\) .*/\1/p' "$control/symbols" | LC_ALL=C sort > "$dir/check-packages.listed"
  if ! diff -u "$dir/check-packages.exported" "$dir/check-packages.listed"; then
    fail "$dir: the symbols file does not name what the library exports (- not listed, + not exported)"
  fi
  versions=$(sed -n 's/^ [^ ]* \([^ ]*\).*/\1/p' "$control/symbols" | sort -u)
  template_versions=$(sed -n 's/^ .* \([^ ]*\)$/\1/p' packaging/symbols | sort -u)
  [ "$versions" = "$template_versions" ] ||
    fail "$dir: the symbols file's versions ($versions) are not packaging/symbols' ($template_versions)"
  grep -v '^#' "$control/triggers" | cmp -s - packaging/triggers ||
    fail "$dir: the runtime package lacks its ldconfig trigger"
  for p in $packages; do
    scripts=$(dpkg-deb --ctrl-tarfile "$(deb "$p")" | tar -t | grep -E '(pre|post)(inst|rm)$' || true)
    [ -z "$scripts" ] || fail "$dir: $p has maintainer scripts: $scripts"
  done

  # Hardening, in the programs as shipped: relocations read-only and bound at
  # load time, the stack protector, and fortified libc calls where the
  # compiler could fortify them (the library logs through __syslog_chk).
  for f in "$library" "$unpacked/usr/bin/kova-social"; do
    name=${f#"$unpacked"}
    readelf -lW "$f" | grep -q GNU_RELRO || fail "$dir: $name has no read-only relocations (relro)"
    readelf -dW "$f" | grep -Eq 'BIND_NOW|FLAGS_1.*NOW' || fail "$dir: $name does not bind at load time (now)"
    readelf --dyn-syms -W "$f" | grep -q ' __stack_chk_fail' || fail "$dir: $name has no stack protector"
  done
  readelf --dyn-syms -W "$library" | grep -Eq ' __[a-z_]+_chk@' ||
    fail "$dir: the library calls no fortified libc function"

  # lintian: errors fail; warnings are shown.
  out=$(lintian --tag-display-limit 0 "$dir"/*.deb 2>&1) || true
  echo "check-packages: lintian on $dir:"
  echo "$out"
  if echo "$out" | grep -q '^E: '; then fail "lintian reports errors in $dir"; fi
}

check_road "$build"
# Every unit that ships was compiled with both hardening flags (debhelper's
# road gets them from dpkg-buildflags as well).
python3 - "$build/compile_commands.json" "$top" <<'PY' || fail "shipped units compiled without hardening"
import json, os, sys
entries, top = json.load(open(sys.argv[1])), sys.argv[2]
shipped = [e for e in entries if os.path.relpath(e["file"], top).split(os.sep)[0] in ("src", "tools")]
bare = [e["file"] for e in shipped
        if not all(flag in e["command"] for flag in ("-D_FORTIFY_SOURCE=2", "-fstack-protector-strong"))]
if not shipped or bare:
    print("check-packages: without -D_FORTIFY_SOURCE=2 -fstack-protector-strong:", bare or "no unit", file=sys.stderr)
    sys.exit(1)
PY
check_road "$debs_first"
out=$(lintian --tag-display-limit 0 "$dsc" 2>&1) || true
echo "check-packages: lintian on the source package:"
echo "$out"
if echo "$out" | grep -q '^E: '; then fail "lintian reports errors in the source package"; fi

# debhelper's dbgsym packages hold the debugging symbols of exactly the
# programs shipped.
for p in libkovasocialaccount1 kova-social; do
  dbgsym="$debs_first/$p-dbgsym_${version}_$arch.deb"
  [ -f "$dbgsym" ] || fail "no $p-dbgsym package"
  files=$(dpkg-deb -c "$dbgsym")
  for id in $(dpkg-deb -f "$dbgsym" Build-Ids); do
    echo "$files" | grep -q "/usr/lib/debug/\.build-id/$(echo "$id" | cut -c 1-2)/$(echo "$id" | cut -c 3-)\.debug$" ||
      fail "$p-dbgsym lacks the symbols of build id $id"
  done
done
shipped_ids=$(for f in "$debs_first/check-packages.unpacked/usr/lib/$multiarch/libkovasocialaccount.so.$project_version" \
    "$debs_first/check-packages.unpacked/usr/bin/kova-social"; do
  readelf -nW "$f" | sed -n 's/.*Build ID: //p'; done | sort)
dbgsym_ids=$(for p in libkovasocialaccount1 kova-social; do
  dpkg-deb -f "$debs_first/$p-dbgsym_${version}_$arch.deb" Build-Ids | tr ' ' '\n'; done | sort)
[ "$shipped_ids" = "$dbgsym_ids" ] || fail "the dbgsym packages' build ids ($dbgsym_ids) are not the programs' ($shipped_ids)"

# What the operator is told about upgrades and purge, in a dpkg root of its
# own: once `kova-social init` has given the database folder to the
# service's user, an upgrade keeps its owner and mode, and a purge leaves it,
# with the database and its tokens, in place.
if [ "$(id -u)" = 0 ]; then
  droot="$debs_first/check-packages.dpkg-root"
  rm -rf "$droot"
  mkdir -p "$droot/var/lib/dpkg/info" "$droot/var/lib/dpkg/updates" "$droot/var/lib/dpkg/triggers"
  : >"$droot/var/lib/dpkg/status"
  in_root() { dpkg --root="$droot" --force-depends --force-script-chrootless "$@" >"$droot.log" 2>&1; }
  runtime="$(dirname "$first")/libkovasocialaccount1_${version}_$arch.deb"
  in_root -i "$runtime" || fail "cannot install the runtime package in a dpkg root: $(cat "$droot.log")"
  folder="$droot/usr/kova/etc/filebrowser"
  chown nobody:nogroup "$folder" && chmod 0700 "$folder"
  : >"$folder/socialaccountinfo.db"
  in_root -i "$runtime" || fail "cannot upgrade the runtime package in a dpkg root: $(cat "$droot.log")"
  [ "$(stat -c '%U %a' "$folder")" = "nobody 700" ] ||
    fail "an upgrade changed the database folder to $(stat -c '%U %a' "$folder")"
  in_root --purge libkovasocialaccount1 || fail "cannot purge the runtime package: $(cat "$droot.log")"
  [ -f "$folder/socialaccountinfo.db" ] || fail "a purge removed the account database"
  echo "check-packages: an upgrade keeps the database folder's owner and mode; a purge leaves the database"
else
  echo "check-packages: not root: the upgrade and purge of the database folder are not tried"
fi

# ------------------------------------------------------- the two roads alike
# listing DEB: each entry's mode, owner, name and link target, sorted.
listing() { dpkg-deb -c "$1" | awk '{ $3 = ""; $4 = ""; $5 = ""; print }' | sed 's/  */ /g' | LC_ALL=C sort; }
# control_members DEB: the names of its control files.
control_members() { dpkg-deb --ctrl-tarfile "$1" | tar -t | LC_ALL=C sort; }
# depended DEB: the names of the packages it depends on.
depended() { dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | LC_ALL=C sort; }
cpack_names=$(cd "$build" && ls -- *.deb)
dpkg_names=$(cd "$debs_first" && ls -- *.deb | grep -v -- '-dbgsym_')
[ "$cpack_names" = "$dpkg_names" ] || fail "the roads make different packages: $cpack_names / $dpkg_names"
for name in $cpack_names; do
  a="$build/$name" b="$debs_first/$name"
  listing "$a" >"$build/check-packages.cpack"
  listing "$b" >"$build/check-packages.dpkg"
  if ! diff -u "$build/check-packages.cpack" "$build/check-packages.dpkg"; then
    fail "$name holds other files on the two roads (- CPack, + dpkg-buildpackage)"
  fi
  [ "$(control_members "$a")" = "$(control_members "$b")" ] ||
    fail "$name's control files differ: $(control_members "$a" | tr '\n' ' ')/ $(control_members "$b" | tr '\n' ' ')"
  [ "$(depended "$a")" = "$(depended "$b")" ] ||
    fail "$name depends on other packages on the two roads: $(depended "$a" | tr '\n' ' ')/ $(depended "$b" | tr '\n' ' ')"
  for f in Section Priority Multi-Arch Suggests Description; do
    [ "$(dpkg-deb -f "$a" "$f")" = "$(dpkg-deb -f "$b" "$f")" ] || fail "$name's $f differs between the roads"
  done
done
for f in symbols shlibs; do
  cmp -s "$build/check-packages.control/$f" "$debs_first/check-packages.control/$f" ||
    fail "the roads' $f files differ: $(cat "$build/check-packages.control/$f") / $(cat "$debs_first/check-packages.control/$f")"
done
echo "check-packages: ok (CPack in $build and $cpack_second/build-deb;" \
  "dpkg-buildpackage in $debs_first and $debs_second)"
