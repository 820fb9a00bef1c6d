#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time: the
# engine (parameters, process calls, ReInits), the preset file reader and its
# round trip, and the calibration daemon's request handlers.
# usage: fuzz/run-fuzz.sh [seconds for the engine, default 60] [seconds for each other target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
engine_secs=${1:-60}
secs=${2:-60}
build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DOVRIX_FUZZ=ON -DOVRIX_TESTS=OFF \
  -DOVRIX_TOOLS=OFF -DOVRIX_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_engine fuzz_preset_load fuzz_preset_roundtrip \
  fuzz_preset_seeds fuzz_tintorad
seeds="$build/fuzz/seeds"
mkdir -p "$seeds"
"$build/fuzz/fuzz_preset_seeds" "$seeds"
run() {  # target seconds corpus...
  local target=$1 t=$2 exe
  shift 2
  exe=$(find "$build" -type f -name "$target" -perm -u+x | head -n 1)
  local corpus="$build/corpus-$target"
  mkdir -p "$corpus"
  "$exe" -max_total_time="$t" -rss_limit_mb=2048 -print_final_stats=1 "$corpus" "$@"
}
engine_seeds="$build/fuzz/engine-seeds"
python3 fuzz/engine_seeds.py "$engine_seeds"
run fuzz_engine "$engine_secs" "$engine_seeds"
run fuzz_preset_load "$secs" "$seeds"
run fuzz_preset_roundtrip "$secs" "$seeds"
run fuzz_tintorad "$secs"
