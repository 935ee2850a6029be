#!/bin/bash
# The in-process benchmarks, each at 8, 64 and 1024 channels where the count
# matters, three repetitions (medians, min and max are in the JSON files):
#
#   bench/micro.sh [--build DIR] [--out DIR] [google-benchmark flags…]
#
# Builds the six programs, then runs each inside the loopback-only network
# namespace (the routing cases bind sinks on 127.0.x.y addresses).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
out=/tmp/tenvarix-bench
while [[ $# -gt 0 ]]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) break ;;
  esac
done
[[ $build = /* ]] || build=$root/$build
programs=(routing devices sipmsg cdr stun hep)
[[ -f $build/CMakeCache.txt ]] || cmake -S "$root" -B "$build" -G Ninja -DTENVARIX_WERROR=ON >/dev/null
cmake --build "$build" --target "${programs[@]/%/_bench}"
mkdir -p "$out"
for b in "${programs[@]}"; do
  "$root/scripts/netjail.sh" "$build/bin/${b}_bench" --benchmark_min_time=0.2 --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true --benchmark_out="$out/$b.json" --benchmark_out_format=json "$@"
done
echo "micro: JSON results in $out"
