#!/bin/bash
# Installs what a fresh Debian 12 machine lacks to build, test and run
# Tenvarix. Idempotent: only missing packages are installed.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libsystemd-dev libcpp-httplib-dev nlohmann-json3-dev
  sip-tester chrony libjstun-java default-jre-headless
  coturn sngrep   # an RFC 5389 STUN client (turnutils_stunclient) and a HEP collector
  iproute2 util-linux
  clang-14 libclang-rt-14-dev   # the fuzz targets (libFuzzer, ASan, UBSan)
)
if [[ "${TENVARIX_BROWSER_TESTS:-1}" == 1 ]]; then
  # fonts-liberation: Arial's metrics, so the page lays out as it would there
  packages+=(chromium nodejs npm fonts-liberation)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# A machine that already has node/npm from elsewhere needs no Debian copy.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq || true
  # No package's daemon may start during the install (coturn's TURN server
  # would take 3478 on every address): a policy that refuses every start,
  # unless the machine has a policy of its own.
  policy=/usr/sbin/policy-rc.d
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
    "${sudo_cmd[@]}" chmod 755 "$policy"
    trap '"${sudo_cmd[@]}" rm -f "$policy"' EXIT
  fi
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# Only coturn's client is used: its server stays stopped and disabled.
if dpkg-query -W -f='${Status}' coturn 2>/dev/null | grep -q "install ok installed" && command -v systemctl >/dev/null; then
  systemctl disable --now coturn >/dev/null 2>&1 || true
fi
# chrony's package starts its daemon; the tests run their own chronyd.
if command -v systemctl >/dev/null && systemctl is-active --quiet chrony 2>/dev/null; then
  systemctl stop chrony 2>/dev/null || true
fi
# The browser tests' driver (playwright-core, as locked in its package-lock.json).
if command -v node >/dev/null && command -v npm >/dev/null; then
  npm ci --prefix "$(dirname "$0")/../tests/console/browser" --no-audit --no-fund --silent || true
fi
exit 0
