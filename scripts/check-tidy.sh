#!/bin/sh
# Runs clang-tidy with the tree's .clang-tidy over the library's units (src/)
# and the programs in tools/, as the given build compiles them, with the
# headers they include from src/, include/ and tools/. Every finding fails.
#   sh scripts/check-tidy.sh [BUILD_DIR]      (default: build)
set -eu
cd "$(dirname "$0")/.."
. scripts/lib.sh

dir=${1:-build}
db="$dir/compile_commands.json"
[ -f "$db" ] || { echo "check-tidy: no $db: configure $dir first" >&2; exit 1; }
tidy=$(command -v clang-tidy-14 || command -v clang-tidy) ||
  { echo "check-tidy: clang-tidy is not installed (scripts/install-deps.sh)" >&2; exit 1; }
jobs=$(kova_jobs)

# Each unit once: the tests' and the shipped objects compile the same files.
out="$dir/tidy"
rm -rf "$out"
mkdir -p "$out"
python3 - "$db" "$PWD" > "$out/units.txt" <<'PY'
import json, os, sys
root = os.path.realpath(sys.argv[2])
units = set()
for entry in json.load(open(sys.argv[1])):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(path, root)
    if rel.split(os.sep)[0] in ("src", "tools"):
        units.add(path)
print("\n".join(sorted(units)))
PY
[ -s "$out/units.txt" ] || { echo "check-tidy: no unit of src/ or tools/ in $db" >&2; exit 1; }

# One report per unit, shown together at the end.
status=0
xargs -P "$jobs" -I{} sh -c \
  'report="$1/$(echo "$3" | tr / _).txt"; "$2" -p "$4" --quiet "$3" > "$report" 2>&1 || echo "$3" >> "$1/failed"' \
  sh "$out" "$tidy" {} "$dir" < "$out/units.txt" || status=1
if [ -f "$out/failed" ]; then
  # Findings, without clang-tidy's own count lines.
  cat "$out"/_*.txt | grep -v '^[0-9]* warnings\? generated\.$' >&2 || true
  echo "check-tidy: findings in $(wc -l < "$out/failed") of $(wc -l < "$out/units.txt") units" >&2
  exit 1
fi
[ "$status" = 0 ] || { echo "check-tidy: clang-tidy could not run" >&2; exit 1; }
echo "check-tidy: $(wc -l < "$out/units.txt") units clean"
