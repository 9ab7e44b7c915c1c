#!/usr/bin/env bash
# The IMAP4 benchmark, side by side: tvrimap4 and a private Dovecot instance
# serve the same folders of 1,000, 10,000 and 100,000 messages on loopback,
# and one client times on each:
#  - warm: SELECT, a first sync's FETCH 1:* (FLAGS RFC822.SIZE ENVELOPE),
#    UID FETCH of one whole message and SEARCH FROM at every size (FETCH
#    1:* of all headers and SEARCH BODY as well up to 10,000), medians and
#    90th percentiles of RUNS (QUICK_RUNS of SELECT and UID FETCH) after
#    one warm-up;
#  - cold: the server restarted and the system's caches dropped, one SELECT
#    and one SEARCH FROM at every size (needs root; skipped otherwise);
#  - memory: 1,000 idle logged-in sessions, then SELECTED sessions that each
#    hold the largest folder selected (tvrimap4: resident memory of its one
#    process; Dovecot: proportional memory of its master and every process
#    below it).
#   bench/run_imap_bench.sh [build dir]      (default: build)
#   SIZES="1000 10000 100000" SESSIONS=N SELECTED=N RUNS=N QUICK_RUNS=N ROUNDS=N
#   PARTS="warm cold memory"                 (defaults as shown, 1000, 200, 7, 201, 1:
#                                             ROUNDS interleaved warm rounds; PARTS
#                                             the parts to run)
# Before anything is timed each server opens every folder once and fetches
# what a client's first sync asks (FLAGS RFC822.SIZE ENVELOPE): Dovecot
# builds its index of a folder the first time it is opened, and "warm"
# means after that. Each figure is printed with the load average at the
# time. Ratios are tvrimap4's time over Dovecot's (below 1: tvrimap4 faster).
# The warm rounds alternate which server goes first. BENCH_PIN=0-3/4-7 (or
# 1: two halves) runs the servers and the client on processors apart
# (bench/bench_env.sh): quote figures of a quiet, pinned run first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/bench_env.sh"
"$top/scripts/deps.sh" bench
bench_own_network "$@"
bench_pin_init
build=$(cd "${1:-$top/build}" && pwd)
bin=$build/bin
sizes=${SIZES:-1000 10000 100000}
sessions=${SESSIONS:-1000}
selected=${SELECTED:-200}
runs=${RUNS:-7}
quick=${QUICK_RUNS:-201}
rounds=${ROUNDS:-1}
parts=" ${PARTS:-warm cold memory} "

work=$(mktemp -d /tmp/tavrin-imapbench-XXXXXX)
chmod 755 "$work"  # Dovecot's processes run as the dovecot user
home=$work/home
dove=$work/dovecot
export TAVRIN_HOME=$home TAVRIN_BIN=$bin
pid=""
stop_dovecot() {
  if [ -s "$dove/base/master.pid" ]; then
    local m
    m=$(cat "$dove/base/master.pid")
    kill -TERM "$m" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$m" 2>/dev/null || break; sleep 0.1; done
    rm -f "$dove/base/master.pid"
  fi
}
stop_tavrin() {
  [ -n "$pid" ] && { kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  pid=""
}
cleanup() {
  stop_tavrin
  stop_dovecot
  exec 9>&- 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ulimit -n 16384 2>/dev/null || ulimit -n 8192

# The same messages for both: TAVRIN's folders and Maildir++ folders.
mkdir -p "$home" "$dove/mail/bench" "$dove/base" "$dove/state"
"$bin/tvrinit" -port 0 -imapport 0 -hostname mail.test -loglevel 1 -password bench-only \
  -imapuser bench=bench-pw >/dev/null
# The memory runs hold 1,000 sessions from one address: more than a client
# is allowed by default.
printf '"MaxClientConnections"=dword:%08x\n' 4000 \
  >>"$home/registry/HKEY_LOCAL_MACHINE/System/CurrentControlSet/Services/TavrinControl/Parameters/key.reg"
mkdir -p "$home/mail/mail.test/bench/inbox"
largest=0
for n in $sizes; do
  "$bin/tvrbench_imap" generate --tavrin "$home/mail/mail.test/bench/m$n" --maildir "$dove/mail/bench/.m$n" \
    --messages "$n"
  [ "$n" -gt "$largest" ] && largest=$n
done
chown -R dovecot:dovecot "$dove/mail"
echo 'bench:{PLAIN}bench-pw::::::' >"$dove/passwd"

# tvrimap4 binds a port the system chooses and writes it down.
start_tavrin() {
  rm -f "$home/run/TavrinImap4.port"
  "${on_servers[@]}" "$bin/tvrimap4" -noservice >"$work/console.txt" 2>&1 &
  pid=$!
  for _ in $(seq 1 1200); do
    [ -s "$home/run/TavrinImap4.port" ] && break
    kill -0 "$pid" 2>/dev/null || { cat "$work/console.txt" >&2; exit 1; }
    sleep 0.1
  done
  tport=$(cat "$home/run/TavrinImap4.port")
}
start_tavrin

# Dovecot binds the port it is given: one of the benchmark's own network.
start_dovecot() {  # port -> true when it listens there
  rm -f "$dove/base/master.pid"
  "${on_servers[@]}" dovecot -c "$dove/dovecot.conf" 2>>"$dove/start.txt" || return 1
  for _ in $(seq 1 100); do [ -s "$dove/base/master.pid" ] && break; sleep 0.1; done
  for _ in $(seq 1 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
dport=1143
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
default_process_limit = $((sessions + selected + 100))
default_client_limit = $((sessions * 4 + selected * 4 + 100))
passdb {
  driver = passwd-file
  args = $dove/passwd
}
userdb {
  driver = static
  args = uid=dovecot gid=dovecot home=$dove/mail/%u
}
protocol imap {
  mail_max_userip_connections = $((sessions + selected + 100))
}
service auth {
  client_limit = $((sessions * 4 + 100))
}
service anvil {
  client_limit = $((sessions * 4 + 100))
}
service imap-login {
  inet_listener imap {
    port = $dport
  }
  inet_listener imaps {
    port = 0
  }
}
EOF
start_dovecot "$dport" || { echo "Dovecot did not start:" >&2; cat "$dove/start.txt" "$dove/log" >&2 2>/dev/null; exit 1; }

: >"$work/tavrin.txt"
: >"$work/dovecot.txt"
echo "== warming: every folder opened and synced once by each server"
for n in $sizes; do
  "${on_clients[@]}" "$bin/tvrbench_imap" run --port "$tport" --user bench@mail.test --password bench-pw --runs 1 \
    --folder "m$n" --ops sync --label tvrimap4 >/dev/null
  "${on_clients[@]}" "$bin/tvrbench_imap" run --port "$dport" --user bench --password bench-pw --runs 1 \
    --folder "m$n" --ops sync --label Dovecot >/dev/null || { tail -20 "$dove/log" >&2; exit 1; }
done
# The first look at a folder gives it its record of names, which changes
# it; tvrimap4 keeps the scan of a folder for the next SELECT only once the
# folder has not changed for two seconds (a directory's time may not show
# a change made within the same tick as the one before): "warm" is after
# that, as for any folder not written to just now.
sleep 2
load() { cut -d' ' -f1-3 /proc/loadavg; }
[[ $parts == *" warm "* ]] || rounds=0
for round in $(seq 1 "$rounds"); do
  echo "== warm, round $round: $runs timed runs each after one warm-up ($bench_pin_desc)"
  for n in $sizes; do
    ops=select,sync,one,from
    [ "$n" -le 10000 ] && ops=select,sync,one,fetch,from,body
    echo "-- load before m$n: $(load)"
    # Alternate which server goes first.
    order="tvrimap4 Dovecot"
    [ $((round % 2)) = 1 ] || order="Dovecot tvrimap4"
    for server in $order; do
      if [ "$server" = tvrimap4 ]; then
        "${on_clients[@]}" "$bin/tvrbench_imap" run --port "$tport" --user bench@mail.test --password bench-pw \
          --runs "$runs" --quick-runs "$quick" --folder "m$n" --ops "$ops" --label tvrimap4 | tee -a "$work/tavrin.txt"
      else
        "${on_clients[@]}" "$bin/tvrbench_imap" run --port "$dport" --user bench --password bench-pw \
          --runs "$runs" --quick-runs "$quick" --folder "m$n" --ops "$ops" --label Dovecot | tee -a "$work/dovecot.txt" ||
          { tail -20 "$dove/log" >&2; exit 1; }
      fi
    done
    echo "-- load after m$n: $(load)"
  done
done

if [[ $parts != *" cold "* ]]; then
  :
elif [ -w /proc/sys/vm/drop_caches ]; then
  echo "== cold: each server restarted, the system's caches dropped before each command"
  for n in $sizes; do
    stop_tavrin
    start_tavrin
    "${on_clients[@]}" "$bin/tvrbench_imap" run --port "$tport" --user bench@mail.test --password bench-pw --folder "m$n" \
      --cold 1 --label tvrimap4 | tee -a "$work/tavrin.txt"
    stop_dovecot
    start_dovecot "$dport" || { echo "Dovecot did not restart" >&2; exit 1; }
    "${on_clients[@]}" "$bin/tvrbench_imap" run --port "$dport" --user bench --password bench-pw --folder "m$n" \
      --cold 1 --label Dovecot | tee -a "$work/dovecot.txt"
  done
else
  echo "== cold: skipped (dropping the system's caches needs root)"
fi

# Memory of idle logged-in sessions.
if [[ $parts == *" memory "* ]]; then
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
hold() {  # port user label count [folder] -> prints the memory in KB while the sessions are held
  local port=$1 user=$2 count=$4 folder=${5:-}
  mkfifo "$work/hold"
  "${on_clients[@]}" "$bin/tvrbench_imap" idle --port "$port" --user "$user" --password bench-pw --sessions "$count" \
    ${folder:+--select "$folder"} <"$work/hold" >"$work/idle.txt" &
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
per_session() {  # title count t0 t1 d0 d1
  awk -v title="$1" -v s="$2" -v t0="$3" -v t1="$4" -v d0="$5" -v d1="$6" 'BEGIN {
    tp = (t1 - t0) / s; dp = (d1 - d0) / s;
    printf "== %s\n", title;
    printf "tvrimap4   resident %7d KB -> %7d KB   %8.1f KB per session\n", t0, t1, tp;
    printf "Dovecot    PSS      %7d KB -> %7d KB   %8.1f KB per session\n", d0, d1, dp;
    if (dp > 0) printf "memory per session: tvrimap4 / Dovecot = %.2f\n", tp / dp;
  }'
}
# One SELECT of the largest folder first, so that what a server keeps of
# the folder once is not counted per session.
"${on_clients[@]}" "$bin/tvrbench_imap" run --port "$tport" --user bench@mail.test --password bench-pw --runs 1 \
  --folder "m$largest" --ops select --label tvrimap4 >/dev/null
"${on_clients[@]}" "$bin/tvrbench_imap" run --port "$dport" --user bench --password bench-pw --runs 1 \
  --folder "m$largest" --ops select --label Dovecot >/dev/null
t0=$(tavrin_mem)
t1=$(hold "$tport" bench@mail.test tavrin_mem "$sessions")
d0=$(dovecot_mem)
d1=$(hold "$dport" bench dovecot_mem "$sessions")
per_session "$sessions idle logged-in sessions" "$sessions" "$t0" "$t1" "$d0" "$d1"
t0=$(tavrin_mem)
t1=$(hold "$tport" bench@mail.test tavrin_mem "$selected" "m$largest")
d0=$(dovecot_mem)
d1=$(hold "$dport" bench dovecot_mem "$selected" "m$largest")
per_session "$selected sessions with the $largest-message folder selected" "$selected" "$t0" "$t1" "$d0" "$d1"
fi

echo "== time ratios by the median (tvrimap4 / Dovecot; below 1: tvrimap4 faster), with each 90th percentile"
printf "%-58s %21s %21s %7s\n" "" "tvrimap4 median/p90" "Dovecot median/p90" "ratio"
paste -d'|' <(sed -E 's/^tvrimap4 +(.*[^ ]) +min .* median +([0-9.]+) ms +p90 +([0-9.]+) ms.*/\1|\2|\3/' "$work/tavrin.txt") \
            <(sed -E 's/.* median +([0-9.]+) ms +p90 +([0-9.]+) ms.*/\1|\2/' "$work/dovecot.txt") |
  awk -F'|' '{ printf "%-58s %7.2f / %7.2f ms %7.2f / %7.2f ms %7.2f\n", $1, $2, $3, $4, $5, $2 / $4 }'
