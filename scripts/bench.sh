#!/usr/bin/env bash
# Builds Release in build/release with the load benchmark's programs and runs the end-to-end
# load benchmark, bench/load/run.py: meltrix against a minimal libmosquitto forwarder on the
# same loads, each with its own private mosquitto on loopback. Options go to run.py (--scenario
# NAME, --values N, --duration S, --machines M; --help lists them); the table is printed and
# written to build/release/load-bench.md. All five scenarios take about five minutes.
#   scripts/bench.sh [run.py option...]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

BUILD_DIR=build/release
echo "== Building (Release) in $BUILD_DIR"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMELTRIX_BUILD_TESTS=OFF \
  -DMELTRIX_BUILD_LOAD_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" --target meltrix load_source load_counter ref_forwarder | tail -n 1

echo "== Load benchmark (table in $BUILD_DIR/load-bench.md)"
python3 bench/load/run.py --meltrix "$BUILD_DIR/bin/meltrix" --tools "$BUILD_DIR/bin" \
  --out "$BUILD_DIR/load-bench.md" "$@"
