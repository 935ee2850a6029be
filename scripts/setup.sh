#!/bin/bash
# Installs what a fresh Debian 12 machine lacks to build, test and run
# Tenvarix. Idempotent: only missing packages are installed.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libsystemd-dev libcpp-httplib-dev nlohmann-json3-dev
  sip-tester chrony libjstun-java default-jre-headless
  iproute2 util-linux
  clang-14 libclang-rt-14-dev   # the fuzz targets (libFuzzer, ASan, UBSan)
  # tests/interop: real SIP stacks against Tenvarix, watched on the wire
  baresip linphone-cli kamailio tcpdump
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
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# Kamailio's package may start its daemon (its packaged configuration
# listens on every interface); the tests run their own, on loopback.
if command -v systemctl >/dev/null && systemctl list-unit-files kamailio.service >/dev/null 2>&1; then
  systemctl disable --now kamailio.service >/dev/null 2>&1 || true
fi
if [[ -x /etc/init.d/kamailio ]]; then
  /etc/init.d/kamailio stop >/dev/null 2>&1 || true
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
