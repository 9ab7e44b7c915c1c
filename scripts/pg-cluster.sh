#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for the ODBC tests.
#
#   scripts/pg-cluster.sh start DIR   creates a cluster in DIR, starts it on a
#                                     free loopback port and prints the port
#                                     (started again on another port when
#                                     its port is taken before it binds)
#   scripts/pg-cluster.sh stop DIR    stops the server of DIR by its pid
#
# PG_CLUSTER_FSYNC=on makes the server flush its writes to disk as a
# PostgreSQL run by users does (a benchmark wants that); by default the
# throw-away cluster of the tests leaves them to the system, for speed.
#
# The cluster trusts local connections for the superuser "tavrin" (no
# password: it lives only as long as one test run and listens on 127.0.0.1
# only). PostgreSQL refuses to run as root, so its tools run as "postgres".
set -euo pipefail

cmd=${1:-}
dir=${2:-}
if [ -z "$cmd" ] || [ -z "$dir" ]; then
  echo "usage: $0 start|stop DIR" >&2
  exit 2
fi

pgbin=""
for d in /usr/lib/postgresql/*/bin; do
  [ -x "$d/pg_ctl" ] && pgbin=$d
done
if [ -z "$pgbin" ]; then
  echo "PostgreSQL server binaries not found (Debian package postgresql)" >&2
  exit 1
fi

as_pg() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

case "${PG_CLUSTER_FSYNC:-off}" in
  on|off) fsync=${PG_CLUSTER_FSYNC:-off} ;;
  *)
    echo "PG_CLUSTER_FSYNC must be on or off" >&2
    exit 2
    ;;
esac

candidate_port() {
  # A port free at this moment. The server binds it by itself a moment
  # later, so another process may take it first: the start is then made
  # again on another port (see below).
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

stop_server() {
  pidfile="$1/data/postmaster.pid"
  [ -f "$pidfile" ] || return 0
  pid=$(head -n 1 "$pidfile")
  case "$pid" in
    ''|*[!0-9]*) return 0 ;;
  esac
  # SIGINT is the server's "fast" shutdown: sessions are ended, no waiting.
  kill -INT "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 600); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

case "$cmd" in
  start)
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    if [ "$(id -u)" -eq 0 ]; then
      chown postgres:postgres "$dir"
    fi
    as_pg "$pgbin/initdb" -D "$dir/data" -A trust -U tavrin -E UTF8 --locale=C >"$dir/initdb.log" 2>&1 || {
      cat "$dir/initdb.log" >&2
      exit 1
    }
    for attempt in $(seq 1 20); do
      port=$(candidate_port)
      logged=$(stat -c %s "$dir/server.log" 2>/dev/null || echo 0)
      # A loaded machine may take long to start the server: a generous wait.
      if as_pg "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 600 \
          -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=$fsync" start >"$dir/pg_ctl.log" 2>&1; then
        echo "$port" >"$dir/port"
        echo "$port"
        exit 0
      fi
      stop_server "$dir"  # in case it came up after all
      # Another process took the port between the choice and the bind: try
      # another one. Any other failure is reported as it is.
      if ! tail -c +"$((logged + 1))" "$dir/server.log" 2>/dev/null | grep -q "Address already in use"; then
        break
      fi
      echo "pg-cluster: port $port was taken; trying another one" >&2
    done
    cat "$dir/pg_ctl.log" "$dir/server.log" >&2 2>/dev/null || true
    exit 1
    ;;
  stop)
    stop_server "$dir"
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
