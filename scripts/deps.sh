#!/usr/bin/env bash
# Installs the Debian packages TAVRIN needs, only those that are missing.
# Usage: scripts/deps.sh build|test|bench
set -euo pipefail

build_pkgs=(cmake g++ make pkg-config libgtest-dev libgmock-dev libasio-dev libpam0g-dev
            unixodbc unixodbc-dev libsqliteodbc qt6-base-dev fonts-dejavu-core)
test_pkgs=(odbc-postgresql postgresql swaks dnsmasq-base bind9-dnsutils python3 python3-aiosmtpd
           python3-dnslib curl iproute2 clang libclang-rt-dev fetchmail dovecot-imapd dovecot-pop3d isync
           chromium poppler-utils)

bench_pkgs=(dovecot-imapd)

want=("${build_pkgs[@]}")
if [ "${1:-build}" = test ]; then want+=("${test_pkgs[@]}"); fi
if [ "${1:-build}" = bench ]; then want+=("${bench_pkgs[@]}"); fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
