#!/bin/bash
# Idle cost of the real program: a fresh tenvarix with 128 gwfarm devices x 8
# channels (1024 configured channels) whose devices answer the poller, and
# nothing else. After a warm-up it measures the CPU the process uses over a
# window, and its resident size. Everything binds and sends on loopback only,
# inside a private network namespace; every process runs under a hard timeout.
#
#   tools/bench/idle.sh [--build DIR] [--warmup 20] [--seconds 60] [--keep]
#
# Prints the CPU in the window from fields 14 and 15 of /proc/<pid>/stat
# (clock ticks, 10 ms each) and, finer, from the threads' schedstat run
# times; the share of one core; VmRSS and VmHWM; the thread count.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/bench/bench_common.sh"
build=$root/build
warmup=20
seconds=60
keep=0
inside=0
while [[ $# -gt 0 ]]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --inside) inside=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--warmup S] [--seconds S] [--keep]" >&2; exit 2 ;;
  esac
done
[[ $build = /* ]] || build=$root/$build
bench_require_programs idle "$build" tenvarix gwfarm
[[ $warmup =~ ^[0-9]+$ && $warmup -le 120 ]] || { echo "idle: --warmup 0..120" >&2; exit 2; }
[[ $seconds =~ ^[0-9]+$ && $seconds -ge 1 && $seconds -le 300 ]] || { echo "idle: --seconds 1..300" >&2; exit 2; }

limit=$((warmup + seconds + 20))
if [[ $inside -eq 0 ]]; then
  args=(--build "$build" --warmup "$warmup" --seconds "$seconds" --inside)
  [[ $keep -eq 1 ]] && args+=(--keep)
  exec timeout --kill-after=5 $((limit + 10)) "$root/scripts/netjail.sh" "$0" "${args[@]}"
fi

bench_require_loopback_only idle

clock_ticks=$(getconf CLK_TCK)
work=$(mktemp -d /tmp/tenvarix-idle-XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [[ $keep -eq 1 ]]; then echo "idle: files kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cp "$build/bin/tenvarix" "$work/tenvarix"
"$build/bin/gwfarm" --write-ini "$work/tenvarix.ini" --devices 128 --channels 8 --base 127.0.1.1 \
  --server 127.0.0.1:5060 --cdr-port 5020
printf '\r\n[Console]\r\nIP=127.0.0.1\r\n' >> "$work/tenvarix.ini"
if grep -Eo '([0-9]{1,3}\.){3}[0-9]{1,3}' "$work/tenvarix.ini" | grep -qv '^127\.'; then
  echo "idle: the INI names an address off loopback" >&2
  exit 1
fi

(cd "$work" && exec timeout --kill-after=2 $limit ./tenvarix >tenvarix.log 2>&1) &
pids+=($!)
for ((n = 0; n < 50; n++)); do
  grep -q "Start SIP Server" "$work/tenvarix.log" 2>/dev/null && break
  sleep 0.1
done
pid=$(pgrep -P "${pids[-1]}" -x tenvarix || true)
[[ -n $pid ]] || { echo "idle: tenvarix did not start; see $work/tenvarix.log" >&2; exit 1; }
timeout --kill-after=2 $limit "$build/bin/gwfarm" --ini "$work/tenvarix.ini" \
  --max-seconds $((limit - 5)) >"$work/gwfarm.log" 2>&1 &
pids+=($!)

ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat"; }
run_ns() { cat /proc/"$pid"/task/*/schedstat | awk '{ sum += $1 } END { printf "%.0f", sum }'; }

sleep "$warmup"
t0=$(ticks) r0=$(run_ns)
sleep "$seconds"
t1=$(ticks) r1=$(run_ns)
rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
threads=$(ls /proc/"$pid"/task | wc -l)
awk -v t="$((t1 - t0))" -v hz="$clock_ticks" -v r="$((r1 - r0))" -v s="$seconds" \
    -v rss="$rss" -v hwm="$hwm" -v th="$threads" 'BEGIN {
  printf "idle: 1024 channels, %d s after %s s warm-up\n", s, "'"$warmup"'"
  printf "stat CPU %.0f ms (%.3f %%), schedstat CPU %.1f ms (%.3f %%), VmRSS %.1f MB, VmHWM %.1f MB, %d threads\n",
         t * 1000 / hz, t * 100 / hz / s, r / 1e6, r / 1e7 / s, rss / 1024, hwm / 1024, th }'
