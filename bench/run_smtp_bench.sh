#!/usr/bin/env bash
# Runs the SMTP benchmark against a fresh tvrsmtp: 1,000 local mailboxes,
# 5 KB messages over 1 and 20 connections (counted when the mailbox files
# exist), then the server's resident memory with 1,000 idle connections.
#   bench/run_smtp_bench.sh [build dir]   (default: build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
bin=$build/bin
home=$(mktemp -d /tmp/tavrin-bench-XXXXXX)
export TAVRIN_HOME=$home TAVRIN_BIN=$bin

users=()
for i in $(seq 1 1000); do users+=(-user "$(printf 'user%04d' "$i")"); done
# Port 0: the server binds a port the system chooses and writes it to
# run/TavrinSmtp.port, so no other process can take it first.
"$bin/tvrinit" -port 0 -hostname mail.test -loglevel 1 -password bench-only "${users[@]}" >/dev/null

ulimit -n 4096 2>/dev/null || true
"$bin/tvrsmtp" -noservice >"$home/console.txt" 2>&1 &
pid=$!
cleanup() { kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$home"; }
trap cleanup EXIT
port=""
for _ in $(seq 1 1200); do
  if [ -s "$home/run/TavrinSmtp.port" ]; then port=$(cat "$home/run/TavrinSmtp.port"); break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "tvrsmtp did not start:" >&2
  cat "$home/console.txt" >&2
  exit 1
fi
# Listening is not yet serving: wait for the greeting.
until (exec 3<>"/dev/tcp/127.0.0.1/$port" && head -c 4 <&3 | grep -q 220); do
  kill -0 "$pid" 2>/dev/null || { cat "$home/console.txt" >&2; exit 1; }
  sleep 0.1
done

"$bin/tvrbench_smtp" send --port "$port" --home "$home" --connections 1 --messages 500
"$bin/tvrbench_smtp" send --port "$port" --home "$home" --connections 20 --messages 4000
"$bin/tvrbench_smtp" idle --port "$port" --pid "$pid" --connections 1000
