#!/usr/bin/env bash
# Runs one fuzz target from its seed corpus for a fixed number of runs with a
# fixed seed: run_target.sh BINARY SEED_DIR WORK_DIR [libFuzzer flags...].
# The target's dictionary (dict/<name>.dict beside this script) is used when
# there is one, and so are its own libFuzzer flags (options/<name>.flags, one
# or more words; they come after the defaults, so they win).
# New inputs go to a folder of this run's own below WORK_DIR, never into the
# seed corpus: runs of one target at the same time (a hunt for a flaky test
# runs it many times at once) must not empty or fill each other's corpus.
# The folder goes when the run passes; a failed run's stays, with the
# crashing input as crash-* for the report.
set -euo pipefail
bin=$1 seeds=$2 work=$3
shift 3
mkdir -p "$work"
run=$(mktemp -d "$work/run.XXXXXX")
mkdir "$run/corpus"
dict=$(dirname "$0")/dict/$(basename "$seeds").dict
if [ -f "$dict" ]; then set -- -dict="$dict" "$@"; fi
opts=$(dirname "$0")/options/$(basename "$seeds").flags
if [ -f "$opts" ]; then set -- $(cat "$opts") "$@"; fi
status=0
"$bin" -seed=1 -max_len=8192 -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$run/" "$@" "$run/corpus" "$seeds" || status=$?
if [ "$status" -eq 0 ]; then rm -rf "$run"; else echo "kept for the report: $run" >&2; fi
exit "$status"
