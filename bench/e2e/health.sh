#!/bin/bash
# How fast the device poller sees the farm: at 16, 128 and 1024 channels
# (2, 16 and 128 gateway devices of 8), [Poller] Mode 0 and Mode 1 side by
# side in one run, one table of:
#   - ready: from the program's start until every channel is idle (the
#     console's /metrics, looked at every 50 ms);
#   - poll questions a second at rest (the farm's own count of the questions
#     it answered, over the rest window) and Tenvarix's CPU share meanwhile;
#   - a device's death (gwfarm's control port: kill) with sipp placing calls
#     at 5/s meanwhile: the seconds until none of the dead device's channels
#     can take a call any more (each is out, or took a call and never came
#     back from it), the same from the first INVITE that went to it, the
#     time from that INVITE to Mode 1's " device %s silent" line (it asks the
#     host InviteAnswerMs after that INVITE), and the INVITEs that
#     went to the dead device; the
#     device that dies is the one the calls' round-robin reaches about 30 s
#     after its death (the last one of the 16- and 128-channel farms).
#
#   bench/e2e/health.sh [--quick] [--build DIR] [--sizes "16 128 1024"] [--modes "0 1"] [--reach S]
#     --reach S: the device that dies is the one the calls reach S seconds
#     after its death (30; 2 shows the INVITE-driven question of Mode 1)
#
# Everything runs inside a loopback-only network namespace that the script
# enters itself; every process runs under a hard timeout, the death window
# is bounded (60 s, 30 s with --quick), and the whole script runs under one
# more timeout. It stops what it started.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build
sizes="16 128 1024"
modes="0 1"
reach_s=30
quick=0
inside=0
original_args=("$@")
while [[ $# -gt 0 ]]; do
  case $1 in
    --quick) quick=1; shift ;;
    --build) build=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --modes) modes=$2; shift 2 ;;
    --reach) reach_s=$2; shift 2 ;;
    --inside) inside=1; shift ;;
    *) echo "health: unknown option $1" >&2; exit 2 ;;
  esac
done
[[ $build = /* ]] || build=$root/$build
rest_s=20
death_s=60
((quick)) && { rest_s=10; death_s=30; }
budget=$(( 6 * (rest_s + death_s + 50) + 60 ))

if [[ $inside -eq 0 ]]; then
  for program in "$build/bin/tenvarix" "$build/bin/gwfarm"; do
    [[ -x $program ]] || { echo "health: $program not built (cmake --build $build)" >&2; exit 2; }
  done
  for tool in sipp curl timeout python3; do
    command -v $tool >/dev/null || { echo "health: $tool missing" >&2; exit 2; }
  done
  exec timeout --kill-after=10 $budget "$root/scripts/netjail.sh" "$0" "${original_args[@]}" --inside
fi

# shellcheck source=lib.sh
source "$here/lib.sh"
require_loopback_only

work=$(mktemp -d /tmp/tenvarix-health.XXXXXX)
pids=()
stop_all() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT

now_ms() { date +%s%3N; }
control=7300
console=8090

# The channels by state of /metrics; empty while the console does not answer.
idle_channels() {
  curl -s --max-time 1 "http://127.0.0.1:$console/metrics" |
    awk '/^tenvarix_channels_by_state\{state="idle"\}/ { print $2 }' || true
}

# One command to the farm's control port; its answer.
farm_command() {
  timeout 3 python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(2)
s.sendto(sys.argv[2].encode(), ("127.0.0.1", int(sys.argv[1])))
print(s.recv(2048).decode())' "$control" "$1" 2>/dev/null || true
}

farm_polls() { farm_command stats | sed -n 's/.* polls=\([0-9]*\).*/\1/p' || true; }

# Nanoseconds on a CPU, over every thread of process $1: the idle cost is a
# few ms a minute, below the clock ticks of /proc/<pid>/stat.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ ns += $1 } END { printf "%.0f", ns }'; }

# The Log view's routed channel numbers (" -> CH-%d") after byte $2 of $1.
routed_after() { tail -c +"$(( $2 + 1 ))" "$1" | grep -o ' -> CH-[0-9]*' | sed 's/.*CH-//' || true; }

# One row: channels $1, poller mode $2.
run_one() {
  local channels=$1 mode=$2 devices=$(( $1 / 8 )) dir="$work/$1-$2"
  # The device that the round-robin reaches about reach_s seconds into the
  # calls (at 5/s), or the last one of a smaller farm: which device dies
  # must not decide how soon a call finds it.
  local dead=$(( reach_s * 5 / 8 + 1 ))
  (( dead > devices )) && dead=$devices
  local first=$(( (dead - 1) * 8 + 1 )) last=$(( dead * 8 ))
  mkdir -p "$dir"
  cp "$build/bin/tenvarix" "$dir/tenvarix"
  "$build/bin/gwfarm" --write-ini "$dir/tenvarix.ini" --devices "$devices" --channels 8 \
    --server 127.0.0.1:5060 --cdr-port 5020 >/dev/null
  {
    printf '[Stun]\nPort1=3478\nPort2=3479\n[LogFile]\nevent=1\n[Console]\nActive=1\nIP=127.0.0.1\nPort=%s\n' "$console"
    ((mode == 1)) && printf '[Poller]\nMode=1\n'
  } >> "$dir/tenvarix.ini"
  local limit=$(( rest_s + death_s + 40 ))
  timeout --kill-after=2 $limit "$build/bin/gwfarm" --ini "$dir/tenvarix.ini" --control $control \
    --answer-ms 50 --ring-ms 20 --max-seconds $limit > "$dir/gwfarm.txt" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q "gwfarm: $devices devices" "$dir/gwfarm.txt" 2>/dev/null && break; sleep 0.05; done

  local start; start=$(now_ms)
  (cd "$dir" && exec timeout --kill-after=2 $limit "$dir/tenvarix" > "$dir/stdout.txt" 2>&1) &
  pids+=($!)
  local ready="-" idle
  for _ in $(seq 600); do
    idle=$(idle_channels)
    if [[ ${idle:-0} -ge $channels ]]; then ready=$(awk -v ms=$(( $(now_ms) - start )) 'BEGIN { printf "%.2f", ms / 1000 }'); break; fi
    sleep 0.05
  done
  local pid; pid=$(pgrep -f "^$dir/tenvarix\$" -n || true)

  sleep 12  # past the first pass and the next_poll it set: the steady rate
  local polls0 cpu0 polls1 cpu1
  polls0=$(farm_polls); cpu0=$(cpu_ns "$pid")
  sleep "$rest_s"
  polls1=$(farm_polls); cpu1=$(cpu_ns "$pid")
  local qps cpu_pct
  qps=$(awk -v a="${polls0:-0}" -v b="${polls1:-0}" -v s="$rest_s" 'BEGIN { printf "%.1f", (b - a) / s }')
  cpu_pct=$(awk -v a="$cpu0" -v b="$cpu1" -v s="$rest_s" 'BEGIN { printf "%.3f", 100 * (b - a) / (s * 1e9) }')

  local log_at; log_at=$(stat -c %s "$dir/stdout.txt")
  farm_command "kill $dead" >/dev/null
  local killed; killed=$(now_ms)
  (cd "$dir" && exec timeout --kill-after=2 $(( death_s + 10 )) sipp -sn uac 127.0.0.1:5060 -i 127.0.0.9 -p 5070 -s 5551234 \
    -r 5 -m $(( death_s * 5 )) -d 500 -recv_timeout 4000 -timeout "${death_s}s" -nostdin \
    > "$dir/sipp.txt" 2>&1) &
  local sipp=$!
  pids+=($sipp)
  # Out once every channel of the dead device shows a miss or has taken a
  # call: none of them is idle any more.
  local out="> $death_s" gone first_invite=0 after_invite="-" silent_after="-"
  while (( $(now_ms) - killed < death_s * 1000 )); do
    if (( first_invite == 0 )) &&
      routed_after "$dir/stdout.txt" "$log_at" | awk -v f=$first -v l=$last '$1 >= f && $1 <= l { found = 1 } END { exit !found }'; then
      first_invite=$(now_ms)
    fi
    gone=$( {
      routed_after "$dir/stdout.txt" "$log_at" | awk -v f=$first -v l=$last '$1 >= f && $1 <= l { print $1 - f + 1 }'
      cat "$dir"/log/* 2>/dev/null | grep "  127.0.1.$dead  " | grep -- '  -[0-9]*-  ' |
        awk -v h="127.0.1.$dead" '{ for (i = 1; i < NF; ++i) if ($i == h) print ($(i + 1) - 5060) / 2 + 1 }' || true
    } | sort -un | wc -l)
    if (( gone >= 8 )) && [[ $out == ">"* ]]; then
      out=$(awk -v ms=$(( $(now_ms) - killed )) 'BEGIN { printf "%.1f", ms / 1000 }')
      (( first_invite > 0 )) && after_invite=$(awk -v ms=$(( $(now_ms) - first_invite )) 'BEGIN { printf "%.1f", ms / 1000 }')
    fi
    # Mode 1 also logs the host's silence: how long after the first INVITE
    # that went to it (InviteAnswerMs, then Misses x AnswerMs).
    if [[ $silent_after == "-" ]] && grep -q " device 127.0.1.$dead silent" "$dir/stdout.txt"; then
      (( first_invite > 0 )) && silent_after=$(awk -v ms=$(( $(now_ms) - first_invite )) 'BEGIN { printf "%.1f", ms / 1000 }')
      (( first_invite > 0 )) || silent_after="before any"
    fi
    [[ $out != ">"* ]] && { (( mode == 0 )) || [[ $silent_after != "-" ]]; } && break
    sleep 0.1
  done
  sleep 3  # calls already on their way
  kill "$sipp" 2>/dev/null || true
  local to_dead
  to_dead=$(routed_after "$dir/stdout.txt" "$log_at" | awk -v f=$first -v l=$last '$1 >= f && $1 <= l' | wc -l)
  printf '| %d | %d | %s | %s | %s | %s | %s | %s | %s |\n' "$channels" "$mode" "$ready" "$qps" "$cpu_pct" "$out" \
    "$after_invite" "$silent_after" "$to_dead"
  stop_all
  sleep 1
}

echo "health: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg), rest ${rest_s} s, death window ${death_s} s, the dead device reached after ${reach_s} s" >&2
echo "| channels | Mode | ready (s) | questions/s at rest | CPU at rest (% of a core) | dead device out (s) | out after its first INVITE (s) | silence logged after its first INVITE (s) | INVITEs to it |"
echo "|---|---|---|---|---|---|---|---|---|"
for n in $sizes; do
  for mode in $modes; do run_one "$n" "$mode"; done
done
