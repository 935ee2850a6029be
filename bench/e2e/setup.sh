#!/bin/bash
# Installs what only the end-to-end benchmarks need, beside scripts/setup.sh:
# Kamailio (the general SIP dispatcher the call-rate table compares against)
# and tcpdump (the bounded capture on loopback the hop latencies come from).
# Idempotent. Kamailio must never stay running as a system service: its
# packaged configuration listens on every interface, and a daemon left
# behind would also skew every CPU figure of the benchmark.
set -euo pipefail

packages=(kamailio tcpdump sip-tester)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
if ((${#missing[@]})); then
  echo "bench setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # policy-rc.d exit 101: the package's maintainer scripts may not start the
  # daemon while it is installed.
  policy=/usr/sbin/policy-rc.d
  made_policy=0
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
    "${sudo_cmd[@]}" chmod 755 "$policy"
    made_policy=1
  fi
  "${sudo_cmd[@]}" apt-get update -qq || true
  rc=0
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" || rc=$?
  [[ $made_policy -eq 1 ]] && "${sudo_cmd[@]}" rm -f "$policy"
  [[ $rc -eq 0 ]] || exit $rc
fi

# Stop and disable the packaged service wherever an init system knows it.
if command -v systemctl >/dev/null && systemctl list-unit-files kamailio.service >/dev/null 2>&1; then
  "${sudo_cmd[@]}" systemctl disable --now kamailio.service >/dev/null 2>&1 || true
fi
if [[ -x /etc/init.d/kamailio ]]; then
  "${sudo_cmd[@]}" /etc/init.d/kamailio stop >/dev/null 2>&1 || true
fi
# Kamailio's daemon runs as its own user; a process of that user means a
# service is still up, whoever started it.
if pgrep -u kamailio -x kamailio >/dev/null 2>&1; then
  echo "bench setup: a kamailio service is still running (user kamailio); stop it before benchmarking" >&2
  exit 1
fi
kamailio -v | head -1
echo "bench setup: ready"
