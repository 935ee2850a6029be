# Pieces of the end-to-end call-rate benchmark, sourced by run_all.sh inside
# the loopback-only namespace. One "run" is: a fresh relay under test
# (tenvarix, kamailio in one of its two configurations, or udp_forwarder) on
# 127.0.0.1:5060, the gateway farm (several gwfarm processes, each serving a
# part of the 128 devices x 8 channels), several sipp PBX instances on
# 127.0.3.k:5070 placing a bounded number of short calls at a fixed rate, and
# the counts, CPU times and memory read from /proc before everything is
# stopped again. Every process runs under a hard `timeout`.
#
# Expects from the caller: $root, $build, $work, $here (this folder), the
# array `pids` (every timeout wrapper started, for stop_all) and the pinning:
# `relay_cpu`, `cdr_cpu`, the arrays `farm_cpus` and `sipp_cpus` (all empty:
# unpinned; choose_cpus sets them).

relay_port=5060
sink_port=5098        # where the farm's status reports go when the relay under test takes none
pbx_port=5070
console_port=8080     # the program's console, whose /metrics shows the channels by state
farm_control_base=7100  # gwfarm k's control socket: 127.0.0.1:7100+k
devices=128
channels_per_device=8
clock_ticks=$(getconf CLK_TCK)

log() { echo "e2e: $*" >&2; }

# Only the loopback interface may exist here, or nothing runs.
require_loopback_only() {
  if awk 'NR > 2 { sub(":", "", $1); if ($1 != "lo") found = 1 } END { exit !found }' /proc/net/dev; then
    log "not inside a loopback-only network namespace; refusing to start"
    exit 3
  fi
}

# user+system CPU seconds of one process (fields 14 and 15 of its stat line;
# for a process they include all its threads). 0 once it is gone.
cpu_of() {
  awk -v hz="$clock_ticks" '{ sub(/^.*\) /, ""); printf "%.3f", ($12 + $13) / hz }' "/proc/$1/stat" 2>/dev/null ||
    echo 0
}

# The sum over a list of pids.
cpu_of_all() {
  local pid total=0
  for pid in "$@"; do total=$(awk -v a="$total" -v b="$(cpu_of "$pid")" 'BEGIN { printf "%.3f", a + b }'); done
  echo "$total"
}

# kB of a /proc/<pid>/status field (VmHWM, VmRSS); 0 when absent.
status_kb() { awk -v f="$2:" '$1 == f { print $2; found = 1 } END { if (!found) print 0 }' "/proc/$1/status" 2>/dev/null || echo 0; }

# Proportional resident size in kB (shared pages split between the sharers),
# summed over the pids: the one fair memory figure for a multi-process relay.
pss_kb_all() {
  local pid total=0 kb
  for pid in "$@"; do
    kb=$(awk '$1 == "Pss:" { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

# user+system CPU seconds of one thread of a process. 0 once it is gone.
cpu_of_thread() {
  awk -v hz="$clock_ticks" '{ sub(/^.*\) /, ""); printf "%.3f", ($12 + $13) / hz }' "/proc/$1/task/$2/stat" 2>/dev/null ||
    echo 0
}

# The thread of process $1 named $2 (a Tenvarix service names its thread), or "".
thread_named() {
  local comm
  for comm in /proc/"$1"/task/*/comm; do
    [[ $(cat "$comm" 2>/dev/null) == "$2" ]] && { basename "$(dirname "$comm")"; return 0; }
  done
  echo ""
}

# Datagrams the kernel dropped at a full receive queue (the last column of
# /proc/net/udp), over every UDP socket of the namespace: the relay's, the
# farm's and sipp's alike.
namespace_drops() {
  awk 'NR > 1 { n += $NF } END { print n + 0 }' /proc/net/udp 2>/dev/null || echo 0
}

# Disjoint CPUs from the ones this process may use, highest first: one for
# the relay (Kamailio's processes share it), one for Tenvarix's CDR collector
# (the farm's CDR reports are work that no other relay is given, so it does
# not share the relay's CPU), one per farm process, up to four for the sipp
# instances (shared round robin beyond that). $1: 1 to pin, 0 not. Sets
# relay_cpu, cdr_cpu, farm_cpus, sipp_cpus and pin_text; all empty when
# unpinned.
choose_cpus() {
  relay_cpu=""
  cdr_cpu=""
  farm_cpus=()
  sipp_cpus=()
  pin_text="unpinned"
  [[ $1 -eq 1 ]] || return 0
  local allowed n_sipp
  # shellcheck disable=SC2207
  allowed=($(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
    awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }' | sort -rn))
  if ((${#allowed[@]} < 2 + farms + 2)); then
    pin_text="unpinned (only ${#allowed[@]} CPUs allowed)"
    return 0
  fi
  relay_cpu=${allowed[0]}
  cdr_cpu=${allowed[1]}
  farm_cpus=("${allowed[@]:2:farms}")
  n_sipp=$((${#allowed[@]} - 2 - farms))
  ((n_sipp > 4)) && n_sipp=4
  sipp_cpus=("${allowed[@]:$((2 + farms)):n_sipp}")
  pin_text="pinned: relay CPU $relay_cpu, Tenvarix's CDR thread CPU $cdr_cpu, farms CPUs ${farm_cpus[*]}, sipp CPUs ${sipp_cpus[*]}"
}

# The command prefix that pins what follows to CPU $1 (nothing when $1 is empty).
pinned() { if [[ -n $1 ]]; then echo "taskset -c $1"; fi; }

# Waits (up to 10 s) until the relay has read everything queued on its port:
# the farm's start-up reports must not be counted against the first calls.
wait_for_empty_queue() {
  local n queued
  for ((n = 0; n < 200; n++)); do
    queued=$(awk -v port="$(printf ':%04X' $relay_port)" 'NR > 1 && substr($2, length($2) - 4) == port {
               split($5, q, ":"); n += ("0x" q[2]) + 0 } END { print n + 0 }' /proc/net/udp 2>/dev/null || echo 0)
    [[ $queued == 0 ]] && return 0
    sleep 0.05
  done
  return 1
}

# Tries a command every 50 ms, for up to 5 s.
wait_until() {
  local n
  for ((n = 0; n < 100; n++)); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}
port_bound() { [[ -n $(ss -Huln "sport = :$1" 2>/dev/null) ]]; }
wait_for_port() { wait_until port_bound "$1"; }
wait_for_line() { wait_until grep -qs "$2" "$1"; }
# The start line of a program whose start-up reads 1024 channels, on a
# machine that may be busy: up to 15 s.
wait_for_start_line() { local n; for ((n = 0; n < 3; n++)); do wait_for_line "$@" && return 0; done; return 1; }

stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}

# The farm's INIs and the relay's channel lists, once per benchmark:
#   tenvarix.ini   the program's INI, from gwfarm --write-ini;
#   farm_sink.ini  the same farm with its reports sent to a closed port, for
#                  the relays that route no reports;
#   targets.txt    "host:port" per channel (udp_forwarder);
#   dispatcher.list  set 1 of the channels (kamailio).
prepare_site() {
  "$build/bin/gwfarm" --write-ini "$work/tenvarix.ini" --devices $devices --channels $channels_per_device \
    --base 127.0.1.1 --server 127.0.0.1:$relay_port --cdr-port 5020
  # The rest of the program's addresses on loopback too; no SNTP client.
  printf '\n[Console]\nIP=127.0.0.1\nPort=%d\n' "$console_port" >>"$work/tenvarix.ini"
  if grep -Eo '([0-9]{1,3}\.){3}[0-9]{1,3}' "$work/tenvarix.ini" | grep -qv '^127\.'; then
    log "the INI names an address off loopback"
    exit 1
  fi
  sed "s/^Port=$relay_port\$/Port=$sink_port/" "$work/tenvarix.ini" >"$work/farm_sink.ini"
  awk -F= '/^\[/ { section = $0; next }
           section == "[VoipIP]" && NF == 2 { host[$1] = $2 }
           section == "[SipPort]" && NF == 2 { port[$1] = $2; n = ($1 > n ? $1 : n) }
           END { for (i = 1; i <= n; i++) print host[i] ":" port[i] }' "$work/tenvarix.ini" >"$work/targets.txt"
  awk '{ print "1 sip:" $0 }' "$work/targets.txt" >"$work/dispatcher.list"
  local count
  count=$(wc -l <"$work/targets.txt")
  [[ $count -eq $((devices * channels_per_device)) ]] || { log "expected $((devices * channels_per_device)) channels, found $count"; exit 1; }
}

# Moves Tenvarix's CDR thread (process $1, log $2) to cdr_cpu, once its
# server has started; nothing when unpinned.
pin_cdr_thread() {
  [[ -n $cdr_cpu ]] || return 0
  local tid
  wait_for_start_line "$2" "Start CDR Server" || { log "no CDR server start in $2"; return 0; }
  tid=$(thread_named "$1" cdr)
  [[ -n $tid ]] || { log "no cdr thread in process $1"; return 0; }
  taskset -pc "$cdr_cpu" "$tid" >/dev/null
}

# Starts the relay under test; sets relay_pids (the processes whose CPU and
# memory count). $1 row, $2 run directory, $3 seconds it may live.
start_relay() {
  local row=$1 dir=$2 limit=$3 wrapper
  relay_pids=()
  case $row in
    tenvarix | tenvarix_base | tenvarix_1rep)
      local program=$build/bin/tenvarix
      [[ $row == tenvarix_base ]] && program=$baseline/bin/tenvarix
      cp "$program" "$dir/tenvarix"
      cp "$work/tenvarix.ini" "$dir/tenvarix.ini"
      # shellcheck disable=SC2046
      (cd "$dir" && exec timeout --kill-after=2 "$limit" $(pinned "$relay_cpu") ./tenvarix >tenvarix.log 2>&1) &
      wrapper=$!
      pids+=("$wrapper")
      wait_for_start_line "$dir/tenvarix.log" "Start SIP Server" || { log "tenvarix did not start; see $dir/tenvarix.log"; return 1; }
      relay_pids=("$(pgrep -P "$wrapper" -x tenvarix || true)")
      [[ -n ${relay_pids[0]} ]] && pin_cdr_thread "${relay_pids[0]}" "$dir/tenvarix.log"
      ;;
    kamailio_sl | kamailio_tm)
      local cfg=kamailio_stateless.cfg
      [[ $row == kamailio_tm ]] && cfg=kamailio_stateful.cfg
      sed -e "s|@MODULES@|$kamailio_modules|" -e "s|@DISPATCHER_LIST@|$work/dispatcher.list|" \
        "$here/kamailio_common.cfg" >"$dir/kamailio_common.cfg"
      cp "$here/$cfg" "$dir/kamailio.cfg"
      # Its worker children inherit the pinning of the main process.
      # shellcheck disable=SC2046
      (cd "$dir" && exec timeout --kill-after=2 "$limit" $(pinned "$relay_cpu") kamailio -f "$dir/kamailio.cfg" -DD -E \
        -x tlsf -X tlsf -m 64 -M 16 -P "$dir/kamailio.pid" -Y "$dir" -w "$dir" >kamailio.log 2>&1) &
      wrapper=$!
      pids+=("$wrapper")
      wait_for_port $relay_port || { log "kamailio did not start; see $dir/kamailio.log"; return 1; }
      sleep 0.3  # its children are forked after the socket is bound
      local main
      main=$(pgrep -P "$wrapper" -x kamailio || true)
      # shellcheck disable=SC2207
      relay_pids=("$main" $(pgrep -P "$main" || true))
      ;;
    forwarder)
      # shellcheck disable=SC2046
      timeout --kill-after=2 "$limit" $(pinned "$relay_cpu") "$build/bin/udp_forwarder" --listen 127.0.0.1:$relay_port \
        --targets "$work/targets.txt" --max-seconds "$limit" >"$dir/forwarder.log" 2>&1 &
      wrapper=$!
      pids+=("$wrapper")
      wait_for_port $relay_port || { log "udp_forwarder did not start; see $dir/forwarder.log"; return 1; }
      relay_pids=("$(pgrep -P "$wrapper" -x udp_forwarder || true)")
      ;;
    *) log "unknown row $row"; return 1 ;;
  esac
  [[ -n ${relay_pids[0]} ]] || { log "no $row process"; return 1; }
}

# Starts $farms gwfarm processes, each serving an equal share of the devices;
# sets farm_pids. For a Tenvarix row the farm reports its channels and sends
# its CDRs to the program (tenvarix_1rep: one report per call); the other
# relays take neither. $1 row, $2 directory, $3 seconds.
start_farms() {
  local row=$1 dir=$2 limit=$3 ini=$work/farm_sink.ini k first last wrapper extra=(--no-cdr)
  case $row in
    tenvarix | tenvarix_base) ini=$work/tenvarix.ini; extra=() ;;
    tenvarix_1rep) ini=$work/tenvarix.ini; extra=(--one-report-per-call) ;;
  esac
  farm_pids=()
  local share=$((devices / farms))
  for ((k = 0; k < farms; k++)); do
    first=$((k * share + 1))
    last=$(((k + 1) * share))
    ((k == farms - 1)) && last=$devices
    # shellcheck disable=SC2046
    timeout --kill-after=2 "$limit" $(pinned "${farm_cpus[k]:-}") "$build/bin/gwfarm" --ini "$ini" --serve "$first:$last" \
      "${extra[@]}" --idle-sample-ms 20 --control $((farm_control_base + k)) --max-seconds "$limit" >"$dir/farm_$k.log" 2>&1 &
    wrapper=$!
    pids+=("$wrapper")
    farm_wrappers+=("$wrapper")
  done
  for ((k = 0; k < farms; k++)); do
    wait_for_line "$dir/farm_$k.log" "channels, reporting" || { log "gwfarm $k did not start; see $dir/farm_$k.log"; return 1; }
  done
  local w
  for w in "${farm_wrappers[@]}"; do farm_pids+=("$(pgrep -P "$w" -x gwfarm || true)"); done
}

# A farm's counters ("polls=N" and the rest) from its control socket (a
# shell's /dev/udp reads a datagram one byte at a time, hence python).
farm_stats() {
  python3 -c 'import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(1)
s.sendto(b"stats", ("127.0.0.1", int(sys.argv[1])))
print(s.recv(2048).decode(errors="replace").strip())' "$((farm_control_base + $1))" 2>/dev/null || echo ""
}

# The number of channels that Tenvarix's /metrics shows idle ("" when the
# console does not answer).
tenvarix_idle_channels() {
  curl -s --max-time 1 "http://127.0.0.1:$console_port/metrics" 2>/dev/null |
    awk '$1 == "tenvarix_channels_by_state{state=\"idle\"}" { print $2 }'
}

# Before the first call to Tenvarix: its poller's first pass asks every
# channel once, 10 ms apart (about 11 s for 1024), and a channel it has not
# yet asked may be passed over. Waits (up to 60 s) until the farms have
# answered a poll for every channel and the program shows every channel
# idle, then until its receive queue is empty.
wait_for_poller_pass() {
  local n k polls idle total=$((devices * channels_per_device))
  for ((n = 0; n < 300; n++)); do
    polls=0
    for ((k = 0; k < farms; k++)); do
      polls=$((polls + $(farm_stats "$k" | grep -o 'polls=[0-9]*' | cut -d= -f2 | head -1 || echo 0)))
    done
    if ((polls >= total)); then
      idle=$(tenvarix_idle_channels)
      [[ $idle == "$total" ]] && break
    fi
    sleep 0.2
  done
  ((n < 300)) || log "the poller's first pass had not ended after 60 s (polls answered $polls, idle ${idle:-?})"
  wait_for_empty_queue || log "the relay still has datagrams queued after 10 s"
}

# The value of a column of sipp's last statistics line (-trace_stat CSV).
stat_column() {
  awk -F';' -v name="$2" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == name) col = i; next }
                          { last = $col } END { print (col && last != "" ? last : 0) }' "$1" 2>/dev/null || echo 0
}

# Places rate x seconds calls from `sipps` instances (the rate split evenly)
# and waits for all of them. $1 directory, $2 rate, $3 seconds.
run_pbx() {
  local dir=$1 rate=$2 seconds=$3 k host share calls wrappers=()
  for ((k = 1; k <= sipps; k++)); do
    host=127.0.3.$k
    share=$(awk -v r="$rate" -v n="$sipps" -v k="$k" 'BEGIN { printf "%.3f", r / n }')
    calls=$(awk -v s="$share" -v t="$seconds" 'BEGIN { printf "%d", s * t + 0.5 }')
    echo "$calls" >"$dir/sipp_$k.expected"
    # shellcheck disable=SC2046
    (cd "$dir" && timeout --kill-after=2 $((seconds + 12)) $(pinned "${sipp_cpus[(k - 1) % (${#sipp_cpus[@]} > 0 ? ${#sipp_cpus[@]} : 1)]:-}") \
      sipp -sf "$here/uac_short_call.xml" \
      127.0.0.1:$relay_port -i "$host" -p $pbx_port -mi "$host" -s 5551234 -r "$share" -rp 1000 \
      -m "$calls" -l $((calls + 1)) -timeout $((seconds + 5))s -nostdin -trace_stat \
      -stf "sipp_$k.csv" -fd 1 -buff_size $((4 * 1024 * 1024)) >"sipp_$k.log" 2>&1 || true
     times >"sipp_$k.times") &
    wrappers+=($!)
    pids+=($!)
  done
  for k in "${wrappers[@]}"; do wait "$k" 2>/dev/null || true; done
}

# CPU seconds of sipp instance k, from the `times` of the subshell that ran it.
sipp_cpu() {
  awk 'NR == 2 { split($1, u, "m"); split($2, s, "m"); sub("s", "", u[2]); sub("s", "", s[2])
                 printf "%.3f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$1" 2>/dev/null || echo 0
}

# One run; sets last_run (and appends it to runs.txt): key=value fields
#   expected ok failed retrans  sipp's counts over all instances
#   wall  seconds from the first call to the last sipp's end
#   cpu   the relay's CPU seconds in that window; us_call = cpu / ok (for
#         Tenvarix without its CDR thread: no other relay collects CDRs)
#   sip_us_call  Tenvarix's SIP thread alone, per call; cdr_us_call its CDR
#         thread (left out of cpu), per call
#   farm_done  calls the farm counts completed; cdr_lines  the CDR lines
#         Tenvarix wrote (the other relays: "-")
#   quiet_cpu_s  its CPU seconds per second with no calls (measured just before)
#   net_us_call  (cpu - quiet_cpu_s x wall) / ok: the calls' own cost
#   rss_kb  the relay's VmHWM (Pss summed over processes for kamailio)
#   farm_cpu sipp_cpu  the busiest farm and sipp process, % of one core
#   drops  datagrams the kernel dropped at a full receive queue during the calls, any socket
#   idle_min  the lowest share of idle channels any farm saw
#   complete  1 when every call placed succeeded by sipp's counts, the farm's
#         and (Tenvarix) the CDR lines
# $1 row, $2 rate, $3 seconds, $4 optional: "capture" for a packet capture,
# "syscalls" for a count of the relay's system calls during the calls
# (perf trace -s, in the kernel: the relay is not stopped at each call as
# under strace, which would make it find more datagrams waiting than it
# does). The count goes to $work/syscalls-<row>.txt.
run_once() {
  local row=$1 rate=$2 seconds=$3 capture=${4:-}
  local dir
  dir=$(mktemp -d "$work/$row-$rate-XXXX")
  local limit=$((seconds + 30))
  # A Tenvarix run first waits for the poller's first pass (up to 60 s) and
  # for its CDR lines: its processes must outlive both, or a slow start is
  # cut off and counts as a failed rate.
  [[ $row == tenvarix* ]] && limit=$((limit + 90))
  pids=()
  farm_wrappers=()
  sipps=$(((rate + sipp_rate_max - 1) / sipp_rate_max))
  ((sipps < 1)) && sipps=1
  if ! start_relay "$row" "$dir" "$limit" || ! start_farms "$row" "$dir" "$limit"; then
    stop_all
    last_run="row=$row rate=$rate seconds=$seconds complete=0 error=1"
    echo "$last_run" >>"$work/runs.txt"
    return 0
  fi
  sleep 1  # the farm's first reports: every channel idle
  wait_for_empty_queue || log "the relay still has datagrams queued after 10 s"
  local sip_tid="" cdr_tid=""
  if [[ $row == tenvarix* ]]; then
    wait_for_poller_pass
    sip_tid=$(thread_named "${relay_pids[0]}" sip)
    cdr_tid=$(thread_named "${relay_pids[0]}" cdr)
  fi
  local drops0 quiet0 quiet1
  drops0=$(namespace_drops)
  # The relay's own background work (timers, poller), to be told apart from
  # the cost of the calls at low rates.
  quiet0=$(cpu_of_all "${relay_pids[@]}")
  sleep "$quiet_seconds"
  quiet1=$(cpu_of_all "${relay_pids[@]}")
  local capture_pid=""
  if [[ -n $capture ]]; then
    timeout --kill-after=2 $((seconds + 10)) tcpdump -i lo -n -s 1500 -B 65536 -c "$capture_limit" \
      -w "$dir/capture.pcap" udp port $relay_port >"$dir/tcpdump.log" 2>&1 &
    capture_pid=$!
    pids+=("$capture_pid")
    sleep 0.5
  fi
  local trace_pid=""
  if [[ $capture == syscalls ]]; then
    # Tenvarix: its SIP thread alone, the call path (the CDR collector's
    # file appends would slow the traced program more than the count is
    # worth); the other relays: every process.
    local target=(-p "$(IFS=,; echo "${relay_pids[*]}")")
    [[ -n $sip_tid ]] && target=(-t "$sip_tid")
    timeout --kill-after=2 $((seconds + 20)) perf trace -s "${target[@]}" -o "$dir/syscalls.txt" >/dev/null 2>&1 &
    trace_pid=$!
    pids+=("$trace_pid")
    sleep 1
  fi
  local cpu0 farm0=() pid t0 t1 sip0=0 cdr0=0
  cpu0=$(cpu_of_all "${relay_pids[@]}")
  [[ -n $sip_tid ]] && sip0=$(cpu_of_thread "${relay_pids[0]}" "$sip_tid")
  [[ -n $cdr_tid ]] && cdr0=$(cpu_of_thread "${relay_pids[0]}" "$cdr_tid")
  for pid in "${farm_pids[@]}"; do farm0+=("$(cpu_of "$pid")"); done
  t0=$(date +%s.%N)
  run_pbx "$dir" "$rate" "$seconds"
  t1=$(date +%s.%N)
  local cpu1 rss wall farm_max=0 k sip1=0 cdr1=0
  cpu1=$(cpu_of_all "${relay_pids[@]}")
  [[ -n $sip_tid ]] && sip1=$(cpu_of_thread "${relay_pids[0]}" "$sip_tid")
  [[ -n $cdr_tid ]] && cdr1=$(cpu_of_thread "${relay_pids[0]}" "$cdr_tid")
  # The CDR collector is not part of the call path that the other relays
  # have; its thread's time is left out of the relay's.
  cpu1=$(awk -v c="$cpu1" -v a="$cdr0" -v b="$cdr1" 'BEGIN { printf "%.3f", c - (b - a) }')
  local drops
  drops=$(($(namespace_drops) - drops0))
  if [[ $row == kamailio_* ]]; then rss=$(pss_kb_all "${relay_pids[@]}"); else rss=$(status_kb "${relay_pids[0]}" VmHWM); fi
  wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  for ((k = 0; k < ${#farm_pids[@]}; k++)); do
    farm_max=$(awk -v m="$farm_max" -v a="${farm0[$k]}" -v b="$(cpu_of "${farm_pids[$k]}")" -v w="$wall" \
      'BEGIN { p = (b - a) / w * 100; printf "%.1f", (p > m ? p : m) }')
  done
  [[ -n $capture_pid ]] && kill -INT "$capture_pid" 2>/dev/null
  if [[ -n $trace_pid ]]; then
    kill -INT "$trace_pid" 2>/dev/null
    wait "$trace_pid" 2>/dev/null || true
  fi
  local cdr_lines=-
  if [[ $row == tenvarix* ]]; then
    cdr_lines=$(wait_for_cdr_lines "$dir" "$(cat "$dir"/sipp_*.expected | awk '{ n += $1 } END { print n + 0 }')")
  fi
  stop_all
  local farm_done
  farm_done=$(cat "$dir"/farm_*.log | grep -o ' completed=[0-9]*' | cut -d= -f2 | awk '{ n += $1 } END { print n + 0 }')
  local expected=0 ok=0 failed=0 retrans=0 sipp_max=0 idle_min=100
  for ((k = 1; k <= sipps; k++)); do
    expected=$((expected + $(cat "$dir/sipp_$k.expected")))
    ok=$((ok + $(stat_column "$dir/sipp_$k.csv" "SuccessfulCall(C)")))
    failed=$((failed + $(stat_column "$dir/sipp_$k.csv" "FailedCall(C)")))
    retrans=$((retrans + $(stat_column "$dir/sipp_$k.csv" "Retransmissions(C)")))
    sipp_max=$(awk -v m="$sipp_max" -v c="$(sipp_cpu "$dir/sipp_$k.times")" -v w="$wall" \
      'BEGIN { p = c / w * 100; printf "%.1f", (p > m ? p : m) }')
  done
  for ((k = 0; k < farms; k++)); do
    idle_min=$(awk -v m="$idle_min" '/idle share/ { for (i = 1; i <= NF; i++) if ($i ~ /^min=/) { v = substr($i, 5); sub("%", "", v) } }
                                     END { if (v != "" && v + 0 < m + 0) m = v; print m }' "$dir/farm_$k.log")
  done
  if [[ -n $capture ]]; then
    tcpdump -r "$dir/capture.pcap" -n -tt -A 2>/dev/null | awk -v relay=127.0.0.1.$relay_port -f "$here/hop_latency.awk" \
      >"$dir/hops.txt" || true
    cp "$dir/hops.txt" "$work/hops-$row.txt"
  fi
  if [[ -n $trace_pid ]]; then
    syscalls_per_call "$dir/syscalls.txt" "$ok" >"$work/syscalls-$row.txt"
  fi
  local complete=0
  [[ $ok -eq $expected && $failed -eq 0 && $farm_done -eq $expected && ($cdr_lines == - || $cdr_lines -eq $expected) ]] &&
    complete=1
  last_run="row=$row rate=$rate seconds=$seconds sipps=$sipps expected=$expected ok=$ok failed=$failed"
  last_run+=" retrans=$retrans wall=$wall cpu=$(awk -v a="$cpu0" -v b="$cpu1" 'BEGIN { printf "%.3f", b - a }')"
  last_run+=" us_call=$(awk -v a="$cpu0" -v b="$cpu1" -v n="$ok" 'BEGIN { if (n > 0) printf "%.1f", (b - a) * 1e6 / n; else print "-" }')"
  last_run+=" sip_us_call=$(awk -v a="$sip0" -v b="$sip1" -v n="$ok" -v t="$sip_tid" 'BEGIN { if (n > 0 && t != "") printf "%.1f", (b - a) * 1e6 / n; else print "-" }')"
  last_run+=" cdr_us_call=$(awk -v a="$cdr0" -v b="$cdr1" -v n="$ok" -v t="$cdr_tid" 'BEGIN { if (n > 0 && t != "") printf "%.1f", (b - a) * 1e6 / n; else print "-" }')"
  last_run+=" farm_done=$farm_done cdr_lines=$cdr_lines"
  last_run+=" quiet_cpu_s=$(awk -v a="$quiet0" -v b="$quiet1" -v q="$quiet_seconds" 'BEGIN { printf "%.4f", (b - a) / q }')"
  last_run+=" net_us_call=$(awk -v a="$cpu0" -v b="$cpu1" -v n="$ok" -v qa="$quiet0" -v qb="$quiet1" -v q="$quiet_seconds" -v w="$wall" \
    'BEGIN { if (n > 0) printf "%.1f", ((b - a) - (qb - qa) / q * w) * 1e6 / n; else print "-" }')"
  last_run+=" rss_kb=$rss drops=$drops farm_cpu=$farm_max sipp_cpu=$sipp_max idle_min=$idle_min complete=$complete"
  echo "$last_run" >>"$work/runs.txt"
  log "$last_run"
  [[ $keep -eq 1 ]] || rm -rf "$dir"
}

# The CDR lines Tenvarix has written in run directory $1, once they reach $2
# or 10 s have passed: the CDR steps of a call follow it one at a time.
wait_for_cdr_lines() {
  local n lines=0
  for ((n = 0; n < 200; n++)); do
    lines=$(cat "$1"/cdr/*.cdr 2>/dev/null | grep -c . || true)
    ((lines >= $2)) && break
    sleep 0.05
  done
  echo "${lines:-0}"
}

# perf trace's summary ($1) as system calls per completed call ($2): the
# total, then each call with its failures (EAGAIN and the like), over all
# threads and for the SIP thread alone, largest first.
syscalls_per_call() {
  awk -v calls="$2" '
    /^ .* \([0-9]+\), [0-9]+ events/ { thread = $1 }
    $1 ~ /^[a-z_0-9]+$/ && $2 ~ /^[0-9]+$/ && $3 ~ /^[0-9]+$/ {
      n[$1] += $2; e[$1] += $3; total += $2
      if (thread == "sip") { sn[$1] += $2; stotal += $2 }
    }
    END {
      if (calls <= 0) { print "no completed calls"; exit }
      printf "traced: %.2f system calls per call;", total / calls
      for (k in n) printf " %s %.2f (failed %.2f)", k, n[k] / calls, e[k] / calls
      printf "\nSIP thread: %.2f per call;", stotal / calls
      for (k in sn) printf " %s %.2f", k, sn[k] / calls
      printf "\n"
    }' "$1" 2>/dev/null || echo "no system call count"
}

# The value of a key=value field of a run line.
field() { tr ' ' '\n' <<<"$1" | awk -F= -v k="$2" '$1 == k { print $2 }'; }
