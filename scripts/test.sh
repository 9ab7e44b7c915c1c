#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. A throw-away
# PostgreSQL cluster is started for the ODBC tests and stopped at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
"$top/scripts/deps.sh" test
BUILD_DIR=$build "$top/scripts/build.sh"
# The fuzz targets, a short fixed run each (their own clang build in $build/fuzz).
BUILD_DIR=$build "$top/scripts/fuzz.sh" test

pgdir=""
cleanup() {
  if [ -n "$pgdir" ]; then
    "$top/scripts/pg-cluster.sh" stop "$pgdir" >/dev/null 2>&1 || true
    rm -rf "$pgdir"
  fi
}
trap cleanup EXIT
if [ -x "$top/scripts/pg-cluster.sh" ]; then
  pgdir=$(mktemp -d /tmp/tavrin-pg.XXXXXX)
  if port=$("$top/scripts/pg-cluster.sh" start "$pgdir"); then
    export TAVRIN_TEST_PG_PORT=$port
    echo "PostgreSQL for the ODBC tests on 127.0.0.1:$port"
  else
    echo "PostgreSQL could not be started" >&2
    exit 1
  fi
fi

# Most tests wait on sockets and child programs rather than compute, so
# several run per core: twice as many as there are cores, and at least 8
# (TAVRIN_TEST_JOBS sets how many at once).
cores=$(nproc)
jobs=${TAVRIN_TEST_JOBS:-$(( cores * 2 > 8 ? cores * 2 : 8 ))}
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 900
