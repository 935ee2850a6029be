#!/bin/bash
# The long soak: the real program, a farm of 8 devices x 8 channels (gwfarm)
# and sipp as the PBX at a steady call rate for a bounded time, all on
# loopback inside a private network namespace. It runs the suite's soak test
# (tests/e2e/gwfarm_sipp_soak/soak_e2e_test.cc) with a length and rate of its own, so the long
# run checks exactly what the short one in ctest checks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  cat <<'USAGE'
usage: scripts/soak.sh [--minutes M] [--rate R] [--build DIR] [--keep] [--features]

  --minutes M   length of the steady run, 1..120 (default 30)
  --rate R      calls per second, 1..80 (default 20); each call holds its
                channel about 0.6 s and sipp keeps at most 48 calls at
                once, so that no call meets the all-busy answer
  --build DIR   build folder with bin/tenvarix, bin/gwfarm and
                bin/soak_e2e_test (default build)
  --keep        keep the run folder (/tmp/tenvarix-e2e-*: INI, logs, CDR
                files, sipp's statistics)
  --features    every optional feature on instead (failover with
                NoAnswerMs, groups, the allow-list, SIM limits, FailLimit,
                HEP, the CDR export into PostgreSQL, Contact replaced, a
                reload a minute) on 16 devices x 8 channels, one channel
                failing every call and one never answering; rate 1..120
                (default 100), at most 100 calls at once. It runs
                tests/e2e/gwfarm_sipp_features/features_soak_e2e_test.cc and prints

  soak-features: seconds=... rate=... calls=... successful=... failed=...
        quarantined=... false_quarantines=... moves=... reloads=...
        reload_lines=... cdr_lines=... cdr_rows=... hep_packets=...
        farm_invites=... farm_failed=... farm_cancelled=...

                passing when no call failed, only the two faulty channels
                were quarantined and every CDR line is a row.

After a warm-up of one call per channel it places M x 60 x R calls and
checks: sipp counts 0 failed calls; the CDR files hold exactly one line per
call, on the channel that carried it, and the raw files four lines per call;
the farm's CDR reports are all acknowledged; the open descriptors of the
program are as many at the end as after the warm-up; its resident size
grows by at most 4 MiB. It prints one line of figures:

  soak: seconds=... rate=... calls=... successful=... failed=... cdr_lines=...
        raw_lines=... rss_start_kib=... rss_end_kib=... rss_peak_kib=...
        fds_start=... fds_end=...

It runs at nice 10 and stops by itself: sipp ends after its calls (or the
run's length plus a minute), gwfarm after the length plus three minutes, the
whole run under a hard limit of the length plus ten minutes. Exit status 0
when every check passed.
USAGE
}

minutes=30
rate=
build=$root/build
keep=0
inside=0
features=0
while [[ $# -gt 0 ]]; do
  case $1 in
    --minutes) minutes=${2:-}; shift 2 ;;
    --rate) rate=${2:-}; shift 2 ;;
    --build) build=${2:-}; shift 2 ;;
    --keep) keep=1; shift ;;
    --features) features=1; shift ;;
    --inside) inside=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
[[ $minutes =~ ^[0-9]+$ && $minutes -ge 1 && $minutes -le 120 ]] || { echo "soak: --minutes 1..120" >&2; exit 2; }
if [[ $features -eq 1 ]]; then
  max_rate=120 suite=features_soak_e2e_test filter='SoakAllFeatures.*'
else
  max_rate=80 suite=soak_e2e_test filter='Soak.*'
fi
[[ -n $rate ]] || { [[ $features -eq 1 ]] && rate=100 || rate=20; }
[[ $rate =~ ^[0-9]+$ && $rate -ge 1 && $rate -le $max_rate ]] || { echo "soak: --rate 1..$max_rate" >&2; exit 2; }
[[ $build = /* ]] || build=$root/$build
for program in tenvarix gwfarm $suite; do
  [[ -x $build/bin/$program ]] || { echo "soak: $build/bin/$program not built" >&2; exit 2; }
done
command -v sipp >/dev/null || { echo "soak: sipp not installed" >&2; exit 2; }

if [[ $inside -eq 0 ]]; then
  args=(--minutes "$minutes" --rate "$rate" --build "$build" --inside)
  [[ $keep -eq 1 ]] && args+=(--keep)
  [[ $features -eq 1 ]] && args+=(--features)
  exec timeout --kill-after=10 $((minutes * 60 + 600)) nice -n 10 "$root/scripts/netjail.sh" "$0" "${args[@]}"
fi

# Only the loopback interface may exist here, or nothing runs.
if awk 'NR > 2 { sub(":", "", $1); if ($1 != "lo") found = 1 } END { exit !found }' /proc/net/dev; then
  echo "soak: not inside a loopback-only network namespace; refusing to start" >&2
  exit 3
fi

export TENVARIX_SOAK_SECONDS=$((minutes * 60))
export TENVARIX_SOAK_RATE=$rate
[[ $keep -eq 1 ]] && export TENVARIX_KEEP_E2E=1
if [[ $features -eq 1 ]]; then
  export TENVARIX_SOAK_FEATURES=1
  echo "soak: $minutes min at $rate calls/s, every feature on, 16 devices x 8 channels on 127.0.1.1 .. 127.0.1.16"
else
  echo "soak: $minutes min at $rate calls/s, 8 devices x 8 channels on 127.0.1.1 .. 127.0.1.8"
fi
exec "$build/bin/$suite" --gtest_filter="$filter"
