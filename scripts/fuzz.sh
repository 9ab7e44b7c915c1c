#!/usr/bin/env bash
# The libFuzzer targets (fuzz/), in a build directory of their own configured
# with clang, so the normal build never needs clang.
#   scripts/fuzz.sh build               configure and build ${BUILD_DIR:-build}/fuzz
#   scripts/fuzz.sh test                build, then run each target briefly (CTest label "fuzz")
#   scripts/fuzz.sh long [SECONDS] [TARGET...]
#       by hand: each target (default all) for SECONDS (default 120), FUZZ_PARALLEL at a
#       time (default 1); its corpus grows in <build>/fuzz/long/<target>/corpus and what it
#       found (crash-*, leak-*, timeout-*, oom-*) is left beside it
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
fuzzbuild=$build/fuzz

configure_and_build() {
  CC=clang CXX=clang++ cmake -S "$top" -B "$fuzzbuild" -DTAVRIN_FUZZ=ON -DTAVRIN_WERROR=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$fuzzbuild" --target tavrin_fuzzers -j"${FUZZ_JOBS:-4}"
}

case "${1:-test}" in
  build)
    configure_and_build
    ;;
  test)
    configure_and_build
    ctest --test-dir "$fuzzbuild" -L fuzz --output-on-failure -j"$(nproc)"
    ;;
  long)
    seconds=${2:-120}
    shift $(( $# >= 2 ? 2 : $# ))
    configure_and_build
    targets=("$@")
    if [ ${#targets[@]} -eq 0 ]; then
      for f in "$top"/fuzz/corpus/*/; do targets+=("$(basename "$f")"); done
    fi
    run_one() {
      local t=$1 dir=$fuzzbuild/long/$1 flags=()
      mkdir -p "$dir/corpus"
      [ -f "$top/fuzz/dict/$t.dict" ] && flags=(-dict="$top/fuzz/dict/$t.dict")
      [ -f "$top/fuzz/options/$t.flags" ] && flags+=($(cat "$top/fuzz/options/$t.flags"))
      (cd "$dir" && "$fuzzbuild/bin/fuzz_$t" -max_total_time="$seconds" -max_len=8192 -timeout=30 \
         -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/" "${flags[@]}" \
         corpus "$top/fuzz/corpus/$t" >"$dir/log.txt" 2>&1)
    }
    # FUZZ_PARALLEL targets at a time (default 1: the machine may be shared).
    pids=()
    for t in "${targets[@]}"; do
      echo "== $t: ${seconds}s"
      run_one "$t" &
      pids+=($!)
      if [ ${#pids[@]} -ge "${FUZZ_PARALLEL:-1}" ]; then wait "${pids[0]}" || true; pids=("${pids[@]:1}"); fi
    done
    for p in "${pids[@]}"; do wait "$p" || true; done
    status=0
    for t in "${targets[@]}"; do
      dir=$fuzzbuild/long/$t
      echo "== $t"
      grep -E '^stat::(number_of_executed_units|new_units_added)|^==[0-9]+==ERROR|FUZZ CHECK FAILED|^SUMMARY' \
        "$dir/log.txt" || true
      for f in "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-*; do
        if [ -e "$f" ]; then echo "  found: $f"; status=1; fi
      done
    done
    exit $status
    ;;
  *)
    echo "usage: $0 build|test|long [SECONDS] [TARGET...]" >&2
    exit 2
    ;;
esac
