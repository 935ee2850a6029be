#!/bin/bash
# Installs what a fresh Debian 12 machine lacks to build, test and run
# Tenvarix. Idempotent: only missing packages are installed.
#
# The tests run chronyd only as a client program of their own. Installing
# Debian's chrony would replace the machine's time service (it conflicts with
# systemd-timesyncd) and start a daemon, so the package is only unpacked into
# .cache/chrony/ of the checkout, and only the libraries it links are
# installed: no service of the machine is installed, stopped or started here.
# coturn's package would bring its TURN server; the tests use only its RFC
# 5389 client, unpacked the same way into .cache/coturn/. Kamailio, the SIP
# proxy of tests/e2e/real_stacks, is a daemon package too and is unpacked the same
# way into .cache/kamailio/ (it links nothing but libc). Prometheus (its
# server and promtool, for the metrics and alert-rule checks) is a daemon
# package as well and is unpacked into .cache/prometheus/. PostgreSQL's
# server package creates a cluster and, on a machine with systemd, starts it;
# the tests start clusters of their own in temporary folders, so the server
# is unpacked into .cache/postgresql/ and only the libraries that postgres,
# initdb and pg_ctl link are installed (its JIT, the one part that would need
# LLVM, stays off in the tests' clusters).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
chrony_dir=$root/.cache/chrony
coturn_dir=$root/.cache/coturn
kamailio_dir=$root/.cache/kamailio
prometheus_dir=$root/.cache/prometheus
postgresql_dir=$root/.cache/postgresql

packages=(
  g++ cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libsystemd-dev libcpp-httplib-dev nlohmann-json3-dev
  sip-tester libjstun-java default-jre-headless
  libcap2 libedit2 libgnutls30 libnettle8 libseccomp2  # what chronyd and chronyc link
  ntpsec-ntpdig   # a second NTP client for the SNTP tests: a program, no service
  libevent-core-2.1-7 libevent-extra-2.1-7 libssl3  # what coturn's turnutils_stunclient links
  sngrep   # a HEP collector for the capture tests: a program, no service
  iproute2 util-linux
  libpq-dev   # the CDR export's client library
  libzstd1 liblz4-1 libxml2 libpam0g libgssapi-krb5-2 zlib1g libldap-2.5-0 libicu72 libsystemd0 libpq5 tzdata  # what PostgreSQL's server links and reads
  dpkg-dev shellcheck   # the Debian package: cpack's dependency list, its scripts' check
  python3-prometheus-client   # a real parser of the /metrics page in its tests
  clang-14 libclang-rt-14-dev   # the fuzz targets (libFuzzer, ASan, UBSan)
  clang-format-14 clang-tidy-14   # the formatter and the linter that CI runs
  baresip linphone-cli tcpdump  # tests/e2e/real_stacks: real SIP stacks, watched on the wire
  sipsak   # an OPTIONS and BYE sender for the trunk-probe answers: a program, no service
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
# apt-get download needs no root and installs nothing; dpkg -x runs none of
# the package's scripts. unpack PACKAGE DIR PROGRAM WHAT-SKIPS
unpack() {
  local package=$1 dir=$2 program=$3 skipped=$4
  [[ -x $dir/$program ]] && return 0
  local scratch
  scratch=$(mktemp -d)
  if (cd "$scratch" && apt-get download -qq "$package") &&
     dpkg -x "$scratch"/"${package}"_*.deb "$scratch/root"; then
    rm -rf "$dir"
    mkdir -p "$(dirname "$dir")"
    mv "$scratch/root" "$dir"
    echo "setup: $package unpacked into $dir"
  else
    echo "setup: could not download $package; $skipped will be skipped" >&2
  fi
  rm -rf "$scratch"
}
unpack chrony "$chrony_dir" usr/sbin/chronyd "the test with a real SNTP client"
unpack coturn "$coturn_dir" usr/bin/turnutils_stunclient "the test with a real RFC 5389 client"
unpack kamailio "$kamailio_dir" usr/sbin/kamailio "the interop tests behind a proxy"
unpack prometheus "$prometheus_dir" usr/bin/promtool "the checks with a real Prometheus"
unpack postgresql-15 "$postgresql_dir" usr/lib/postgresql/15/bin/postgres "the tests against a real PostgreSQL"
# The browser tests' driver (playwright-core, as locked in its package-lock.json).
if command -v node >/dev/null && command -v npm >/dev/null; then
  npm ci --prefix "$root/tests/console/browser" --no-audit --no-fund --silent || true
fi
exit 0
