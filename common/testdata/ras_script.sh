#!/bin/sh
# Stand-in for pon/poff and the link test in the dial-up tests.
# Usage: ras_script.sh dial|hangup|status STATE_DIR ENTRY
# A file STATE_DIR/up-ENTRY means the link is up (its content, when any, is
# the interface the status prints); STATE_DIR/fail-ENTRY makes
# every dial fail; STATE_DIR/log collects one line per dial and hang-up.
action=$1 dir=$2 entry=$3
case "$action" in
  dial)
    echo "dial $entry user=$TAVRIN_RAS_USER password=${TAVRIN_RAS_PASSWORD:+set}" >> "$dir/log"
    [ -e "$dir/fail-$entry" ] && exit 3
    : > "$dir/up-$entry"
    ;;
  hangup)
    echo "hangup $entry" >> "$dir/log"
    rm -f "$dir/up-$entry"
    ;;
  status)
    [ -e "$dir/up-$entry" ] && cat "$dir/up-$entry"
    ;;
  *) exit 2 ;;
esac
