#!/bin/sh
# Builds the library and kova-social with a root of their own under
# build-demo/ and walks the library's whole road through the tool against the
# test suite's fake provider on 127.0.0.1: link (asking the provider first;
# on the current road with Facebook's exchange for a long-lived token), list
# with expiry, check (a fresh token without a request, an expiry-driven
# Google renewal), profile, friends, post, a rejected token, unlink with
# revocation.
set -eu
cd "$(dirname "$0")/.."
. scripts/lib.sh
kova_clear_settings_env
# Only what the build and the fake provider need.
sh scripts/install-deps.sh build

demo="$PWD/build-demo"
root="$demo/root"
cmake -S . -B "$demo" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_BUILD_TESTS=OFF \
  -DKOVA_BUILD_BENCH=OFF -DKOVA_BUILD_TOOLS=ON "-DKOVA_ROOT=$root" >/dev/null
cmake --build "$demo" -j "$(kova_jobs)" >/dev/null

# The appliance posts through PHP; here a stand-in "php" shows what it got.
mkdir -p "$demo/bin"
cat > "$demo/bin/php" <<'STANDIN'
#!/bin/sh
# What it was given, the token masked as everywhere else. On standard error:
# the library gives programs it runs /dev/null as standard output.
echo "   (php stand-in) parameters: $(echo "$2" | sed 's/"token":"[^"]*"/"token":"****"/')" >&2
STANDIN
chmod +x "$demo/bin/php"

# road [NAME=VALUE...]: one walk, from a fresh account database, with the
# given settings in the environment.
road() {
  rm -f "$root/usr/kova/etc/filebrowser/socialaccountinfo.db"
  env PATH="$demo/bin:$PATH" "$@" python3 tests/fake_provider.py --workdir "$demo/provider" \
    --exec sh scripts/show-road.sh "$demo/tools/kova-social"
}

# Once on each road: the providers' original APIs, then today's.
for mode in classic current; do
  echo "== api_mode = $mode"
  road KOVA_SOCIAL_API_MODE=$mode
done
