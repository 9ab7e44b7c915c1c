#!/usr/bin/env bash
# The IMAP4 benchmark, side by side: tvrimap4 and a private Dovecot instance
# serve the same 10,000-message folder on loopback, and one client times
# SELECT, FETCH 1:* (FLAGS RFC822.SIZE BODY.PEEK[HEADER]) and SEARCH on
# each, then holds 1,000 idle logged-in sessions open on each and reads
# what they cost in memory (tvrimap4: resident memory of its one process;
# Dovecot: proportional memory of its master and every process below it).
#   bench/run_imap_bench.sh [build dir]      (default: build)
#   MESSAGES=N SESSIONS=N RUNS=N             (defaults 10000, 1000, 7)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
bin=$build/bin
messages=${MESSAGES:-10000}
sessions=${SESSIONS:-1000}
runs=${RUNS:-7}
"$top/scripts/deps.sh" bench

work=$(mktemp -d /tmp/tavrin-imapbench-XXXXXX)
chmod 755 "$work"  # Dovecot's processes run as the dovecot user
home=$work/home
dove=$work/dovecot
export TAVRIN_HOME=$home TAVRIN_BIN=$bin
pid=""
cleanup() {
  [ -n "$pid" ] && { kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  if [ -s "$dove/base/master.pid" ]; then kill -TERM "$(cat "$dove/base/master.pid")" 2>/dev/null || true; fi
  exec 9>&- 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ulimit -n 16384 2>/dev/null || ulimit -n 8192

# The same messages for both: TAVRIN's folder store and a Maildir.
mkdir -p "$home" "$dove/mail" "$dove/base" "$dove/state"
"$bin/tvrinit" -port 0 -imapport 0 -hostname mail.test -loglevel 1 -password bench-only \
  -imapuser bench=bench-pw >/dev/null
"$bin/tvrbench_imap" generate --tavrin "$home/mail/mail.test/bench/inbox" --maildir "$dove/mail/bench" \
  --messages "$messages"
chown -R dovecot:dovecot "$dove/mail"
echo 'bench:{PLAIN}bench-pw::::::' >"$dove/passwd"

# tvrimap4 binds a port the system chooses and writes it down.
"$bin/tvrimap4" -noservice >"$work/console.txt" 2>&1 &
pid=$!
for _ in $(seq 1 1200); do
  [ -s "$home/run/TavrinImap4.port" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/console.txt" >&2; exit 1; }
  sleep 0.1
done
tport=$(cat "$home/run/TavrinImap4.port")

# Dovecot binds the port it is given: try a few until one is free.
dport=""
for try in 1 2 3 4 5; do
  candidate=$((20000 + (RANDOM % 20000)))
  cat >"$dove/dovecot.conf" <<EOF
base_dir = $dove/base
state_dir = $dove/state
instance_name = tavrin-bench-$$
listen = 127.0.0.1
protocols = imap
ssl = no
disable_plaintext_auth = no
mail_location = maildir:$dove/mail/%u
first_valid_uid = 1
log_path = $dove/log
default_process_limit = $((sessions + 100))
default_client_limit = $((sessions * 4 + 100))
passdb {
  driver = passwd-file
  args = $dove/passwd
}
userdb {
  driver = static
  args = uid=dovecot gid=dovecot home=$dove/mail/%u
}
protocol imap {
  mail_max_userip_connections = $((sessions + 100))
}
service auth {
  client_limit = $((sessions * 4 + 100))
}
service anvil {
  client_limit = $((sessions * 4 + 100))
}
service imap-login {
  inet_listener imap {
    port = $candidate
  }
  inet_listener imaps {
    port = 0
  }
}
EOF
  rm -f "$dove/base/master.pid"
  if dovecot -c "$dove/dovecot.conf" 2>>"$dove/start.txt"; then
    for _ in $(seq 1 100); do [ -s "$dove/base/master.pid" ] && break; sleep 0.1; done
    if (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then dport=$candidate; break; fi
    kill -TERM "$(cat "$dove/base/master.pid")" 2>/dev/null || true
    sleep 1
  fi
done
[ -n "$dport" ] || { echo "Dovecot did not start:" >&2; cat "$dove/start.txt" "$dove/log" >&2 2>/dev/null; exit 1; }

echo "== $messages messages; $runs timed runs each after one warm-up"
"$bin/tvrbench_imap" run --port "$tport" --user bench@mail.test --password bench-pw --runs "$runs" \
  --label tvrimap4 | tee "$work/tavrin.txt"
"$bin/tvrbench_imap" run --port "$dport" --user bench --password bench-pw --runs "$runs" \
  --label Dovecot | tee "$work/dovecot.txt" || { tail -20 "$dove/log" >&2; exit 1; }

# Memory of idle logged-in sessions.
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
dovecot_pss_kb() {
  local master total=0 p
  master=$(cat "$dove/base/master.pid")
  for p in $master $(pgrep -P "$master"); do
    if [ -r "/proc/$p/smaps_rollup" ]; then
      total=$((total + $(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup")))
    fi
  done
  echo "$total"
}
hold() {  # port user label -> prints the memory growth in KB
  local port=$1 user=$2 before after
  mkfifo "$work/hold"
  "$bin/tvrbench_imap" idle --port "$port" --user "$user" --password bench-pw --sessions "$sessions" \
    <"$work/hold" >"$work/idle.txt" &
  local client=$!
  exec 9>"$work/hold"
  until grep -q ready "$work/idle.txt" 2>/dev/null; do
    kill -0 "$client" 2>/dev/null || { echo "idle sessions failed" >&2; exit 1; }
    sleep 0.2
  done
  sleep 2  # let the servers settle after the last login
  "$3"
  echo >&9
  exec 9>&-
  wait "$client" || true
  rm -f "$work/hold" "$work/idle.txt"
}
tavrin_mem() { rss_kb "$pid"; }
dovecot_mem() { dovecot_pss_kb; }
t0=$(tavrin_mem)
t1=$(hold "$tport" bench@mail.test tavrin_mem)
d0=$(dovecot_mem)
d1=$(hold "$dport" bench dovecot_mem)

echo "== $sessions idle logged-in sessions"
awk -v s="$sessions" -v t0="$t0" -v t1="$t1" -v d0="$d0" -v d1="$d1" 'BEGIN {
  tp = (t1 - t0) / s; dp = (d1 - d0) / s;
  printf "tvrimap4   resident %7d KB -> %7d KB   %8.1f KB per session\n", t0, t1, tp;
  printf "Dovecot    PSS      %7d KB -> %7d KB   %8.1f KB per session\n", d0, d1, dp;
  if (tp > 0) printf "memory per session: Dovecot / tvrimap4 = %.1f\n", dp / tp;
}'
echo "== throughput ratios (tvrimap4 / Dovecot, operations per second by the median; above 1: tvrimap4 faster)"
paste -d'|' <(sed -E 's/^tvrimap4 +(.*[^ ]) +min .* ([0-9.]+) ops\/s.*/\1|\2/' "$work/tavrin.txt") \
            <(sed -E 's/.* ([0-9.]+) ops\/s.*/\1/' "$work/dovecot.txt") |
  awk -F'|' '{ printf "%-58s %6.2f\n", $1, $2 / $3 }'
