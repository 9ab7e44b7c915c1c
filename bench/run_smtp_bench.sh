#!/usr/bin/env bash
# SMTP throughput of tvrsmtp side by side with a private Postfix on the same
# machine: 1,000 mailboxes on each, 5 KB messages round-robin, the clock
# stopped when the last mailbox file exists (Postfix delivers to Maildirs
# with its own fsyncs). Both log at their defaults. Modes: a connection per
# message and reused connections, each with 1 and 20 sessions; the runs of
# the two servers alternate, each with the machine's load beside it, and the
# medians and ratios close the output.
# Then tvrsmtp's system calls per message (strace) and its resident memory
# with 1,000 idle connections.
#   bench/run_smtp_bench.sh [build dir] [rounds]   (default: build, 5)
# SMTP_BENCH_SESSIONS (e.g. "20 100") runs other numbers of sessions.
# Build with -DCMAKE_BUILD_TYPE=Release for figures worth comparing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
rounds=${2:-5}
bin=$build/bin
load=$bin/tvrbench_smtp
work=$(mktemp -d /tmp/tavrin-bench-XXXXXX)
chmod 755 "$work"
home=$work/tavrin
pf=$work/postfix

if ! command -v postfix >/dev/null; then
  echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends postfix >/dev/null
fi

pid=""
cleanup() {
  [ -n "$pid" ] && { kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  if [ -f "$pf/spool/pid/master.pid" ]; then
    kill -TERM "$(tr -d ' ' <"$pf/spool/pid/master.pid")" 2>/dev/null || true
    sleep 1
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# --- tvrsmtp ---------------------------------------------------------------
mkdir -p "$home"
export TAVRIN_HOME=$home TAVRIN_BIN=$bin
users=()
for i in $(seq 1 1000); do users+=(-user "$(printf 'user%04d' "$i")"); done
"$bin/tvrinit" -port 0 -hostname mail.test -password bench-only "${users[@]}" >/dev/null
# The idle run below holds 1,000 connections from one address: more than a
# client is allowed by default.
printf '"MaxClientConnections"=dword:%08x\n' 2000 \
  >>"$home/registry/HKEY_LOCAL_MACHINE/System/CurrentControlSet/Services/TavrinControl/Parameters/key.reg"
ulimit -n 4096 2>/dev/null || true
"$bin/tvrsmtp" -noservice >"$home/console.txt" 2>&1 &
pid=$!
port=""
for _ in $(seq 1 1200); do
  if [ -s "$home/run/TavrinSmtp.port" ]; then port=$(cat "$home/run/TavrinSmtp.port"); break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { echo "tvrsmtp did not start:" >&2; cat "$home/console.txt" >&2; exit 1; }
until (exec 3<>"/dev/tcp/127.0.0.1/$port" && head -c 4 <&3 | grep -q 220); do
  kill -0 "$pid" 2>/dev/null || { cat "$home/console.txt" >&2; exit 1; }
  sleep 0.1
done

# --- Postfix ---------------------------------------------------------------
mkdir -p "$pf/etc" "$pf/spool" "$pf/data" "$pf/maildirs/mail.test"
chown nobody:nogroup "$pf/maildirs" "$pf/maildirs/mail.test"
chown postfix:postfix "$pf/data"
for i in $(seq 1 1000); do
  u=$(printf 'user%04d' "$i")
  echo "$u@mail.test mail.test/$u/"
done >"$pf/etc/vmailbox"
pfport=""
for try in 1 2 3 4 5; do
  candidate=$((20000 + RANDOM % 20000))
  cat >"$pf/etc/main.cf" <<EOF
compatibility_level = 3.6
queue_directory = $pf/spool
data_directory = $pf/data
mail_owner = postfix
setgid_group = postdrop
myhostname = mx.postfix.test
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mydestination =
mynetworks = 127.0.0.0/8
alias_maps =
alias_database =
virtual_mailbox_domains = mail.test
virtual_mailbox_base = $pf/maildirs
virtual_mailbox_maps = texthash:$pf/etc/vmailbox
virtual_uid_maps = static:65534
virtual_gid_maps = static:65534
smtp_dns_support_level = disabled
smtpd_tls_security_level = none
smtp_tls_security_level = none
maillog_file = $pf/maillog
maillog_file_prefixes = $pf
biff = no
EOF
  # chroot off everywhere, smtpd on the chosen loopback port.
  awk -v port="$candidate" '
    /^smtp[ \t]+inet/ { print "127.0.0.1:" port " inet n - n - - smtpd"; next }
    /^[a-z0-9.:-]+[ \t]+(unix|inet|fifo|pass|unix-dgram)[ \t]/ && NF >= 8 { $5 = "n" }
    { print }' /etc/postfix/master.cf >"$pf/etc/master.cf"
  script -qc "postfix -c $pf/etc start" /dev/null >"$pf/start.txt" 2>&1 || true
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$candidate" && head -c 4 <&3 | grep -q 220) 2>/dev/null && { pfport=$candidate; break; }
    sleep 0.1
  done
  [ -n "$pfport" ] && break
  script -qc "postfix -c $pf/etc stop" /dev/null >/dev/null 2>&1 || true
done
[ -n "$pfport" ] || { echo "Postfix did not start:" >&2; cat "$pf/start.txt" >&2; exit 1; }

# --- runs --------------------------------------------------------------------
results=$work/results.txt
: >"$results"
run() {  # server mode sessions messages
  local server=$1 mode=$2 sessions=$3 messages=$4 out
  local p=$port store=tavrin:$home
  if [ "$server" = postfix ]; then p=$pfport; store=maildir:$pf/maildirs/mail.test; fi
  out=$("$load" send --port "$p" --store "$store" --connections "$sessions" --messages "$messages" \
    --per-connection "$([ "$mode" = per-connection ] && echo 1 || echo 0)")
  echo "$server $mode: $out (load $(cut -d' ' -f1 /proc/loadavg))"
  echo "$server $mode $sessions $(echo "$out" | sed -n 's/.*: \([0-9]*\) messages\/s$/\1/p')" >>"$results"
}
for r in $(seq 1 "$rounds"); do
  for mode in per-connection reused; do
    for sessions in ${SMTP_BENCH_SESSIONS:-1 20}; do
      messages=$([ "$sessions" = 1 ] && echo 1000 || echo 4000)
      # Alternate which server goes first.
      if [ $((r % 2)) = 1 ]; then order="tavrin postfix"; else order="postfix tavrin"; fi
      for server in $order; do run "$server" "$mode" "$sessions" "$messages"; done
    done
  done
done

echo
echo "Medians over $rounds rounds (messages per second, delivered):"
/usr/bin/python3 - "$results" <<'EOF'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    server, mode, sessions, rate = line.split()
    runs.setdefault((mode, int(sessions)), {}).setdefault(server, []).append(float(rate or 0))
for (mode, sessions), by in sorted(runs.items()):
    t = statistics.median(by.get("tavrin", [0]))
    p = statistics.median(by.get("postfix", [0]))
    pairs = [a / b for a, b in zip(by.get("tavrin", []), by.get("postfix", [])) if b]
    print(f"  {mode:15} {sessions:2} sessions: tvrsmtp {t:7.0f}  Postfix {p:7.0f}  "
          f"ratio {t / p if p else 0:.2f} (per round {', '.join(f'{x:.2f}' for x in pairs)})")
EOF
# System calls per message of tvrsmtp (accept and local delivery), one
# session on a reused connection, counted by strace over the whole process.
if command -v strace >/dev/null; then
  trace=$work/strace.txt
  strace -f -c -o "$trace" -p "$pid" 2>/dev/null &
  tracer=$!
  sleep 1
  "$load" send --port "$port" --store "tavrin:$home" --connections 1 --messages 500 --per-connection 0 >/dev/null
  kill -INT "$tracer" 2>/dev/null || true
  wait "$tracer" 2>/dev/null || true
  echo
  echo "tvrsmtp system calls per message (strace -f -c, 1 session, 500 messages):"
  awk '$NF ~ /^(newfstatat|openat|flock|fsync|pread64|read|write)$/ { printf "  %-12s %6.1f\n", $NF, $4 / 500 }' "$trace"
fi

echo
"$load" idle --port "$port" --pid "$pid" --connections 1000
