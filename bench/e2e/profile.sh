#!/bin/bash
# A CPU profile of one relay of the call-rate benchmark under load: the same
# relay, farm and PBX as run_all.sh, one run at a fixed rate, `perf record`
# on the relay's process for the length of the calls, then the top of
# `perf report`. Runs inside the loopback-only namespace like run_all.sh.
#
#   bench/e2e/profile.sh [--build DIR] [--row tenvarix|kamailio_sl|kamailio_tm|forwarder] [--rate N] [--seconds S] [--callers] [--keep]
#
# --callers adds the call chains into the hottest functions.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build
row=tenvarix
rate=500
seconds=10
callers=0
keep=0
inside=0
original_args=("$@")
while [[ $# -gt 0 ]]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --row) row=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --callers) callers=1; shift ;;
    --keep) keep=1; shift ;;
    --inside) inside=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--row ROW] [--rate N] [--seconds S] [--callers] [--keep]" >&2; exit 2 ;;
  esac
done
[[ $build = /* ]] || build=$root/$build
[[ $rate =~ ^[0-9]+$ && $rate -ge 1 && $rate -le 20000 ]] || { echo "profile: --rate 1..20000" >&2; exit 2; }
[[ $seconds =~ ^[0-9]+$ && $seconds -ge 1 && $seconds -le 60 ]] || { echo "profile: --seconds 1..60" >&2; exit 2; }
command -v perf >/dev/null || { echo "profile: perf missing (linux-perf)" >&2; exit 2; }
if [[ $inside -eq 0 ]]; then
  exec timeout --kill-after=10 $((seconds + 120)) "$root/scripts/netjail.sh" "$0" "${original_args[@]}" --inside
fi

# shellcheck source=lib.sh
source "$here/lib.sh"
require_loopback_only
kamailio_modules=/usr/lib/x86_64-linux-gnu/kamailio/modules
sipp_rate_max=2500
farms=4
work=$(mktemp -d /tmp/tenvarix-e2e-profile-XXXXXX)
pids=()
farm_wrappers=()
trap 'stop_all; if ((keep)); then log "files kept in $work"; else rm -rf "$work"; fi' EXIT
trap 'exit 130' INT TERM
prepare_site
choose_cpus 1
log "$pin_text"
dir=$work/run
mkdir -p "$dir"
limit=$((seconds + 40))
sipps=$(((rate + sipp_rate_max - 1) / sipp_rate_max))
start_relay "$row" "$dir" "$limit"
start_farms "$row" "$dir" "$limit"
sleep 1
[[ $row == tenvarix* ]] && wait_for_poller_pass
pid_list=$(IFS=,; echo "${relay_pids[*]}")
graph=(-g)
# Frame pointers are missing in libc, so the chains into it need DWARF unwinding.
[[ $callers -eq 1 ]] && graph=(--call-graph dwarf,16384)
timeout --kill-after=2 $((seconds + 15)) perf record -q "${graph[@]}" -F 499 -p "$pid_list" -o "$dir/perf.data" \
  >"$dir/perf.log" 2>&1 &
perf_pid=$!
run_pbx "$dir" "$rate" "$seconds"
kill -INT "$perf_pid" 2>/dev/null || true
wait "$perf_pid" 2>/dev/null || true
stop_all
ok=0
for ((k = 1; k <= sipps; k++)); do ok=$((ok + $(stat_column "$dir/sipp_$k.csv" "SuccessfulCall(C)"))); done
echo "profile: $row at $rate calls/s for $seconds s, $ok calls completed"
perf report -i "$dir/perf.data" --stdio --no-children --percent-limit 0.7 -g none 2>/dev/null | grep -v '^#' | grep -v '^$' | head -60
if [[ $callers -eq 1 ]]; then
  perf report -i "$dir/perf.data" --stdio --no-children --percent-limit 5 -G --percent-limit 3 -g caller,2,callee,function,percent 2>/dev/null | grep -v "^#" | grep -v "^$" | head -120
fi
