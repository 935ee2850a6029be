#!/bin/bash
# Configures and builds into build/ (or $1), warnings as errors.
# Extra arguments go to cmake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift || true
cmake -S . -B "$build_dir" -G Ninja -DTENVARIX_WERROR=ON "$@" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
