#!/bin/bash
# Runs a command inside the loopback-only network namespace when the machine
# provides one (../shared/tools/netjail beside the checkout); otherwise runs
# it directly. The tests configure only loopback addresses either way.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jail="$root/../shared/tools/netjail"
if [[ -x "$jail" ]]; then exec "$jail" "$@"; fi
if [[ $(id -u) -eq 0 ]] && command -v unshare >/dev/null; then
  exec unshare --net -- bash -c 'ip link set lo up || exit 97; exec "$@"' netjail "$@"
fi
exec "$@"
