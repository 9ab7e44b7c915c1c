#!/usr/bin/env bash
# The same SMTP load on the user database's back ends, side by side: flat
# files, PostgreSQL over ODBC (text log), PostgreSQL for the user database
# and the event log, and two servers sharing one PostgreSQL (beside two
# servers on flat files of their own: how far the machine lets two servers
# go at all, its disk being shared whatever the database). Each run is a
# fresh set of homes with 1,000 users; the load is 2,000 messages of 5 KB
# over 10 reused connections per server (tvrbench_smtp send), counted when
# every message is a mailbox file. Besides the messages per second (which move
# with whatever else the machine runs), each run prints the processor time
# per message of the servers and of PostgreSQL, and the transactions,
# write-ahead log and log rows per message.
#   bench/run_pg_bench.sh [build dir] [rounds]   (default: build, 7 rounds)
# BENCH_PG_MESSAGES (default 2000) is the messages of each server's load.
# The rounds are interleaved: each runs every configuration once, in the
# opposite order to the round before, so a slow minute of the machine falls
# on all of them; each ratio is printed with the spread of the rounds' own
# ratios (min, median, max), which says how far apart two figures must be to
# mean anything. Each run is printed with the load before and after it.
# BENCH_PIN=1 (8 processors or more) gives each server two processors of
# its own, its load one, and PostgreSQL the two after them, so a second
# server finds processors free whatever the first one uses: the comparison
# of two servers with one then shows what sharing the database costs.
# The whole run is in a network namespace of its own (bench/bench_env.sh):
# the port the cluster listens on is the benchmark's.
# A throw-away PostgreSQL cluster is started for the runs and stopped at the
# end (scripts/pg-cluster.sh); its data sources reach it over its socket.
# It flushes its writes to disk as a server run by users does (fsync on);
# BENCH_PG_FSYNC=off shows what that costs. BENCH_PG_STATEMENTS=1 prints
# after each run on PostgreSQL the statements the servers ran most, each
# with its count and PostgreSQL's time per message, to show which round
# trips a message costs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/bench_env.sh"
bench_own_network "$@"
build=$(cd "${1:-$top/build}" && pwd)
rounds=${2:-7}
messages=${BENCH_PG_MESSAGES:-2000}
bin=$build/bin
work=$(mktemp -d /tmp/tavrin-pgbench-XXXXXX)
chmod 755 "$work"  # the cluster below runs as another user
pgdir=$work/pg
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  "$top/scripts/pg-cluster.sh" stop "$pgdir" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

as_pg() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
pgbin=$(dirname "$(ls /usr/lib/postgresql/*/bin/psql | tail -n 1)")
fsync=${BENCH_PG_FSYNC:-on}
port=$(PG_CLUSTER_FSYNC=$fsync "$top/scripts/pg-cluster.sh" start "$pgdir")
pin=${BENCH_PIN:-0}
if [ "$pin" = 1 ] && [ "$(nproc)" -lt 8 ]; then
  echo "BENCH_PIN needs 8 processors; running unpinned" >&2
  pin=0
fi
# cpus_prefix LIST: sets `prefix` to what runs a command on the processors
# LIST when pinning (a prefix, so the command keeps the pid it is started
# with: the stop and the processor times go by it).
prefix=()
cpus_prefix() { prefix=(); [ "$pin" = 1 ] && prefix=(taskset -c "$1"); return 0; }
# Server s (1 or 2): processors 2s-2 and 2s-1; its load 4+s-1; PostgreSQL 6-7
# (its backends inherit the postmaster's processors).
[ "$pin" = 1 ] && taskset -a -c -p 6,7 "$(head -n 1 "$pgdir/data/postmaster.pid")" >/dev/null
psql() { as_pg "$pgbin/psql" -h "$pgdir" -p "$port" -U tavrin -At "$@"; }
statements=${BENCH_PG_STATEMENTS:-0}
if [ "$statements" = 1 ]; then
  psql -d postgres -q -c "ALTER SYSTEM SET shared_preload_libraries = 'pg_stat_statements'"
  as_pg "$pgbin/pg_ctl" -D "$pgdir/data" -w restart >/dev/null  # the same options, the same port
  [ "$pin" = 1 ] && taskset -a -c -p 6,7 "$(head -n 1 "$pgdir/data/postmaster.pid")" >/dev/null
fi

export ODBCSYSINI=$work/odbc ODBCINI=$work/odbc/odbc.ini
mkdir -p "$ODBCSYSINI"
printf '[PostgreSQL Unicode]\nDriver=%s\n' "$(ls /usr/lib/*/odbc/psqlodbcw.so | head -n 1)" >"$ODBCSYSINI/odbcinst.ini"
printf '[tavrin_bench]\nDriver=PostgreSQL Unicode\nServername=%s\nPort=%s\nDatabase=bench\n' "$pgdir" "$port" \
  >"$ODBCINI"

users=()
for i in $(seq 1 1000); do users+=(-user "$(printf 'user%04d' "$i")"); done

# start_server HOME: runs tvrsmtp in HOME; sets server_port once it serves.
# (Not in a command substitution: its pid must reach the list the stop and
# the clean-up use.)
server_port=""
start_server() {
  local home=$1
  cpus_prefix "$2"
  TAVRIN_HOME=$home "${prefix[@]}" "$bin/tvrsmtp" -noservice >"$home/console.txt" 2>&1 &
  local pid=$!
  pids+=("$pid")
  server_port=$(bench_smtp_port "$home" "$pid") || { echo "(in $home)" >&2; exit 1; }
}

stop_servers() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}

# Transactions the bench database has seen (committed or not).
xacts() { psql -d postgres -c "SELECT xact_commit + xact_rollback FROM pg_stat_database WHERE datname='bench'"; }
# CPU seconds the processes PIDS... have used, and those of the PostgreSQL
# server's processes. On a machine shared with other work the messages per
# second move with the load; the processor time per message does not.
ticks=$(getconf CLK_TCK)
cpu_of() {
  local total=0 pid f
  for pid in "$@"; do
    [ -r "/proc/$pid/stat" ] || continue
    f=$(sed 's/.*) //' "/proc/$pid/stat")
    total=$((total + $(awk '{ print $12 + $13 }' <<<"$f")))
  done
  awk -v t="$total" -v hz="$ticks" 'BEGIN { printf "%.3f", t / hz }'
}
pg_cpu() { cpu_of $(ps --ppid "$(head -n 1 "$pgdir/data/postmaster.pid")" -o pid=); }

logrows() { psql -d bench -c 'SELECT COUNT(*) FROM "TavrinLog"'; }
# Where PostgreSQL's write-ahead log stands: what it writes there (and
# flushes to the disk the servers' mailboxes share) between two readings.
walpos() { psql -d postgres -c "SELECT pg_current_wal_lsn()"; }
walbytes() { psql -d postgres -c "SELECT pg_wal_lsn_diff(pg_current_wal_lsn(), '$1')"; }

# run NAME SERVERS LOGLEVEL ODBC: prepares SERVERS homes (the first makes the
# users), starts them, sends the load to all at once and sets run_rate to
# the messages per second of all servers together.
run_rate="" run_extra="" run_statements=""
run() {
  local name=$1 servers=$2 level=$3 odbc=$4
  local opts=(-port 0 -hostname mail.test -loglevel "$level" -password bench-only)
  if [ "$odbc" != none ]; then
    psql -d postgres -q -c "DROP DATABASE IF EXISTS bench" -c "CREATE DATABASE bench"
    [ "$statements" = 1 ] && psql -d bench -q -c "CREATE EXTENSION pg_stat_statements"
    opts+=(-odbc tavrin_bench -odbclogin tavrin)
    # Only the user database in PostgreSQL: the event log stays in text files.
    [ "$odbc" = users ] && opts+=(-textlog)
  fi
  local homes=() ports=() outs=()
  for s in $(seq 1 "$servers"); do
    local home=$work/$name-$s
    mkdir -p "$home"
    # Homes on one data source share the users the first makes; homes on
    # flat files each have their own.
    if [ "$s" -eq 1 ] || [ "$odbc" = none ]; then
      TAVRIN_HOME=$home "$bin/tvrinit" "${opts[@]}" "${users[@]}" >/dev/null
    else
      TAVRIN_HOME=$home "$bin/tvrinit" "${opts[@]}" >/dev/null
    fi
    homes+=("$home")
  done
  # The planner's statistics of the tables just filled, as the server's
  # automatic vacuum makes them within its first minute: without them a
  # lookup may walk the whole domain through the domain's index instead of
  # taking the key.
  [ "$odbc" = none ] || psql -d bench -q -c "ANALYZE"
  local s=1
  for home in "${homes[@]}"; do
    start_server "$home" "$((2 * s - 2)),$((2 * s - 1))"
    ports+=("$server_port")
    s=$((s + 1))
  done
  local xacts0=0 rows0=0 wal0=""
  [ "$odbc" = none ] || { xacts0=$(xacts); wal0=$(walpos); }
  [ "$odbc" = both ] && rows0=$(logrows)
  [ "$statements" = 1 ] && [ "$odbc" != none ] && psql -d bench -q -c "SELECT pg_stat_statements_reset()" >/dev/null
  local servers_cpu0 pg_cpu0
  servers_cpu0=$(cpu_of "${pids[@]}")
  pg_cpu0=$(pg_cpu)
  local i=0
  for home in "${homes[@]}"; do
    cpus_prefix "$((4 + i))"
    "${prefix[@]}" "$bin/tvrbench_smtp" send --port "${ports[$i]}" --store "tavrin:$home" \
      --connections 10 --messages "$messages" >"$home/bench.txt" 2>&1 &
    outs+=($!)
    i=$((i + 1))
  done
  local failed=0
  for pid in "${outs[@]}"; do wait "$pid" || failed=1; done
  local servers_cpu pg_cpu1
  servers_cpu=$(cpu_of "${pids[@]}")
  pg_cpu1=$(pg_cpu)
  stop_servers
  local delivered=0 slowest=0
  for home in "${homes[@]}"; do
    local line
    line=$(cat "$home/bench.txt")
    delivered=$((delivered + $(sed -n 's/.*, \([0-9]*\) delivered in.*/\1/p' <<<"$line")))
    slowest=$(awk -v a="$slowest" -v b="$(sed -n 's/.* delivered in \([0-9.]*\) s.*/\1/p' <<<"$line")" \
      'BEGIN { print (b > a ? b : a) }')
  done
  run_rate=$(awk -v n="$delivered" -v s="$slowest" 'BEGIN { printf "%.0f", n / s }')
  run_extra=$(awk -v a="$servers_cpu0" -v b="$servers_cpu" -v c="$pg_cpu0" -v d="$pg_cpu1" -v n="$delivered" \
    'BEGIN { if (n > 0) printf "  (CPU ms per message: server %.2f, PostgreSQL %.2f", (b - a) * 1000 / n, (d - c) * 1000 / n }')
  # The servers' sessions are closed, so their statistics have reached the
  # server's counters.
  if [ "$odbc" != none ] && [ "$delivered" -gt 0 ]; then
    run_extra+=$(awk -v t="$(($(xacts) - xacts0))" -v w="$(walbytes "$wal0")" -v n="$delivered" \
      'BEGIN { printf "; %.1f transactions, %.1f KB of write-ahead log", t / n, w / 1024 / n }')
    [ "$odbc" = both ] &&
      run_extra+=$(awk -v r="$(($(logrows) - rows0))" -v n="$delivered" 'BEGIN { printf ", %.1f log rows", r / n }')
  fi
  [ -z "$run_extra" ] || run_extra+=")"
  run_statements=""
  if [ "$statements" = 1 ] && [ "$odbc" != none ] && [ "$delivered" -gt 0 ]; then
    run_statements=$(psql -d bench -F ' | ' -c "SELECT round(calls::numeric / $delivered, 2) AS per_message,
        round((total_exec_time / $delivered)::numeric, 3) AS ms_per_message, left(regexp_replace(query, '\s+', ' ', 'g'), 110)
      FROM pg_stat_statements WHERE dbid = (SELECT oid FROM pg_database WHERE datname = 'bench')
      ORDER BY calls DESC LIMIT 8" | sed 's/^/    /')
  fi
  [ "$failed" -eq 0 ] || run_rate="$run_rate (some messages failed)"
}

# name:servers:log level:what lives in PostgreSQL
configs=("files-1:1:1:none" "files-2x1:2:1:none" "pgusers-1:1:1:users" "pgboth-1:1:1:both" "pgboth-2x1:2:1:both"
         "files-5:1:5:none" "pgboth-5:1:5:both" "pgboth-2x5:2:5:both")
# BENCH_PG_RUNS="files-1 pgusers-1" runs only the runs it names.
if [ -n "${BENCH_PG_RUNS:-}" ]; then
  chosen=()
  for c in "${configs[@]}"; do [[ " $BENCH_PG_RUNS " == *" ${c%%:*} "* ]] && chosen+=("$c"); done
  configs=("${chosen[@]}")
fi
# rates[NAME]: " R1 R2 ..." in round order, "-" for a run that failed.
declare -A rates
echo "SMTP into PostgreSQL: $rounds rounds of $messages messages per server, $(nproc) processors$([ "$pin" = 1 ] && echo ", pinned"); load $(cut -d' ' -f1-3 /proc/loadavg)"
for r in $(seq 1 "$rounds"); do
  order=("${configs[@]}")
  if [ $((r % 2)) = 0 ]; then
    order=()
    for ((k = ${#configs[@]} - 1; k >= 0; k--)); do order+=("${configs[$k]}"); done
  fi
  for c in "${order[@]}"; do
    IFS=: read -r name servers level odbc <<<"$c"
    before=$(bench_load)
    run "$name-r$r" "$servers" "$level" "$odbc"
    echo "round $r  $name: $run_rate messages/s$run_extra  load $before->$(bench_load)"
    [ -z "$run_statements" ] || echo "$run_statements"
    rate=${run_rate%% *}
    [ "$run_rate" = "$rate" ] || rate=-
    rates[$name]="${rates[$name]:-} $rate"
  done
done

# min/median/max of a list of numbers ("-" left out).
spread() { tr ' ' '\n' <<<"$1" | grep -v '^-*$' | sort -g |
  awk '{ a[NR] = $1 } END { if (NR) printf "%s/%s/%s", a[1], a[int((NR + 1) / 2)], a[NR]; else printf "-" }'; }
median() { spread "$1" | cut -d/ -f2; }
# The ratio of the medians of A and B, and the spread of the ratios of the
# rounds (A's run over B's run of the same round).
ratio() {
  awk -v a="$(median "${rates[$1]:-}")" -v b="$(median "${rates[$2]:-}")" 'BEGIN { if (a > 0 && b > 0) printf "%.2f", a / b; else printf "-" }'
  local per
  per=$(paste -d' ' <(tr ' ' '\n' <<<"${rates[$1]:-}" | grep .) <(tr ' ' '\n' <<<"${rates[$2]:-}" | grep .) |
    awk '$1 != "-" && $2 != "-" && $2 > 0 { printf " %.2f", $1 / $2 }')
  printf "  (rounds min/median/max %s)" "$(spread "$per")"
}
echo
echo "processors: $(nproc)$([ "$pin" = 1 ] && echo ", pinned"); PostgreSQL fsync $fsync; load (1, 5, 15 min) at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "messages/s, min/median/max of $rounds rounds:"
for c in "${configs[@]}"; do n=${c%%:*}; printf '  %-11s %s\n' "$n" "$(spread "${rates[$n]}")"; done
echo "PostgreSQL user database / flat files, log level 1:        $(ratio pgusers-1 files-1)  (goal 0.9)"
echo "PostgreSQL user database and event log / flat files, 1:   $(ratio pgboth-1 files-1)  (goal 0.9)"
echo "two servers / one, both in PostgreSQL, log level 1:        $(ratio pgboth-2x1 pgboth-1)  (goal 1.8 with free processors)"
echo "two servers / one on flat files (what the machine allows), 1: $(ratio files-2x1 files-1)"
echo "PostgreSQL user database and event log / flat files, 5:   $(ratio pgboth-5 files-5)  (goal 0.9)"
echo "two servers / one, both in PostgreSQL, log level 5:        $(ratio pgboth-2x5 pgboth-5)"
