#!/bin/bash
# The main job's demo: installs what is missing, builds, and runs a Tenvarix
# with a simulated gateway farm (tools/gwfarm) and a sipp PBX placing calls,
# everything on loopback. Its files stay in demo-run/ (or $DEMO_DIR).
#
#   scripts/run.sh                 run until Ctrl-C or $DEMO_SECONDS (600) have
#                                  passed; either way everything it started ends
#   DEMO_RATE=5 scripts/run.sh     calls per second (default 2)
#   DEMO_JAIL=0 scripts/run.sh     no private network namespace, so that a
#                                  browser on this machine reaches the console
#   DEMO_BUILD=dir scripts/run.sh  the build folder (default build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
demo_dir=${DEMO_DIR:-$root/demo-run}
build=${DEMO_BUILD:-$root/build}
rate=${DEMO_RATE:-2}
seconds=${DEMO_SECONDS:-600}
sip_port=5060
cdr_port=5020
pbx_host=127.0.2.1

if [[ "${1:-}" != --inside ]]; then
  cd "$root"
  scripts/setup.sh
  # Only what the demo runs; the test command builds the rest.
  cmake -S . -B "$build" -G Ninja -DTENVARIX_WERROR=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target tenvarix gwfarm
  if [[ $(id -u) -eq 0 && "${DEMO_JAIL:-1}" != 0 ]]; then
    echo "run: starting inside a loopback-only network namespace"
    exec scripts/netjail.sh "$0" --inside
  fi
  echo "run: no private network namespace; every address below is on loopback"
  exec "$0" --inside
fi

# Every program below is a background job of this shell, so that `jobs`
# names each one (a pipeline's job would name only its last process); the
# Log view's tee is the one exception, and ends when tenvarix's output closes.
# A program that ignores SIGTERM is killed after the grace time, so that the
# waits below always end.
stop_grace_ticks=50  # of 0.2 s
tee_pid=""
stop_all() {
  trap - INT TERM EXIT
  local running tick
  running=$(jobs -rp)
  # shellcheck disable=SC2086 # one word per process id
  [[ -z $running ]] || kill $running 2>/dev/null || true
  for ((tick = 0; tick < stop_grace_ticks; tick++)); do
    [[ -n $(jobs -rp) ]] || break
    sleep 0.2
  done
  running=$(jobs -rp)
  # shellcheck disable=SC2086
  [[ -z $running ]] || kill -KILL $running 2>/dev/null || true
  wait || true
  [[ -z $tee_pid ]] || wait "$tee_pid" 2>/dev/null || true
  echo
  echo "run: stopped. Files are in $demo_dir:"
  echo "  tenvarix.ini, tenvarix.log (Log view), cdr/*.cdr and *.raw, log/ (channel states),"
  echo "  gwfarm.log (the farm's events and summary), sipp.log"
  [[ -f "$demo_dir/gwfarm.log" ]] && grep "^gwfarm: invites=" "$demo_dir/gwfarm.log" | tail -1 || true
}
trap 'stop_all; exit 130' INT
trap 'stop_all; exit 143' TERM
trap stop_all EXIT
# A sleep in the background, so that a signal's trap runs at once, not after it.
pause() {
  sleep "$1" &
  wait $!
}

mkdir -p "$demo_dir"
cd "$demo_dir"
cp "$build/bin/tenvarix" ./tenvarix
# 2 devices x 8 channels on 127.0.1.1 and 127.0.1.2; Tenvarix on 127.0.0.1.
"$build/bin/gwfarm" --write-ini tenvarix.ini --devices 2 --channels 8 --base 127.0.1.1 \
  --server 127.0.0.1:$sip_port --cdr-port $cdr_port
printf '\n[LogFile]\nevent=1\nsip=0\nStatistics=1\n' >> tenvarix.ini

echo "run: Tenvarix on 127.0.0.1:$sip_port, farm on 127.0.1.1-2, PBX (sipp) on $pbx_host, $rate calls/s"
if [[ "${DEMO_JAIL:-1}" != 0 && $(id -u) -eq 0 ]]; then
  echo "run: Log/Status/Set/Event views: the console at http://127.0.0.1:8080/ inside this namespace" \
       "(DEMO_JAIL=0 scripts/run.sh to open it in a browser on this machine)"
else
  echo "run: Log/Status/Set/Event views: open the console at http://127.0.0.1:8080/"
fi
echo "run: Ctrl-C stops everything"

# tee keeps the Log view's last lines through a Ctrl-C, which the terminal
# sends to it too: it ends when tenvarix closes its output.
exec {tenvarix_out}> >(trap '' INT; exec tee tenvarix.log)
tee_pid=$!
./tenvarix >&"$tenvarix_out" 2>&1 {tenvarix_out}>&- &
exec {tenvarix_out}>&-
pause 2  # the SIP server and the poller's first pass

"$build/bin/gwfarm" --ini tenvarix.ini --answer-ms 300 --ring-ms 100 \
  --busy 5 --max-seconds "$seconds" --verbose > gwfarm.log 2>&1 &
pause 1

sipp -sn uac 127.0.0.1:$sip_port -i $pbx_host -p 5070 -mp 16000 -s 5551234 \
  -r "$rate" -d 2000 -timeout "${seconds}s" -nostdin -trace_err \
  > sipp.log 2>&1 &

# Every few seconds: where the channels stand and how many CDR lines exist.
end=$((SECONDS + seconds))
while ((SECONDS < end)); do
  pause $((end - SECONDS < 5 ? end - SECONDS : 5))
  # The latest state of each channel, in channel order.
  states=$(grep -o 'CH-[0-9]* [a-z]*/[01]' gwfarm.log | tac | awk '!seen[$1]++' | sort -V | tr '\n' ' ' || true)
  cdr_lines=$(cat cdr/*.cdr 2>/dev/null | wc -l || true)  # no file before the first call ends
  echo "run: channels: ${states:-none yet}| CDR lines: $cdr_lines"
done
