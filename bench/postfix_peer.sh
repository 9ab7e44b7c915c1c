#!/usr/bin/env bash
# A private Postfix, the SMTP peer the benchmarks compare with: it takes
# mail for USER@mail.test on 127.0.0.1:PORT and delivers it to the Maildir
# DIR/maildirs/mail.test/USER/ with its own fsyncs (nothing else: no DNS,
# no TLS, no chroot), logging at its default to DIR/maillog.
#   bench/postfix_peer.sh start DIR PORT USER...   (returns once it greets)
#   bench/postfix_peer.sh stop DIR
# PORT must be the caller's own (bench_own_network): Postfix binds the port
# it is given. Start it under taskset to pin it: its processes inherit the
# processors of the master.
set -euo pipefail
what=${1:-}
pf=${2:-}
[ -n "$pf" ] || { echo "usage: $0 start DIR PORT USER... | stop DIR" >&2; exit 2; }

if [ "$what" = stop ]; then
  if [ -f "$pf/spool/pid/master.pid" ]; then
    master=$(tr -d ' ' <"$pf/spool/pid/master.pid")
    kill -TERM "$master" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$master" 2>/dev/null || break; sleep 0.1; done
  fi
  exit 0
fi
[ "$what" = start ] && [ $# -ge 4 ] || { echo "usage: $0 start DIR PORT USER... | stop DIR" >&2; exit 2; }
port=$3
shift 3

if ! command -v postfix >/dev/null; then
  echo "postfix is not installed (scripts/deps.sh bench, or: apt-get install postfix)" >&2
  exit 1
fi
mkdir -p "$pf/etc" "$pf/spool" "$pf/data" "$pf/maildirs/mail.test"
chown nobody:nogroup "$pf/maildirs" "$pf/maildirs/mail.test"
chown postfix:postfix "$pf/data"
for u in "$@"; do echo "$u@mail.test mail.test/$u/"; done >"$pf/etc/vmailbox"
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
# chroot off everywhere, smtpd on the given loopback port.
awk -v port="$port" '
  /^smtp[ \t]+inet/ { print "127.0.0.1:" port " inet n - n - - smtpd"; next }
  /^[a-z0-9.:-]+[ \t]+(unix|inet|fifo|pass|unix-dgram)[ \t]/ && NF >= 8 { $5 = "n" }
  { print }' /etc/postfix/master.cf >"$pf/etc/master.cf"
# Without a terminal or syslog its start-up errors would be silent.
script -qc "postfix -c $pf/etc start" /dev/null >"$pf/start.txt" 2>&1 || true
for _ in $(seq 1 300); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port" && head -c 4 <&3 | grep -q 220) 2>/dev/null && exit 0
  sleep 0.1
done
echo "Postfix did not start:" >&2
cat "$pf/start.txt" "$pf/maillog" >&2 2>/dev/null || true
exit 1
