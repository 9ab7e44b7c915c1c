#!/usr/bin/env bash
# Runs one fuzz target from its seed corpus for a fixed number of runs with a
# fixed seed: run_target.sh BINARY SEED_DIR WORK_DIR [libFuzzer flags...].
# The target's dictionary (dict/<name>.dict beside this script) is used when
# there is one, and so are its own libFuzzer flags (options/<name>.flags, one
# or more words; they come after the defaults, so they win).
# New inputs go to WORK_DIR (emptied first), never into the seed corpus; a
# crashing input is left there as crash-* for the report.
set -euo pipefail
bin=$1 seeds=$2 work=$3
shift 3
rm -rf "$work"
mkdir -p "$work/corpus"
dict=$(dirname "$0")/dict/$(basename "$seeds").dict
if [ -f "$dict" ]; then set -- -dict="$dict" "$@"; fi
opts=$(dirname "$0")/options/$(basename "$seeds").flags
if [ -f "$opts" ]; then set -- $(cat "$opts") "$@"; fi
exec "$bin" -seed=1 -max_len=8192 -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/" "$@" "$work/corpus" "$seeds"
