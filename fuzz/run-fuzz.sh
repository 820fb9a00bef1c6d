#!/usr/bin/env bash
# Builds the preset file fuzzers with clang and runs each for a bounded time.
# usage: fuzz/run-fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DOVRIX_FUZZ=ON -DOVRIX_TESTS=OFF \
  -DOVRIX_TOOLS=OFF -DOVRIX_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_preset_load fuzz_preset_roundtrip fuzz_preset_seeds
seeds="$build/fuzz/seeds"
mkdir -p "$seeds"
"$build/fuzz/fuzz_preset_seeds" "$seeds"
for target in fuzz_preset_load fuzz_preset_roundtrip; do
  corpus="$build/fuzz/corpus-$target"
  mkdir -p "$corpus"
  "$build/fuzz/$target" -max_total_time="$secs" -print_final_stats=1 "$corpus" "$seeds"
done
