#!/usr/bin/env bash
# Nothing answered 250 may be lost to a kill: 20 sessions send messages
# while tvrsmtp is killed with SIGKILL several times and started again; at
# the end every message the client saw answered 250 must be in a mailbox
# (twice is allowed - a kill during delivery delivers again).
#   bench/kill_durability.sh [build dir] [messages] [kills]
#   (default: build, 3000, 5)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/bench_env.sh"
bench_own_network "$@"
build=$(cd "${1:-$top/build}" && pwd)
messages=${2:-3000}
kills=${3:-5}
bin=$build/bin
home=$(mktemp -d /tmp/tavrin-kill-XXXXXX)
export TAVRIN_HOME=$home TAVRIN_BIN=$bin
record=$home/answered.txt

pid=""
loadpid=""
cleanup() {
  [ -n "$loadpid" ] && { kill "$loadpid" 2>/dev/null || true; wait "$loadpid" 2>/dev/null || true; }
  [ -n "$pid" ] && { kill -KILL "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  rm -rf "$home"
}
trap cleanup EXIT

users=()
for i in $(seq 1 100); do users+=(-user "$(printf 'user%04d' "$i")"); done
# The client must find the server again after each start: a fixed port,
# the benchmark's own in its own network namespace.
port=2525
start_server() {
  "$bin/tvrsmtp" -noservice >>"$home/console.txt" 2>&1 &
  pid=$!
  for _ in $(seq 1 600); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port" && head -c 4 <&3 | grep -q 220) 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
"$bin/tvrinit" -port "$port" -hostname mail.test -password bench-only "${users[@]}" >/dev/null
start_server || { echo "tvrsmtp did not start:" >&2; tail "$home/console.txt" >&2; exit 1; }

: >"$record"
"$bin/tvrbench_smtp" send --port "$port" --store "tavrin:$home" --connections 20 --messages "$messages" \
  --mailboxes 100 --keep-going 1 --record "$record" &
loadpid=$!

# Spread the kills over the run: one after each further tenth of the
# messages has been answered.
step=$((messages / (kills * 2)))
for k in $(seq 1 "$kills"); do
  until [ "$(wc -l <"$record")" -ge $((k * step)) ]; do
    kill -0 "$loadpid" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  echo "kill $k after $(wc -l <"$record") messages answered 250"
  start_server || { echo "tvrsmtp did not start again" >&2; tail "$home/console.txt" >&2; exit 1; }
done
wait "$loadpid"
loadpid=""
# A last kill with everything answered, then a start that recovers and a
# stop that delivers what is still open.
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
start_server
kill -TERM "$pid"
wait "$pid" 2>/dev/null || true
pid=""
"$bin/tvrbench_smtp" verify --store "tavrin:$home" --record "$record" --mailboxes 100
