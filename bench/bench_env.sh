# What the benchmark scripts of bench/ share (sourced, bash).
#
# bench_own_network "$@"   (first thing a script does)
#   Runs the script again in a network namespace of its own (root): every
#   port there belongs to the benchmark, so the peer servers, which cannot
#   be asked to bind port 0 and say what they got, listen on fixed ports no
#   other program can hold, and a server started again finds its port free.
#   Install what needs the network before calling it: the namespace has
#   only its own loopback.
#
# bench_pin_init
#   BENCH_PIN=SERVERS/CLIENTS (taskset lists, e.g. 0-3/4-7) runs the
#   servers on the first processors and the load generators on the second;
#   BENCH_PIN=1 splits the processors in two halves. Sets the arrays
#   `on_servers` and `on_clients` (empty when not pinned): a prefix, so the
#   command keeps the pid it is started with.
#
# bench_load    the 1-minute load average now.
#   Each figure is printed with the load before and after it: "load A->B".
#
# bench_smtp_port HOME PID
#   Prints the port the tvrsmtp of HOME (process PID, its console in
#   HOME/console.txt) serves, once it greets; fails, with the console on
#   stderr, when it does not start.

bench_own_network() {
  if [ -n "${TAVRIN_BENCH_NETNS:-}" ]; then
    ip link set lo up
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "$(basename "$0"): needs root (a network namespace of its own for its ports)" >&2
    exit 1
  fi
  TAVRIN_BENCH_NETNS=1 exec unshare --net -- "$BASH" "$0" "$@"
}

on_servers=()
on_clients=()
bench_pin_desc="not pinned"
bench_pin_init() {
  local pin=${BENCH_PIN:-}
  [ -n "$pin" ] && [ "$pin" != 0 ] || return 0
  local n servers clients
  n=$(nproc)
  if [ "$pin" = 1 ]; then
    [ "$n" -ge 2 ] || { echo "BENCH_PIN needs 2 processors; running unpinned" >&2; return 0; }
    servers="0-$((n / 2 - 1))"
    clients="$((n / 2))-$((n - 1))"
  else
    servers=${pin%%/*}
    clients=${pin#*/}
    [ "$servers" != "$pin" ] || { echo "BENCH_PIN: SERVERS/CLIENTS, e.g. 0-3/4-7, or 1" >&2; exit 2; }
  fi
  taskset -c "$servers" true && taskset -c "$clients" true ||
    { echo "BENCH_PIN: processors $servers / $clients do not exist" >&2; exit 2; }
  on_servers=(taskset -c "$servers")
  on_clients=(taskset -c "$clients")
  bench_pin_desc="servers on processors $servers, clients on $clients"
}

bench_load() { cut -d' ' -f1 /proc/loadavg; }

bench_smtp_port() {
  local home=$1 pid=$2 port=""
  for _ in $(seq 1 1200); do
    if [ -s "$home/run/TavrinSmtp.port" ]; then port=$(cat "$home/run/TavrinSmtp.port"); break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "tvrsmtp did not start:" >&2; cat "$home/console.txt" >&2; return 1; }
  until (exec 3<>"/dev/tcp/127.0.0.1/$port" && head -c 4 <&3 | grep -q 220); do
    kill -0 "$pid" 2>/dev/null || { cat "$home/console.txt" >&2; return 1; }
    sleep 0.1
  done
  echo "$port"
}
