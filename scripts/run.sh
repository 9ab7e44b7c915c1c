#!/usr/bin/env bash
# Installs what is missing, builds, prepares the default home and starts
# every service program that has been built. Stops with the reason when a
# service cannot be installed or started. Stop them with
# "<program> -stop" (e.g. build/bin/tvrsmtp -stop).
# TAVRIN_RUN_AS_BUILT=1 starts the programs of $BUILD_DIR as they are,
# without installing or building (a build made already, a test of this
# script).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
if [ "${TAVRIN_RUN_AS_BUILT:-}" != 1 ]; then
  "$top/scripts/deps.sh" build
  BUILD_DIR=$build "$top/scripts/build.sh"
fi

export TAVRIN_HOME=${TAVRIN_HOME:-/var/lib/tavrin}
export TAVRIN_BIN=$build/bin
mkdir -p "$TAVRIN_HOME"
# tvrinit also gives the home the page templates it lacks.
if [ -x "$build/bin/tvrinit" ]; then
  "$build/bin/tvrinit"
fi

# A switch prints seven usage lines, then what it did; its exit code says
# how it went: 0 done, 2 nothing to do (installed / running already),
# anything else failed.
switch() {
  local prog=$1 word=$2 out rc=0
  out=$("$build/bin/$prog" "$word" 2>&1) || rc=$?
  said=$(printf '%s\n' "$out" | tail -n +8)
  return "$rc"
}

# A service installed from elsewhere (an installed tree) keeps its
# registration, and -start runs that program; one that was running already
# may run a program rebuilt since. Say so when the program that runs
# service $2 is not this build's $1 as it is now.
say_program() {
  local pid exe
  pid=$(sed -n 's/^Pid=//p' "$TAVRIN_HOME/run/$2.state" 2>/dev/null) || true
  exe=$(readlink "/proc/${pid:-0}/exe" 2>/dev/null) || return 0
  if [ "$exe" = "$(readlink -f "$build/bin/$1") (deleted)" ]; then
    echo "  $1 runs the program as it was before this build; \"$build/bin/$1 -stop\" and this script again" \
      "run the new one"
  elif [ "$exe" != "$(readlink -f "$build/bin/$1")" ]; then
    echo "  $1 runs its registered program $exe, not this build's;" \
      "\"$build/bin/$1 -stop\", \"$build/bin/$1 -remove\" and this script again run this build's"
  fi
}

started=0
running=0
for pair in tvrctrl:TavrinControl tvrsmtp:TavrinSmtp tvrpop3:TavrinPop3 tvrimap4:TavrinImap4; do
  prog=${pair%%:*} name=${pair#*:}
  [ -x "$build/bin/$prog" ] || continue
  rc=0
  switch "$prog" -install || rc=$?
  if [ "$rc" -ne 0 ] && [ "$rc" -ne 2 ]; then
    printf '%s could not be installed:\n%s\n' "$prog" "$said" >&2
    exit 1
  fi
  rc=0
  switch "$prog" -start || rc=$?
  case $rc in
    0) echo "started $prog"; started=$((started + 1)); say_program "$prog" "$name" ;;
    2) echo "$prog was running already"; running=$((running + 1)); say_program "$prog" "$name" ;;
    *)
      printf '%s could not be started:\n%s\n' "$prog" "$said" >&2
      # A service that cannot start logs why before it stops (for example
      # "Cannot initialize user database; Login failed" when its ODBC data
      # source does not answer): show that line.
      grep -h "Cannot " "$TAVRIN_HOME"/log/*"$(date +%y%m%d)".txt 2>/dev/null | tail -n 1 |
        sed 's/^.*\*\*\* /  /' >&2 || true
      echo "Its event log is in $TAVRIN_HOME/log." >&2
      exit 1
      ;;
  esac
done
echo "TAVRIN home: $TAVRIN_HOME; $started service(s) started, $running running already"
# The control service writes the port of the web pages when it binds it.
# A port of its it could not bind at its start (another program holds it)
# is noted beside the port files, with the reason; the service binds it as
# soon as it is free, and serves the control port meanwhile.
if [ -f "$TAVRIN_HOME/run/TavrinControl.web.port" ]; then
  echo "Web administration and web mail: http://127.0.0.1:$(cat "$TAVRIN_HOME/run/TavrinControl.web.port")/"
fi
for door in "web:Web administration and web mail" "password:Password service"; do
  note="$TAVRIN_HOME/run/TavrinControl.${door%%:*}.unbound"
  if [ -f "$note" ]; then
    read -r port why < "$note" || true
    echo "${door#*:}: not served: port $port cannot be bound ($why);" \
      "tvrctrl serves it as soon as the port is free"
  fi
done
echo "Event logs: $TAVRIN_HOME/log (SMTP: s<yymmdd>.txt)"
