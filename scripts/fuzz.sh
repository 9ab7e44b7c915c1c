#!/usr/bin/env bash
# The libFuzzer targets (fuzz/), in a build directory of their own configured
# with clang, so the normal build never needs clang.
#   scripts/fuzz.sh build               configure and build ${BUILD_DIR:-build}/fuzz
#   scripts/fuzz.sh test                build, then run each target briefly (CTest label "fuzz")
#   scripts/fuzz.sh long [SECONDS] [TARGET...]
#       by hand: each target (default all) in turn for SECONDS (default 120); its corpus
#       grows in <build>/fuzz/long/<target>/corpus, crashes are left beside it
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
fuzzbuild=$build/fuzz

configure_and_build() {
  CC=clang CXX=clang++ cmake -S "$top" -B "$fuzzbuild" -DTAVRIN_FUZZ=ON -DTAVRIN_WERROR=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$fuzzbuild" --target tavrin_fuzzers -j"${FUZZ_JOBS:-$(nproc)}"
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
    status=0
    for t in "${targets[@]}"; do
      dir=$fuzzbuild/long/$t
      mkdir -p "$dir/corpus"
      echo "== $t: ${seconds}s"
      if ! (cd "$dir" && "$fuzzbuild/bin/fuzz_$t" -max_total_time="$seconds" -max_len=8192 -timeout=30 \
              -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/" \
              corpus "$top/fuzz/corpus/$t" >"$dir/log.txt" 2>&1); then
        status=1
      fi
      grep -E '^(stat::number_of_executed_units|stat::new_units_added)|^==[0-9]+==ERROR|FUZZ CHECK FAILED|SUMMARY' \
        "$dir/log.txt" || true
      ls "$dir" | grep -E '^(crash|leak|timeout|oom)-' | sed "s|^|  found: $dir/|" || true
    done
    exit $status
    ;;
  *)
    echo "usage: $0 build|test|long [SECONDS] [TARGET...]" >&2
    exit 2
    ;;
esac
