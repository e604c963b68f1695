#!/usr/bin/env bash
# Builds every fuzz target with libFuzzer, address and undefined-behaviour sanitizers
# (clang, build/fuzz) and runs each for the given number of seconds (default 60), starting
# from its seed corpus in fuzz/corpus/. New inputs stay under build/fuzz; an input that
# crashes a target is written to build/fuzz/crashes/ and the script fails.
#   scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET=${1:-60}
shift || true
scripts/setup.sh clang libfuzzer-14-dev

BUILD_DIR=${MELTRIX_FUZZ_BUILD_DIR:-build/fuzz}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DMELTRIX_FUZZ=ON -DMELTRIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for folder in fuzz/corpus/*/; do targets+=("$(basename "$folder")"); done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$BUILD_DIR/crashes"
failed=0
printf '%-16s %12s %8s %8s %s\n' target executions cov ft result
for target in "${targets[@]}"; do
  corpus="$BUILD_DIR/corpus/$target"
  log="$BUILD_DIR/$target.log"
  mkdir -p "$corpus"
  result=ok
  "$BUILD_DIR/bin/fuzz_$target" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$BUILD_DIR/crashes/$target-" \
    "$corpus" "fuzz/corpus/$target" >"$log" 2>&1 || { result="FAILED (see $log)"; failed=1; }
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  coverage=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 | awk '{print $2, $4}')
  printf '%-16s %12s %8s %8s %s\n' "$target" "${executions:-?}" ${coverage:-? ?} "$result"
done
exit "$failed"
