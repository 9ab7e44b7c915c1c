#!/usr/bin/env bash
# What a command costs a client that waits for each answer, for two builds
# of tvrsmtp side by side (an earlier one and this one): one session's
# 1,000 RCPTs (nothing delivered; each RCPT looks its user up as the
# reply's work), and one session's 10-recipient messages (100 of them, each
# delivered to its ten mailboxes). Both servers run at once, each in a home
# of its own with 1,000 mailboxes, and the runs of the two builds
# alternate, each with the machine's load beside it; the medians and the
# ratio new/old close the output. Beside each time stands the processor
# time the server spent on the run (all its threads, from the kernel's
# schedstat), which a loaded machine disturbs far less than the time.
# Last, with strace installed, each server's system calls per RCPT of one
# session (strace -f -c): a count no load disturbs.
#   bench/run_command_cost_bench.sh OLD_BUILD NEW_BUILD [rounds]   (default 9)
# COST_BENCH_USERS (default 1000) sets the mailboxes of each home: a
# smaller user table leaves more of an RCPT's cost to the connection.
# The load generator is NEW_BUILD's (tvrbench_smtp). BENCH_PIN=0-3/4-7 (or
# 1: two halves) pins the servers and the generator apart
# (bench/bench_env.sh); quote figures of a quiet, pinned run. Build both
# with -DCMAKE_BUILD_TYPE=Release for figures worth comparing (only the
# targets tvrinit, tvrsmtp and tvrbench_smtp are needed).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/bench_env.sh"
[ $# -ge 2 ] || { echo "usage: $0 OLD_BUILD NEW_BUILD [rounds]" >&2; exit 2; }
bench_own_network "$@"
bench_pin_init
old=$(cd "$1" && pwd)/bin
new=$(cd "$2" && pwd)/bin
rounds=${3:-9}
load=$new/tvrbench_smtp
work=$(mktemp -d /tmp/tavrin-bench-XXXXXX)
chmod 755 "$work"

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mailboxes=${COST_BENCH_USERS:-1000}
users=()
for i in $(seq 1 "$mailboxes"); do users+=(-user "$(printf 'user%04d' "$i")"); done
declare -A port home server
start() {  # name bin
  local name=$1 bin=$2 h=$work/$1 pid
  mkdir -p "$h"
  TAVRIN_HOME=$h TAVRIN_BIN=$bin "$bin/tvrinit" -port 0 -hostname mail.test -password bench-only \
    -nameserver none -queueinterval 0 "${users[@]}" >/dev/null
  TAVRIN_HOME=$h TAVRIN_BIN=$bin "${on_servers[@]}" "$bin/tvrsmtp" -noservice >"$h/console.txt" 2>&1 &
  pid=$!
  pids+=("$pid")
  port[$name]=$(bench_smtp_port "$h" "$pid") || { echo "($name)" >&2; exit 1; }
  home[$name]=$h
  server[$name]=$pid
}
# The processor time of every thread of process $1 so far, in microseconds.
cpu_us() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ns += $1} END {printf "%d", ns / 1000}'; }
start old "$old"
start new "$new"

echo "Command cost, $rounds rounds, $mailboxes mailboxes, $(nproc) processors, $bench_pin_desc;" \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "  old: $1"
echo "  new: $2"
results=$work/results.txt
: >"$results"
run() {  # build
  local b=$1 out before after ms cpu
  before=$(bench_load)
  cpu=$(cpu_us "${server[$b]}")
  out=$("${on_clients[@]}" "$load" rcpts --port "${port[$b]}" --recipients 1000 --mailboxes "$mailboxes")
  cpu=$(( $(cpu_us "${server[$b]}") - cpu ))
  after=$(bench_load)
  ms=$(echo "$out" | sed -n 's/.* in \([0-9.]*\) ms .*/\1/p')
  echo "$b 1000 RCPTs: $out; server processor $((cpu / 1000)) ms (load $before->$after)"
  echo "$b rcpts $ms $cpu $before $after" >>"$results"
  before=$(bench_load)
  cpu=$(cpu_us "${server[$b]}")
  out=$("${on_clients[@]}" "$load" send --port "${port[$b]}" --store "tavrin:${home[$b]}" --connections 1 \
    --messages 100 --recipients 10 --mailboxes "$mailboxes")
  cpu=$(( $(cpu_us "${server[$b]}") - cpu ))
  after=$(bench_load)
  ms=$(echo "$out" | sed -n 's/.*, \([0-9.]*\) ms a message).*/\1/p')
  echo "$b 10 recipients: $out; server processor $((cpu / 1000)) ms (load $before->$after)"
  echo "$b message10 $ms $((cpu / 100)) $before $after" >>"$results"
}
for r in $(seq 1 "$rounds"); do
  if [ $((r % 2)) = 1 ]; then order="old new"; else order="new old"; fi
  for b in $order; do run "$b"; done
done

echo
echo "Medians over $rounds rounds ($bench_pin_desc):"
/usr/bin/python3 - "$results" <<'EOF'
import statistics, sys
runs, loads = {}, {}
for line in open(sys.argv[1]):
    build, kind, ms, cpu_us, before, after = line.split()
    runs.setdefault((kind, "time"), {}).setdefault(build, []).append(float(ms or 0))
    # (a message's processor time: the run's hundredth, in microseconds)
    runs.setdefault((kind, "cpu"), {}).setdefault(build, []).append(float(cpu_us) / 1000)
    loads.setdefault(kind, []).extend([float(before), float(after)])
names = {("rcpts", "time"): "one session's 1,000 RCPTs, ms",
         ("rcpts", "cpu"): "  the server's processor time for them, ms",
         ("message10", "time"): "one 10-recipient message, ms to its 250",
         ("message10", "cpu"): "  the server's processor time for it, ms"}
for key, by in runs.items():
    o, n = statistics.median(by.get("old", [0])), statistics.median(by.get("new", [0]))
    pairs = [b / a for a, b in zip(by.get("old", []), by.get("new", [])) if a]
    load = loads[key[0]]
    print(f"  {names[key]:44} old {o:8.2f}  new {n:8.2f}  new/old {n / o if o else 0:.2f} "
          f"(per round {min(pairs):.2f}-{max(pairs):.2f})  load {min(load):.1f}-{max(load):.1f}")
EOF

# System calls per RCPT of each build, one session's 1,000 RCPTs counted by
# strace over the whole process.
if command -v strace >/dev/null; then
  echo
  echo "System calls per RCPT (strace -f -c, one session, 1,000 RCPTs):"
  for b in old new; do
    trace=$work/strace-$b.txt
    strace -f -c -o "$trace" -p "${server[$b]}" 2>/dev/null &
    tracer=$!
    sleep 1
    "${on_clients[@]}" "$load" rcpts --port "${port[$b]}" --recipients 1000 --mailboxes "$mailboxes" >/dev/null
    kill -INT "$tracer" 2>/dev/null || true
    wait "$tracer" 2>/dev/null || true
    printf '  %s:' "$b"
    awk '$NF ~ /^(recvfrom|epoll_ctl|epoll_wait|futex|total)$/ { printf " %s %.2f", $NF, $4 / 1000 }' "$trace"
    echo
  done
fi
