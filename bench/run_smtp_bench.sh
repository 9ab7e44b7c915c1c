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
# BENCH_PIN=0-3/4-7 (or 1: two halves) pins the servers and the load
# generator apart (bench/bench_env.sh); quote figures of a quiet, pinned run.
# Build with -DCMAKE_BUILD_TYPE=Release for figures worth comparing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/bench_env.sh"
"$top/scripts/deps.sh" bench
bench_own_network "$@"
bench_pin_init
build=$(cd "${1:-$top/build}" && pwd)
rounds=${2:-5}
bin=$build/bin
load=$bin/tvrbench_smtp
work=$(mktemp -d /tmp/tavrin-bench-XXXXXX)
chmod 755 "$work"
home=$work/tavrin
pf=$work/postfix

pid=""
cleanup() {
  [ -n "$pid" ] && { kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  "$top/bench/postfix_peer.sh" stop "$pf"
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
"${on_servers[@]}" "$bin/tvrsmtp" -noservice >"$home/console.txt" 2>&1 &
pid=$!
port=$(bench_smtp_port "$home" "$pid") || exit 1

# --- Postfix ---------------------------------------------------------------
# On a port of the benchmark's own network namespace.
pfport=2525
"${on_servers[@]}" "$top/bench/postfix_peer.sh" start "$pf" "$pfport" \
  $(for i in $(seq 1 1000); do printf 'user%04d ' "$i"; done)

# --- runs --------------------------------------------------------------------
echo "SMTP, $rounds rounds, $(nproc) processors, $bench_pin_desc; load $(cut -d' ' -f1-3 /proc/loadavg)"
results=$work/results.txt
: >"$results"
run() {  # server mode sessions messages
  local server=$1 mode=$2 sessions=$3 messages=$4 out before after
  local p=$port store=tavrin:$home
  if [ "$server" = postfix ]; then p=$pfport; store=maildir:$pf/maildirs/mail.test; fi
  before=$(bench_load)
  out=$("${on_clients[@]}" "$load" send --port "$p" --store "$store" --connections "$sessions" --messages "$messages" \
    --per-connection "$([ "$mode" = per-connection ] && echo 1 || echo 0)")
  after=$(bench_load)
  echo "$server $mode: $out (load $before->$after)"
  echo "$server $mode $sessions $(echo "$out" | sed -n 's/.*: \([0-9]*\) messages\/s$/\1/p') $before $after" >>"$results"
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
echo "Medians over $rounds rounds (messages per second, delivered; $bench_pin_desc):"
/usr/bin/python3 - "$results" <<'EOF'
import statistics, sys
runs, loads = {}, {}
for line in open(sys.argv[1]):
    server, mode, sessions, rate, before, after = line.split()
    runs.setdefault((mode, int(sessions)), {}).setdefault(server, []).append(float(rate or 0))
    loads.setdefault((mode, int(sessions)), []).extend([float(before), float(after)])
for (mode, sessions), by in sorted(runs.items()):
    t = statistics.median(by.get("tavrin", [0]))
    p = statistics.median(by.get("postfix", [0]))
    pairs = [a / b for a, b in zip(by.get("tavrin", []), by.get("postfix", [])) if b]
    spread = f"min {min(pairs):.2f} max {max(pairs):.2f}" if pairs else "-"
    load = loads[(mode, sessions)]
    print(f"  {mode:15} {sessions:2} sessions: tvrsmtp {t:7.0f}  Postfix {p:7.0f}  "
          f"ratio {t / p if p else 0:.2f} ({spread}; per round {', '.join(f'{x:.2f}' for x in pairs)})"
          f"  load {min(load):.1f}-{max(load):.1f}")
EOF
# System calls per message of tvrsmtp (accept and local delivery), one
# session on a reused connection, counted by strace over the whole process.
if command -v strace >/dev/null; then
  trace=$work/strace.txt
  strace -f -c -o "$trace" -p "$pid" 2>/dev/null &
  tracer=$!
  sleep 1
  "${on_clients[@]}" "$load" send --port "$port" --store "tavrin:$home" --connections 1 --messages 500 \
    --per-connection 0 >/dev/null
  kill -INT "$tracer" 2>/dev/null || true
  wait "$tracer" 2>/dev/null || true
  echo
  echo "tvrsmtp system calls per message (strace -f -c, 1 session, 500 messages):"
  awk '$NF ~ /^(newfstatat|openat|flock|fsync|pread64|read|write|getdents64|futex|renameat2)$/ { printf "  %-12s %6.1f\n", $NF, $4 / 500 }' "$trace"
fi

echo
"${on_clients[@]}" "$load" idle --port "$port" --pid "$pid" --connections 1000
