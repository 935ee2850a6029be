#!/bin/bash
# What Tenvarix's CDR collector costs its own thread per call: 1024 channels
# (gwfarm, 128 devices x 8, four farm processes), sipp placing short calls
# at a fixed rate, the CDR thread's CPU time over the calls divided by the
# calls completed. With --baseline DIR the program built in DIR runs the same
# calls too, the two interleaved run by run, so that before and after are
# measured on one machine in one load.
#
#   bench/e2e/cdr_thread.sh [--build DIR] [--baseline DIR] [--rate N] [--seconds S] [--runs N]
#
# The runs are those of run_all.sh (bench/e2e/lib.sh: one Tenvarix, its
# farms and sipp per run, every process under a hard timeout), inside a
# loopback-only network namespace that the script enters itself.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build
baseline=""
rate=2000
seconds=10
runs=3
inside=0
original_args=("$@")
while [[ $# -gt 0 ]]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --inside) inside=1; shift ;;
    *) echo "cdr_thread: unknown option $1" >&2; exit 2 ;;
  esac
done
[[ $build = /* ]] || build=$root/$build
[[ -z $baseline || $baseline = /* ]] || baseline=$root/$baseline
[[ $rate =~ ^[0-9]+$ && $rate -ge 10 && $rate -le 5000 ]] || { echo "cdr_thread: --rate 10..5000" >&2; exit 2; }
[[ $seconds =~ ^[0-9]+$ && $seconds -ge 1 && $seconds -le 60 ]] || { echo "cdr_thread: --seconds 1..60" >&2; exit 2; }
[[ $runs =~ ^[0-9]+$ && $runs -ge 1 && $runs -le 9 ]] || { echo "cdr_thread: --runs 1..9" >&2; exit 2; }
if [[ $inside -eq 0 ]]; then
  for program in "$build/bin/tenvarix" "$build/bin/gwfarm" ${baseline:+"$baseline/bin/tenvarix"}; do
    [[ -x $program ]] || { echo "cdr_thread: $program not built" >&2; exit 2; }
  done
  exec timeout --kill-after=10 $(( runs * 2 * (seconds + 150) + 60 )) "$root/scripts/netjail.sh" "$0" \
    "${original_args[@]}" --inside
fi

# shellcheck source=lib.sh
source "$here/lib.sh"
require_loopback_only
# The plan run_once reads (run_all.sh's quick figures where they matter not).
quiet_seconds=1
sipp_rate_max=2500
farms=4
keep=0
work=$(mktemp -d /tmp/tenvarix-cdr-XXXXXX)
pids=()
trap 'stop_all; rm -rf "$work"' EXIT
prepare_site >/dev/null
choose_cpus 1
log "$pin_text"

rows=(tenvarix)
[[ -n $baseline ]] && rows=(tenvarix_base tenvarix)
declare -A figures
for ((n = 1; n <= runs; n++)); do
  for row in "${rows[@]}"; do
    run_once "$row" "$rate" "$seconds"
    log "$last_run"
    figures[$row]+="$(field "$last_run" cdr_us_call) "
  done
done
echo "CDR thread per call at $rate calls/s, $seconds s runs ($(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)):"
for row in "${rows[@]}"; do
  echo "  $row: ${figures[$row]}µs (run by run)"
done
