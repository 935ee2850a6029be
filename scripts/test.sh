#!/bin/bash
# The test command: installs what is missing, builds warning-free and runs
# every test suite inside a loopback-only network namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
scripts/netjail.sh ctest --test-dir build --output-on-failure -j"$(nproc)" --test-load "$(nproc)" --timeout 300 "$@"
