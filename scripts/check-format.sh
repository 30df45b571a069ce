#!/bin/sh
# Fails when a C++ file of the tree is not laid out as .clang-format says,
# naming each such file; `clang-format -i FILE` mends one. Run from anywhere.
#   sh scripts/check-format.sh
set -eu
cd "$(dirname "$0")/.."

format=$(command -v clang-format-14 || command -v clang-format) ||
  { echo "check-format: clang-format is not installed (scripts/install-deps.sh)" >&2; exit 1; }

# The tree's own sources, not the build directories beside them.
files=$(find include src tests bench tools -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
bad=""
for f in $files; do
  "$format" --dry-run --Werror "$f" >/dev/null 2>&1 || bad="$bad $f"
done
if [ -n "$bad" ]; then
  echo "check-format: not formatted:" >&2
  for f in $bad; do echo "  $f" >&2; done
  exit 1
fi
echo "check-format: $(echo "$files" | wc -l) files formatted"
