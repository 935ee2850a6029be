#!/bin/bash
# Formats the C++ sources with the checkout's .clang-format.
#
#   scripts/format.sh           rewrites every file that differs
#   scripts/format.sh --check   changes nothing; lists the files that differ
#                               and exits 1 when there is any (CI)
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format)
mapfile -t files < <(git ls-files '*.cc' '*.h')
if [[ ${1:-} == --check ]]; then
  unformatted=0
  for f in "${files[@]}"; do
    if ! "$format" --style=file "$f" | cmp -s - "$f"; then
      echo "format: $f differs from .clang-format (scripts/format.sh rewrites it)"
      unformatted=1
    fi
  done
  exit "$unformatted"
fi
"$format" --style=file -i "${files[@]}"
