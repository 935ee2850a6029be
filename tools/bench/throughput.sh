#!/bin/bash
# End-to-end throughput of the real program: for each call rate, a fresh
# tenvarix (a copy of the built program in a scratch directory), a gwfarm of
# 4 devices x 8 channels answering quickly, and sipp as the PBX placing a
# bounded number of calls. Everything binds and sends on loopback only, inside
# a private network namespace. Each rate stops by itself (sipp -m and
# -timeout, gwfarm --max-seconds, every process under a hard timeout), and
# the whole run under one more.
#
#   tools/bench/throughput.sh [--build DIR] [--rates "50 200 500"] [--seconds 10] [--hold-ms 20]
#
# Prints one table row per rate: calls attempted / successful / failed as sipp
# counts them, of the failed those that met an unexpected answer (with this
# farm: the all-busy answer), sipp's retransmissions, the calls the farm
# answered, sipp's mean INVITE-to-200 time, tenvarix's peak RSS (VmHWM) and
# the CPU time it spent while the calls ran (user and system, from
# /proc/<pid>/stat).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/bench/bench_common.sh"
build=$root/build
rates="50 200 500"
seconds=10     # calls per rate = rate x seconds
hold_ms=20     # sipp's pause between the ACK and its BYE
keep=0
inside=0
while [[ $# -gt 0 ]]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --rates) rates=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --hold-ms) hold_ms=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --inside) inside=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--rates \"R1 R2 ...\"] [--seconds S] [--hold-ms MS] [--keep]" >&2; exit 2 ;;
  esac
done
[[ $build = /* ]] || build=$root/$build
bench_require_programs throughput "$build" tenvarix gwfarm
command -v sipp >/dev/null || { echo "throughput: sipp not installed" >&2; exit 2; }
[[ $seconds =~ ^[0-9]+$ && $seconds -ge 1 && $seconds -le 60 ]] || { echo "throughput: --seconds 1..60" >&2; exit 2; }
[[ $hold_ms =~ ^[0-9]+$ && $hold_ms -le 10000 ]] || { echo "throughput: --hold-ms 0..10000" >&2; exit 2; }
for rate in $rates; do
  [[ $rate =~ ^[0-9]+$ && $rate -ge 1 && $rate -le 5000 ]] || { echo "throughput: rates 1..5000" >&2; exit 2; }
done

# Per rate: about `seconds` of calls, up to 15 s for the last calls and the
# farm's exit, 10 s of start and stop.
rate_limit=$((seconds + 25))
if [[ $inside -eq 0 ]]; then
  count=$(wc -w <<<"$rates")
  args=(--build "$build" --rates "$rates" --seconds "$seconds" --hold-ms "$hold_ms" --inside)
  [[ $keep -eq 1 ]] && args+=(--keep)
  exec timeout --kill-after=5 $((count * (rate_limit + 10) + 10)) "$root/scripts/netjail.sh" "$0" "${args[@]}"
fi

# Only the loopback interface may exist here, or nothing runs.
bench_require_loopback_only throughput

sip_port=5060
cdr_port=5020
pbx_host=127.0.3.1   # sipp, apart from the devices on 127.0.1.1 .. 127.0.1.4
pbx_port=5070
clock_ticks=$(getconf CLK_TCK)
work=$(mktemp -d /tmp/tenvarix-throughput-XXXXXX)
pids=()
stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
cleanup() {
  stop_all
  if [[ $keep -eq 1 ]]; then echo "throughput: files kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The value of one column of sipp's last statistics line (-trace_stat CSV).
stat_column() {
  awk -F';' -v name="$2" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == name) col = i; next }
                          { last = $col } END { print (col ? last : "-") }' "$1"
}

# sipp's "hh:mm:ss:microseconds" as milliseconds.
milliseconds() {
  awk -F: -v t="$1" 'BEGIN { if (split(t, p, ":") != 4) { print "-"; exit }
                             printf "%.1f", p[1] * 3600000 + p[2] * 60000 + p[3] * 1000 + p[4] / 1000 }'
}

# Waits up to 5 s for a line in a file.
wait_for_line() {
  local n
  for ((n = 0; n < 50; n++)); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# "user system" CPU seconds of a process (fields 14 and 15 of its stat line).
cpu_seconds() {
  awk -v hz="$clock_ticks" '{ sub(/^.*\) /, ""); printf "%.2f %.2f", $12 / hz, $13 / hz }' "/proc/$1/stat"
}

run_rate() {
  local rate=$1 dir=$work/rate-$1 calls=$(($1 * seconds))
  mkdir -p "$dir"
  cp "$build/bin/tenvarix" "$dir/tenvarix"
  "$build/bin/gwfarm" --write-ini "$dir/tenvarix.ini" --devices 4 --channels 8 --base 127.0.1.1 \
    --server 127.0.0.1:$sip_port --cdr-port $cdr_port
  # The rest of the program's addresses on loopback as well.
  printf '\r\n[Console]\r\nIP=127.0.0.1\r\n[SNTP]\r\nActive=0\r\n' >> "$dir/tenvarix.ini"
  if grep -Eo '([0-9]{1,3}\.){3}[0-9]{1,3}' "$dir/tenvarix.ini" | grep -qv '^127\.'; then
    echo "throughput: the INI names an address off loopback" >&2
    return 1
  fi

  (cd "$dir" && exec timeout --kill-after=2 $rate_limit ./tenvarix >tenvarix.log 2>&1) &
  pids+=($!)
  if ! wait_for_line "$dir/tenvarix.log" "Start SIP Server"; then
    echo "throughput: tenvarix did not start (rate $rate); see $dir/tenvarix.log" >&2
    return 1
  fi
  local tenvarix_pid
  tenvarix_pid=$(pgrep -P "${pids[-1]}" -x tenvarix || true)
  [[ -n $tenvarix_pid ]] || { echo "throughput: no tenvarix process" >&2; return 1; }

  timeout --kill-after=2 $rate_limit "$build/bin/gwfarm" --ini "$dir/tenvarix.ini" \
    --ring-ms 5 --answer-ms 10 --max-seconds $((seconds + 15)) >"$dir/gwfarm.log" 2>&1 &
  pids+=($!)
  sleep 1  # the farm's first reports: every channel idle
  local cpu_before
  cpu_before=$(cpu_seconds "$tenvarix_pid")

  (cd "$dir" && timeout --kill-after=2 $((seconds + 15)) sipp -sn uac 127.0.0.1:$sip_port \
    -i $pbx_host -p $pbx_port -s 5551234 -r "$rate" -m "$calls" -l $((calls + 1)) -d "$hold_ms" \
    -timeout $((seconds + 10))s -max_retrans 2 -nostdin -trace_stat -stf sipp_stat.csv -fd 1 \
    >sipp.log 2>&1) || true

  local cpu_after rss
  cpu_after=$(cpu_seconds "$tenvarix_pid")
  rss=$(awk '/^VmHWM:/ { print $2 }' "/proc/$tenvarix_pid/status")
  stop_all

  local csv=$dir/sipp_stat.csv answered
  answered=$(grep -o 'answered=[0-9]*' "$dir/gwfarm.log" | tail -1 | cut -d= -f2)
  read -r user_before sys_before <<<"$cpu_before"
  read -r user_after sys_after <<<"$cpu_after"
  row "$rate" "$calls" "$(stat_column "$csv" "TotalCallCreated")" \
    "$(stat_column "$csv" "SuccessfulCall(C)")" "$(stat_column "$csv" "FailedCall(C)")" \
    "$(stat_column "$csv" "FailedUnexpectedMessage(C)")" "$(stat_column "$csv" "Retransmissions(C)")" "${answered:--}" \
    "$(milliseconds "$(stat_column "$csv" "ResponseTime1(C)")")" \
    "$(awk -v kib="${rss:-0}" 'BEGIN { printf "%.1f", kib / 1024 }')" \
    "$(awk -v a="$user_after" -v b="$user_before" 'BEGIN { printf "%.2f", a - b }')" \
    "$(awk -v a="$sys_after" -v b="$sys_before" 'BEGIN { printf "%.2f", a - b }')"
}

row() { printf '| %5s | %6s | %9s | %10s | %6s | %6s | %7s | %7s | %7s | %7s | %6s | %6s |\n' "$@"; }

echo "throughput: 4 devices x 8 channels, ring 5 ms, answer 10 ms, hold $hold_ms ms, $seconds s per rate"
row "rate" "calls" "attempted" "successful" "failed" "unexp" "retrans" "farm ok" "resp ms" "RSS MiB" "user s" "sys s"
row ----: -----: --------: ---------: -----: -----: ------: ------: ------: ------: -----: -----:
for rate in $rates; do
  run_rate "$rate" || { stop_all; echo "throughput: rate $rate did not run to its end" >&2; }
done
