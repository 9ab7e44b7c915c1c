#!/usr/bin/env bash
# Installs the Debian packages TAVRIN needs, only those that are missing.
# Usage: scripts/deps.sh build|test|bench
set -euo pipefail

# ccache: the build keeps a compiler cache outside the clone, so a clean clone rebuilds
# from it; lld links faster than the default linker (CMakeLists.txt).
build_pkgs=(cmake g++ make ccache lld pkg-config libgtest-dev libgmock-dev libasio-dev libpam0g-dev
            unixodbc unixodbc-dev libsqliteodbc qt6-base-dev fonts-dejavu-core)
test_pkgs=(odbc-postgresql postgresql swaks dnsmasq-base bind9-dnsutils python3 python3-aiosmtpd
           python3-dnslib curl iproute2 clang libclang-rt-dev fetchmail dovecot-imapd dovecot-pop3d isync
           chromium poppler-utils libfaketime netcat-openbsd)

# The benchmarks' peers (Postfix, Dovecot, PostgreSQL) and what they count with.
bench_pkgs=(dovecot-imapd dovecot-pop3d postfix postgresql odbc-postgresql strace)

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

# The peers the tests install (Dovecot, PostgreSQL) come as system services.
# The tests start private instances of their own; a system instance would
# only hold ports 110, 143 and 5432 (and TAVRIN's run command would then fail
# for POP3 and IMAP4). So nothing is started during the install (a
# policy-rc.d that refuses every start, unless the machine has its own), and
# a unit the install enabled is disabled and stopped again.
units=(dovecot.service postgresql.service postfix.service)
have_systemctl=""
command -v systemctl >/dev/null 2>&1 && have_systemctl=yes
was_enabled=()
if [ -n "$have_systemctl" ]; then
  for u in "${units[@]}"; do
    # A unit the machine enabled or ran before is the machine's business.
    if systemctl is-enabled --quiet "$u" 2>/dev/null || systemctl is-active --quiet "$u" 2>/dev/null; then
      was_enabled+=("$u")
    fi
  done
fi
policy=/usr/sbin/policy-rc.d
own_policy=""
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# Written by TAVRIN scripts/deps.sh for the time of an install.\nexit 101\n' |
    $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  own_policy=yes
fi
restore() {
  if [ -n "$own_policy" ]; then $SUDO rm -f "$policy"; fi
}
trap restore EXIT

$SUDO apt-get update -qq
# Postfix asks what kind of mail system this is: none (the benchmarks write their own).
echo "postfix postfix/main_mailer_type select No configuration" | $SUDO debconf-set-selections
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

if [ -n "$have_systemctl" ]; then
  for u in "${units[@]}"; do
    case " ${was_enabled[*]} " in *" $u "*) continue ;; esac
    if systemctl is-enabled --quiet "$u" 2>/dev/null; then
      echo "Disabling $u (enabled by the install; the tests run their own instances)"
      $SUDO systemctl disable --quiet "$u" 2>/dev/null || true
    fi
    # Stopped where systemd runs, should a start have got through.
    if [ -d /run/systemd/system ] && systemctl is-active --quiet "$u" 2>/dev/null; then
      $SUDO systemctl stop "$u" 2>/dev/null || true
    fi
  done
fi
