#!/bin/bash
# Builds the fuzz tree (build-fuzz/: clang, libFuzzer, ASan+UBSan) and runs
# each fuzz target over its seeds for a bounded time or number of runs, at
# nice 19, inside the loopback-only namespace.
#
#   fuzz/run.sh [--seconds S] [--runs N] [--jobs J] [target...]
#
# --seconds S  time per target (default 60); --runs N  inputs per target
#              instead (whichever ends first when both are given)
# --jobs J     targets run at once (default 1, at most 6: the machine is shared)
# target...    names as in fuzz/CMakeLists.txt (default: all)
#
# The corpus grows in a scratch directory outside the source tree
# (TENVARIX_FUZZ_WORK, default /tmp/tenvarix-fuzz/<target>/corpus), where the
# seeds and, for the SIP targets, the RFC 4475 torture messages (read in place)
# are its starting points. Crash, leak, OOM and timeout inputs land in
# <work>/<target>/findings/. Prints one line per target; exits 1 when any
# target has a finding, 2 on a usage or build error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
all_targets=(sip_dispatch_fuzz sip_message_fuzz ini_text_fuzz device_datagram_fuzz stun_parse_fuzz
             cdr_datagram_fuzz sntp_reply_fuzz console_request_fuzz)
seconds=60
runs=""
jobs=1
targets=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[[ ${#targets[@]} -gt 0 ]] || targets=("${all_targets[@]}")
[[ $seconds =~ ^[0-9]+$ && $jobs =~ ^[0-9]+$ && ( -z $runs || $runs =~ ^[0-9]+$ ) ]] ||
  { echo "--seconds, --runs and --jobs take whole numbers" >&2; exit 2; }
(( jobs >= 1 )) || jobs=1
(( jobs <= 6 )) || jobs=6
for t in "${targets[@]}"; do
  [[ " ${all_targets[*]} " == *" $t "* ]] || { echo "unknown target $t" >&2; exit 2; }
done

# Largest input per target: one SIP datagram (2048) and a little, a few
# datagrams for the exchanges, one SNTP packet and some, a settings file of
# 2 KB (longer texts only slow the search: the reader works line by line),
# a few console requests with their heads and bodies.
max_len() {
  case "$1" in
    sip_dispatch_fuzz|cdr_datagram_fuzz|console_request_fuzz) echo 4200 ;;
    sntp_reply_fuzz) echo 128 ;;
    ini_text_fuzz) echo 2048 ;;
    *) echo 2100 ;;
  esac
}

cc=$(command -v clang-14 || command -v clang)
cxx=$(command -v clang++-14 || command -v clang++)
build="$root/build-fuzz"
if [[ ! -f $build/CMakeCache.txt ]]; then
  CC=$cc CXX=$cxx nice -n 19 cmake -S "$root" -B "$build" -G Ninja -DTENVARIX_FUZZ=ON -DTENVARIX_WERROR=ON \
    -DTENVARIX_BUILD_TESTS=OFF -DTENVARIX_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null ||
    { echo "configure of $build failed" >&2; exit 2; }
fi
nice -n 19 cmake --build "$build" -j8 --target "${targets[@]}" >"$build/fuzz-build.log" 2>&1 ||
  { cat "$build/fuzz-build.log" >&2; echo "build failed" >&2; exit 2; }

work=${TENVARIX_FUZZ_WORK:-/tmp/tenvarix-fuzz}
torture=""
[[ ! -d $root/../shared/data/sip-torture ]] || torture=$(cd "$root/../shared/data/sip-torture" && pwd)

# One target: its log, then one summary line in <work>/<target>/summary.
run_target() {
  local t=$1 dir="$work/$1"
  mkdir -p "$dir/corpus" "$dir/findings"
  # A run counts only its own findings; the last run's stay one run longer.
  rm -rf "$dir/findings.previous"
  mv "$dir/findings" "$dir/findings.previous"
  mkdir -p "$dir/findings"
  local inputs=("$dir/corpus" "$root/fuzz/seeds/$t")
  if [[ -n $torture && ( $t == sip_message_fuzz || $t == sip_dispatch_fuzz ) ]]; then inputs+=("$torture"); fi
  local limits=(-max_total_time="$seconds")
  [[ -z $runs ]] || limits+=(-runs="$runs")
  local start end status=0
  start=$(date +%s.%N)
  # -close_fd_mask=1: the event log prints every line to standard output.
  # The leak check after an input that allocated more than it freed would
  # scan the whole heap for most inputs (the views keep their texts) and
  # halve the speed, so the search runs without it and every input of the
  # corpus it leaves is then replayed once with it.
  local common=(-timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 -artifact_prefix="$dir/findings/")
  (cd "$dir" && nice -n 19 "$root/scripts/netjail.sh" "$build/bin/$t" "${limits[@]}" -max_len="$(max_len "$t")" \
     -detect_leaks=0 -print_final_stats=1 "${common[@]}" "${inputs[@]}") >"$dir/log" 2>&1 || status=$?
  if [[ $status -eq 0 ]]; then
    (cd "$dir" && nice -n 19 "$root/scripts/netjail.sh" "$build/bin/$t" -runs=0 -detect_leaks=1 "${common[@]}" \
       "${inputs[@]}") >"$dir/leak-replay.log" 2>&1 || status=$?
  fi
  end=$(date +%s.%N)
  local execs rate new cov corpus findings
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log" | tail -1)
  new=$(sed -n 's/^stat::new_units_added: *//p' "$dir/log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+' "$dir/log" | tail -1 | cut -d' ' -f2)
  corpus=$(find "$dir/corpus" -type f | wc -l)
  findings=$(find "$dir/findings" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'oom-*' -o -name 'timeout-*' \) | wc -l)
  if [[ $status -ne 0 && $findings -eq 0 ]]; then findings=1; fi  # a report without an input file
  printf '%-22s execs %10s  exec/s %7s  time %6.1fs  new %5s  cov %5s  corpus %6s  findings %s\n' \
    "$t" "${execs:-0}" "${rate:-0}" "$(echo "$end - $start" | bc)" "${new:-0}" "${cov:-0}" "$corpus" "$findings" \
    >"$dir/summary"
}

pids=()
for t in "${targets[@]}"; do
  while [[ $(jobs -rp | wc -l) -ge $jobs ]]; do wait -n || true; done
  run_target "$t" &
  pids+=($!)
done
wait
failed=0
for t in "${targets[@]}"; do
  cat "$work/$t/summary"
  if ! grep -q 'findings 0$' "$work/$t/summary"; then
    failed=1
    find "$work/$t/findings" -type f | sed 's/^/  finding: /'
    echo "  log: $work/$t/log"
  fi
done
exit $failed
