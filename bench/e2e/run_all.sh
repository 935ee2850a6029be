#!/bin/bash
# The end-to-end call-rate benchmark: Tenvarix, Kamailio (stateless and
# transaction-stateful dispatcher, one UDP worker) and a bare UDP forwarder,
# each relaying the same short calls from sipp (the PBX) to the same gateway
# farm (gwfarm, 128 devices x 8 channels), in one run, and one table of:
#   (Tenvarix twice: with the farm's five status reports per call, and with
#   one report per call, "tenvarix_1rep", to show what the reports cost)
#   - the relay's CPU time per completed call at a fixed offered rate;
#   - the highest rate that completes every call (the rate stepped, 0 failed);
#   - its peak memory, and the INVITE and 200 hop latencies (p50/p99) from a
#     bounded packet capture on loopback at a moderate rate;
#   - the idle cost of Tenvarix with the same 1024 channels.
#
#   bench/e2e/run_all.sh [--quick] [--build DIR] [--rows "tenvarix tenvarix_1rep kamailio_sl kamailio_tm forwarder"]
#                        [--fixed-rate N] [--no-pin] [--baseline DIR] [--keep]
#   bench/e2e/run_all.sh --syscalls [--build DIR] [--baseline DIR] [--fixed-rate N] [--rows ...]
#     (system calls per call: one run per row at the fixed rate, perf trace -s)
#   --baseline DIR adds the row "tenvarix_base": the program built in DIR
#   (an older commit, say), the same farm, so that before and after are
#   measured in one run, interleaved.
#   bench/e2e/run_all.sh --idle-only [--quick] [--build DIR]   (the idle cost alone)
#
# Set up once with bench/e2e/setup.sh (Kamailio, tcpdump) and build the tree
# (tenvarix, gwfarm, udp_forwarder). Everything runs inside a loopback-only
# network namespace that the script enters itself; it refuses to start where
# any other interface exists. Every process runs under a hard timeout, every
# run places a bounded number of calls, and the whole benchmark runs under
# one more timeout; the script stops what it started. The relay, the farm
# processes and the sipp instances run pinned to disjoint CPUs (taskset; the
# table names them), unless --no-pin or fewer than 7 CPUs are allowed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build
rows="tenvarix tenvarix_1rep kamailio_sl kamailio_tm forwarder"
pin=1
baseline=""
syscalls_only=0
fixed_rate=1000
quick=0
idle_only=0
keep=0
inside=0
original_args=("$@")
while [[ $# -gt 0 ]]; do
  case $1 in
    --quick) quick=1; shift ;;
    --idle-only) idle_only=1; shift ;;
    --build) build=$2; shift 2 ;;
    --rows) rows=$2; shift 2 ;;
    --fixed-rate) fixed_rate=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --no-pin) pin=0; shift ;;
    --baseline) baseline=$2; shift 2 ;;
    --syscalls) syscalls_only=1; shift ;;
    --inside) inside=1; shift ;;
    *) echo "usage: $0 [--quick] [--idle-only] [--build DIR] [--rows \"ROW ...\"] [--fixed-rate N] [--no-pin] [--keep]" >&2; exit 2 ;;
  esac
done
[[ $build = /* ]] || build=$root/$build
if [[ -n $baseline ]]; then
  [[ $baseline = /* ]] || baseline=$root/$baseline
  [[ " $rows " == *" tenvarix_base "* ]] || rows="tenvarix_base $rows"
fi
[[ $fixed_rate =~ ^[0-9]+$ && $fixed_rate -ge 10 && $fixed_rate -le 20000 ]] || { echo "e2e: --fixed-rate 10..20000" >&2; exit 2; }
for row in $rows; do
  case $row in tenvarix | tenvarix_base | tenvarix_1rep | kamailio_sl | kamailio_tm | forwarder) ;; *) echo "e2e: unknown row $row" >&2; exit 2 ;; esac
done

# The plan of each mode: repetitions and lengths of runs (seconds).
if [[ $quick -eq 1 ]]; then
  reps=1; fixed_seconds=5; coarse_seconds=4; bisect_steps=2; fine_seconds=0; quiet_seconds=1
  idle_seconds=15; latency_rate=200; latency_seconds=3; budget=$((24 * 60))
else
  reps=3; fixed_seconds=10; coarse_seconds=5; bisect_steps=2; fine_seconds=20; quiet_seconds=2
  idle_seconds=60; latency_rate=300; latency_seconds=5; budget=$((60 * 60))
fi
sipp_rate_max=2500   # calls/s per sipp instance, well below what one sipp can place on one core
farms=4              # gwfarm processes, 32 devices each: one poll loop over 1150 sockets would be a limit
coarse_start=1000
((quick)) && coarse_start=2000  # one run less per row; a row that fails there halves as before
coarse_max=32000
capture_limit=200000 # datagrams; the capture stops there at the latest

if [[ $inside -eq 0 ]]; then
  for program in "$build/bin/tenvarix" "$build/bin/gwfarm" "$build/bin/udp_forwarder" ${baseline:+"$baseline/bin/tenvarix"}; do
    [[ -x $program ]] || { echo "e2e: $program not built (cmake --build $build)" >&2; exit 2; }
  done
  for tool in sipp kamailio tcpdump ss taskset curl python3; do
    command -v $tool >/dev/null || { echo "e2e: $tool missing; run bench/e2e/setup.sh" >&2; exit 2; }
  done
  if pgrep -x kamailio >/dev/null; then
    echo "e2e: a kamailio is running on this machine; stop it first (bench/e2e/setup.sh disables the service)" >&2
    exit 2
  fi
  exec timeout --kill-after=10 $budget "$root/scripts/netjail.sh" "$0" "${original_args[@]}" --inside
fi

# shellcheck source=lib.sh
source "$here/lib.sh"
require_loopback_only
kamailio_modules=$(dirname "$(dpkg -L kamailio 2>/dev/null | grep '/dispatcher\.so$' | head -1)")
[[ -d $kamailio_modules ]] || kamailio_modules=/usr/lib/x86_64-linux-gnu/kamailio/modules

work=$(mktemp -d /tmp/tenvarix-e2e-XXXXXX)
pids=()
cleanup() {
  stop_all
  if [[ $keep -eq 1 ]]; then log "files kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
started=$(date +%s)
prepare_site

choose_cpus "$pin"
log "$pin_text"

# median min max of the numbers on stdin ("-" when there are none).
median_min_max() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) { print "- - -"; exit } print v[int((NR + 1) / 2)], v[1], v[NR] }'
}

# "p50/p99" in microseconds of one hop of a hop_latency.awk listing.
hop_percentiles() {
  { grep "^$2 " "$1" 2>/dev/null || true; } | cut -d' ' -f2 | sort -n |
    awk '{ v[NR] = $1 } END { if (NR == 0) { print "-"; exit }
                              i = int(NR * 0.5 + 0.999); j = int(NR * 0.99 + 0.999)
                              printf "%d/%d (%d)", v[i < 1 ? 1 : i], v[j < 1 ? 1 : j], NR }'
}

# The highest rate that completes every call, stepping up by doubling from
# coarse_start, then bisecting between the last complete and the first
# incomplete rate. Leaves the result in coarse_good[row] (0: none found down
# to the lowest rate tried, which goes to coarse_floor[row]).
declare -A coarse_good fine_best
coarse_search() {
  local row=$1 rate=$coarse_start good=0 bad=0 i
  while :; do
    run_once "$row" "$rate" "$coarse_seconds"
    if [[ $(field "$last_run" complete) == 1 ]]; then
      good=$rate
      ((rate * 2 > coarse_max)) && break
      rate=$((rate * 2))
      [[ $bad -ne 0 ]] && break
    else
      bad=$rate
      [[ $good -ne 0 ]] && break
      ((rate <= 125)) && break
      rate=$((rate / 2))
    fi
  done
  if [[ $good -ne 0 && $bad -ne 0 ]]; then
    for ((i = 0; i < bisect_steps; i++)); do
      rate=$(((good + bad) / 2))
      run_once "$row" "$rate" "$coarse_seconds"
      if [[ $(field "$last_run" complete) == 1 ]]; then good=$rate; else bad=$rate; fi
    done
  fi
  coarse_good[$row]=$good
  fine_best[$row]=$good
  : >"$work/rate-$row.txt"
  if [[ $fine_seconds -eq 0 ]]; then
    if [[ $good -ne 0 ]]; then echo "$good" >>"$work/rate-$row.txt"; else echo "none:$rate" >>"$work/rate-$row.txt"; fi
  fi
}

# One repetition of the refinement with runs of fine_seconds, from the last
# repetition's result, 10 % steps (up at most 2, down at most 5). A
# repetition that finds no complete rate is written "none:<lowest tried>",
# not 0, so that the table can say so instead of showing a median of 0.
fine_repetition() {
  local row=$1 rate=${fine_best[$1]} best step
  [[ ${coarse_good[$row]} -eq 0 ]] && return 0
  run_once "$row" "$rate" "$fine_seconds"
  if [[ $(field "$last_run" complete) == 1 ]]; then
    best=$rate
    for ((step = 0; step < 2; step++)); do
      rate=$((rate * 11 / 10))
      run_once "$row" "$rate" "$fine_seconds"
      [[ $(field "$last_run" complete) == 1 ]] || break
      best=$rate
    done
  else
    best=0
    for ((step = 0; step < 5; step++)); do
      rate=$((rate * 9 / 10))
      run_once "$row" "$rate" "$fine_seconds"
      if [[ $(field "$last_run" complete) == 1 ]]; then best=$rate; break; fi
    done
  fi
  if [[ $best -eq 0 ]]; then
    echo "none:$rate" >>"$work/rate-$row.txt"
  else
    echo "$best" >>"$work/rate-$row.txt"
    fine_best[$row]=$best
  fi
}

# Every part of the benchmark runs the rows in turn, repetition by
# repetition, so that a change of the machine's load in the course of the
# benchmark falls on every row alike rather than on the last ones.
measure_rows() {
  local row rep
  for row in $table_rows; do : >"$work/fixed-$row.txt"; done
  for ((rep = 0; rep < reps; rep++)); do
    for row in $table_rows; do
      log "== $row: CPU per call at $fixed_rate calls/s, run $((rep + 1)) of $reps, $fixed_seconds s"
      run_once "$row" "$fixed_rate" "$fixed_seconds"
      echo "$last_run" >>"$work/fixed-$row.txt"
    done
  done
  for row in $table_rows; do
    log "== $row: hop latencies at $latency_rate calls/s (packet capture)"
    run_once "$row" "$latency_rate" "$latency_seconds" capture
  done
  for row in $table_rows; do
    log "== $row: highest complete rate, coarse"
    coarse_search "$row"
  done
  if [[ $fine_seconds -gt 0 ]]; then
    for ((rep = 0; rep < reps; rep++)); do
      for row in $table_rows; do
        log "== $row: highest complete rate, repetition $((rep + 1)) of $reps"
        fine_repetition "$row"
      done
    done
  fi
}

# Idle cost: Tenvarix with the farm answering its poller, no calls.
measure_idle() {
  local dir
  dir=$(mktemp -d "$work/idle-XXXX")
  pids=()
  farm_wrappers=()
  local limit=$((idle_seconds + 45))
  start_relay tenvarix "$dir" "$limit" && start_farms tenvarix "$dir" "$limit" || { stop_all; return 1; }
  # Idle is measured after the poller's first pass, in its steady steps.
  wait_for_poller_pass
  sleep 5
  local pid=${relay_pids[0]} cpu0 cpu1
  cpu0=$(cpu_of "$pid")
  sleep "$idle_seconds"
  cpu1=$(cpu_of "$pid")
  idle_rss=$(status_kb "$pid" VmRSS)
  idle_hwm=$(status_kb "$pid" VmHWM)
  stop_all
  idle_cpu=$(awk -v a="$cpu0" -v b="$cpu1" -v s="$idle_seconds" 'BEGIN { printf "%.3f", (b - a) * 60 / s }')
  idle_polls=$(cat "$dir"/farm_*.log | grep -o 'polls=[0-9]*' | cut -d= -f2 | awk '{ n += $1 } END { print n + 0 }')
  [[ $keep -eq 1 ]] || rm -rf "$dir"
}

if [[ $syscalls_only -eq 1 ]]; then
  for row in $rows; do
    log "== $row: system calls at $fixed_rate calls/s, $fixed_seconds s"
    run_once "$row" "$fixed_rate" "$fixed_seconds" syscalls
  done
  echo
  echo "System calls per completed call at $fixed_rate calls/s ($fixed_seconds s, perf trace -s; $pin_text)"
  for row in $rows; do
    echo "$row: $(grep -o 'complete=[01]' <<<"$(grep "^row=$row " "$work/runs.txt" | tail -1)")"
    sed 's/^/  /' "$work/syscalls-$row.txt" 2>/dev/null || echo "  no count"
  done
  exit 0
fi
[[ $idle_only -eq 1 ]] && rows=tenvarix
table_rows=$rows
[[ $idle_only -eq 1 ]] && table_rows=""
measure_rows
idle_cpu=-; idle_rss=0; idle_hwm=0; idle_polls=0
if [[ " $rows " == *" tenvarix "* ]]; then
  log "== idle Tenvarix, 1024 channels, $idle_seconds s"
  measure_idle || log "the idle run did not complete"
fi

# ---- the table --------------------------------------------------------------
declare -A cpu_med net_med rate_med sip_med
row_name() {
  case $1 in
    tenvarix) echo "Tenvarix" ;;
    tenvarix_base) echo "Tenvarix baseline" ;;
    tenvarix_1rep) echo "Tenvarix, 1 report/call" ;;
    kamailio_sl) echo "Kamailio stateless" ;;
    kamailio_tm) echo "Kamailio stateful (tm)" ;;
    forwarder) echo "udp_forwarder" ;;
  esac
}
# A column of the fixed-rate runs of a row, one value a line.
fixed_values() { while read -r line; do field "$line" "$2"; done <"$work/fixed-$1.txt"; }
# The largest value of a field over every run of a row.
max_over_runs() { { grep "^row=$1 " "$work/runs.txt" || true; } | while read -r line; do field "$line" "$2"; done | sort -g | tail -1; }
min_over_runs() { { grep "^row=$1 .*complete=1" "$work/runs.txt" || true; } | while read -r line; do field "$line" "$2"; done | sort -g | head -1; }
# The highest rate of any complete run of a row (fixed, coarse or fine).
best_complete_rate() {
  { grep "^row=$1 .*complete=1" "$work/runs.txt" || true; } | while read -r line; do field "$line" rate; done | sort -g | tail -1
}

echo
echo "End-to-end call rate: 1024 channels (128 gwfarm devices x 8, $farms farm processes), sipp as the PBX"
echo "($(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load average $(cut -d' ' -f1-3 /proc/loadavg)," \
  "$( ((quick)) && echo quick mode || echo "full mode: medians of $reps runs [min-max]"); $pin_text)"
echo
printf '| %-23s | %-24s | %-24s | %-16s | %-16s | %-8s | %-30s | %-8s | %-15s | %-15s | %-8s | %-10s | %-6s |\n' "relay" \
  "CPU µs/call @ $fixed_rate/s" "net of idle µs/call" "SIP thread µs" "CDR thread µs" "complete" "highest complete rate /s" "RSS MiB" \
  "INVITE hop µs (n)" "200 hop µs (n)" "min idle" "gen CPU %" "drops"
printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' ----------------------- -----------------------: \
  -----------------------: ---------------: ---------------: --------: -----------------------------: -------: ---------------: \
  ---------------: -------: ---------: -----:
for row in $table_rows; do
  read -r c_med c_min c_max < <(fixed_values "$row" us_call | { grep -v '^-$' || true; } | median_min_max)
  read -r n_med n_min n_max < <(fixed_values "$row" net_us_call | { grep -v '^-$' || true; } | median_min_max)
  read -r s_med _ _ < <(fixed_values "$row" sip_us_call | { grep -v '^-$' || true; } | median_min_max)
  read -r d_med _ _ < <(fixed_values "$row" cdr_us_call | { grep -v '^-$' || true; } | median_min_max)
  complete=$(fixed_values "$row" complete | awk '{ n += $1 } END { printf "%d/%d", n, NR }')
  # Repetitions that found a complete rate give the median; those that
  # found none are counted beside it with the lowest rate they tried.
  rate_file=$work/rate-$row.txt
  read -r r_med r_min r_max < <({ grep -E '^[0-9]+$' "$rate_file" 2>/dev/null || true; } | median_min_max)
  nones=$({ grep -c '^none:' "$rate_file" 2>/dev/null || true; } | head -1)
  tries=$({ grep -c . "$rate_file" 2>/dev/null || true; } | head -1)
  none_floor=$({ grep '^none:' "$rate_file" 2>/dev/null || true; } | cut -d: -f2 | sort -g | head -1)
  cpu_med[$row]=$c_med
  net_med[$row]=$n_med
  sip_med[$row]=$s_med
  rate_med[$row]=$r_med
  rss=$(fixed_values "$row" rss_kb | sort -g | tail -1)
  hops=$work/hops-$row.txt
  inv=$(hop_percentiles "$hops" invite)
  ok2=$(hop_percentiles "$hops" ok200)
  gen="$(max_over_runs "$row" farm_cpu)/$(max_over_runs "$row" sipp_cpu)"
  if ((reps > 1)); then
    cpu_text="$c_med [$c_min-$c_max]"; net_text="$n_med [$n_min-$n_max]"
  else
    cpu_text="$c_med"; net_text="$n_med"
  fi
  if [[ $fine_seconds -gt 0 ]]; then rate_text="$r_med [$r_min-$r_max]"; else rate_text="$r_med (${coarse_seconds} s runs)"; fi
  [[ ${nones:-0} -gt 0 ]] && rate_text+=" ${nones}/${tries} none ≥ $none_floor"
  printf '| %-23s | %24s | %24s | %16s | %16s | %8s | %30s | %8s | %15s | %15s | %7s%% | %10s | %6s |\n' "$(row_name "$row")" \
    "$cpu_text" "$net_text" "$s_med" "$d_med" "$complete" "$rate_text" "$(awk -v k="${rss:-0}" 'BEGIN { printf "%.1f", k / 1024 }')" \
    "$inv" "$ok2" "$(min_over_runs "$row" idle_min)" "$gen" "$(max_over_runs "$row" drops)"
done
for row in $table_rows; do
  for what in farm_cpu sipp_cpu; do
    top=$(max_over_runs "$row" $what)
    if awk -v t="${top:-0}" 'BEGIN { exit !(t + 0 > 90) }'; then
      echo "WARNING: $(row_name "$row"): a ${what%_cpu} process used $top % of one core in some run; the load generator may have been the limit there"
    fi
  done
done
echo
echo "CPU: utime + stime of the relay's processes from the first call to the end of the last sipp, per completed call;"
echo "  for Tenvarix without its CDR thread (the farm sends it CDRs, which no other relay collects). SIP thread: that thread alone;"
echo "  CDR thread: the CDR collector's thread alone, which runs on a CPU of its own when pinned (the table's head names it)."
echo "net of idle: the CPU the relay used with no calls in the $quiet_seconds s before them, per second, taken off over the calls' wall time."
echo "complete: runs where sipp counted every call successful and none failed, the farm counted every call completed and"
echo "  (Tenvarix) one CDR line per call was written. Tenvarix's calls start after its poller's first pass, every channel idle."
echo "highest complete rate: a repetition that found no complete rate is counted as 'none ≥ R' (R the lowest rate it tried)."
echo "RSS: peak (VmHWM) of the process; for Kamailio the Pss of all its processes at the end of a run."
echo "Hops: from a tcpdump capture on lo at $latency_rate calls/s, relay in to relay out, first copies only."
echo "min idle: the lowest share of idle farm channels seen in any run; gen CPU: busiest gwfarm/sipp process, % of one core."
echo "drops: the most datagrams the kernel dropped at a full receive queue in one run, over every UDP socket of the namespace."
echo
for row in $table_rows; do
  best=$(best_complete_rate "$row")
  echo "$(row_name "$row"): highest rate of any complete run ${best:-none}"
done
echo
if [[ -n ${cpu_med[tenvarix]:-} ]]; then
  for other in tenvarix_base tenvarix_1rep kamailio_sl kamailio_tm forwarder; do
    [[ -n ${cpu_med[$other]:-} ]] || continue
    awk -v name="$(row_name "$other")" -v tc="${cpu_med[tenvarix]}" -v oc="${cpu_med[$other]}" \
      -v tn="${net_med[tenvarix]}" -v on="${net_med[$other]}" \
      -v tr="${rate_med[tenvarix]}" -v or="${rate_med[$other]}" 'BEGIN {
        c = (oc + 0 > 0 && tc != "-") ? sprintf("%.2f", tc / oc) : "-"
        n = (on + 0 > 0 && tn != "-") ? sprintf("%.2f", tn / on) : "-"
        r = (or + 0 > 0 && tr != "-") ? sprintf("%.2f", tr / or) : "-"
        printf "Tenvarix / %-25s CPU per call %5s (net of idle %5s)   highest complete rate %5s\n", name ":", c, n, r }'
  done
fi
if [[ $idle_cpu != - ]]; then
  echo
  awk -v c="$idle_cpu" -v s="$idle_seconds" -v rss="$idle_rss" -v hwm="$idle_hwm" -v polls="$idle_polls" 'BEGIN {
    printf "Idle Tenvarix, 1024 channels: %.3f CPU s per 60 s (%.3f %% of one core, measured over %d s), RSS %.1f MiB (peak %.1f), %d polls answered\n",
      c, c / 60 * 100, s, rss / 1024, hwm / 1024, polls }'
fi
echo
echo "wall time: $(($(date +%s) - started)) s"
