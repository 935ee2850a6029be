#!/bin/bash
# Runs clang-tidy with the checkout's .clang-tidy over the program's and the
# tools' sources; any finding fails (CI).
#
#   scripts/tidy.sh [BUILD-DIR]   a build tree configured by it if missing
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-tidy}
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
# The compile commands, and the console page header the sources include.
cmake -S . -B "$build" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DTENVARIX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target tenvarix >/dev/null
status=0
git ls-files 'src/*.cc' 'tools/*.cc' |
  xargs -n 4 -P "$(nproc)" "$tidy" -p "$build" --quiet >"$build/tidy.log" 2>/dev/null || status=$?
if ((status != 0)) || grep -qE '(error|warning):' "$build/tidy.log"; then
  grep -E '(error|warning):' "$build/tidy.log" || true
  echo "tidy: findings above (full text in $build/tidy.log)"
  exit 1
fi
echo "tidy: clean"
