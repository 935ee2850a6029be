# Sourced by the bench scripts: the checks each makes before it starts
# anything. $1 of each is the script's name for its messages.

# Exits 2 unless every named program is built in <build>/bin.
bench_require_programs() {
  local name=$1 build=$2 program
  shift 2
  for program in "$@"; do
    [[ -x $build/bin/$program ]] || { echo "$name: $build/bin/$program not built" >&2; exit 2; }
  done
}

# Exits 3 where any interface other than loopback exists: nothing a bench
# starts may reach another host.
bench_require_loopback_only() {
  if awk 'NR > 2 { sub(":", "", $1); if ($1 != "lo") found = 1 } END { exit !found }' /proc/net/dev; then
    echo "$1: not inside a loopback-only network namespace; refusing to start" >&2
    exit 3
  fi
}
