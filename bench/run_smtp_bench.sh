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
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
export TAVRIN_HOME=$home TAVRIN_BIN=$bin

users=()
for i in $(seq 1 1000); do users+=(-user "$(printf 'user%04d' "$i")"); done
"$bin/tvrinit" -port "$port" -hostname mail.test -loglevel 1 -password bench-only "${users[@]}" >/dev/null

ulimit -n 4096 2>/dev/null || true
"$bin/tvrsmtp" -noservice >"$home/console.txt" 2>&1 &
pid=$!
cleanup() { kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$home"; }
trap cleanup EXIT
for _ in $(seq 1 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.1
done

"$bin/tvrbench_smtp" send --port "$port" --home "$home" --connections 1 --messages 500
"$bin/tvrbench_smtp" send --port "$port" --home "$home" --connections 20 --messages 4000
"$bin/tvrbench_smtp" idle --port "$port" --pid "$pid" --connections 1000
