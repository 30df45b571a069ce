#!/bin/sh
# Builds the library with a root of its own under build-demo/ and runs the
# demo program against the test suite's fake provider on 127.0.0.1, so that
# every step of the library's road shows its JSON without leaving the machine.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh

demo="$PWD/build-demo"
root="$demo/root"
cmake -S . -B "$demo" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_BUILD_TESTS=OFF \
  -DKOVA_BUILD_TOOLS=ON "-DKOVA_ROOT=$root" >/dev/null
cmake --build "$demo" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

# Every run starts without an account database: the library creates it.
# The appliance posts through PHP; here a stand-in "php" shows what it got.
mkdir -p "$demo/bin"
cat > "$demo/bin/php" <<'STANDIN'
#!/bin/sh
echo "   (php stand-in) $# arguments: script $1"
echo "   (php stand-in) parameters: $2"
STANDIN
chmod +x "$demo/bin/php"

# Once on each road: the providers' original APIs, then today's.
for mode in classic current; do
  echo "== api_mode = $mode"
  rm -f "$root/usr/kova/etc/filebrowser/socialaccountinfo.db"
  KOVA_SOCIAL_API_MODE=$mode PATH="$demo/bin:$PATH" python3 tests/fake_provider.py \
    --workdir "$demo/provider" --exec "$demo/tools/kova_socialaccount_demo"
done
