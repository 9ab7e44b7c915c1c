#!/usr/bin/env bash
# Installs what is missing, builds, prepares the default home and starts
# every service program that has been built. Stop them with
# "<program> -stop" (e.g. build/bin/tvrsmtp -stop).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
"$top/scripts/deps.sh" build
BUILD_DIR=$build "$top/scripts/build.sh"

export TAVRIN_HOME=${TAVRIN_HOME:-/var/lib/tavrin}
export TAVRIN_BIN=$build/bin
mkdir -p "$TAVRIN_HOME"
if [ -x "$build/bin/tvrinit" ]; then
  "$build/bin/tvrinit"
fi

started=0
for prog in tvrctrl tvrsmtp tvrpop3 tvrimap4; do
  if [ -x "$build/bin/$prog" ]; then
    "$build/bin/$prog" -install >/dev/null 2>&1 || true
    if out=$("$build/bin/$prog" -start 2>&1) && ! grep -q "failed to start" <<<"$out"; then
      echo "started $prog"
      started=$((started + 1))
    else
      echo "could not start $prog (see $TAVRIN_HOME/log)" >&2
      # A service that cannot start logs why before it stops (for example
      # "Cannot initialize user database; Login failed" when its ODBC data
      # source does not answer): show that line.
      grep -h "Cannot " "$TAVRIN_HOME"/log/*"$(date +%y%m%d)".txt 2>/dev/null | tail -n 1 | sed 's/^.*\*\*\* /  /' >&2 || true
    fi
  fi
done
echo "TAVRIN home: $TAVRIN_HOME; $started service(s) started"
