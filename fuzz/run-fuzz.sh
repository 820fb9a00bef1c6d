#!/usr/bin/env bash
# Builds the fuzz targets with clang (the whole build instrumented: ASan,
# UBSan, coverage) and runs each for a bounded time, as many at once as there
# are cores: the engine (parameters, process calls, ReInits), the preset file
# reader and its round trip, the tool's preset file reader and export, its
# JSON preset import, and the calibration daemon's request handlers.
#
# usage: fuzz/run-fuzz.sh [SECONDS [SECONDS_FOR_THE_OTHERS]]
#   One figure runs every target that long (a night's campaign:
#   fuzz/run-fuzz.sh 28800); two give the engine's and the others' seconds.
#   Default 60 each.
#
# Seeds come from fuzz/corpus/TARGET (kept small, in the repository) and the
# preset seed writer; what a run finds stays in build/fuzz/corpus-TARGET and
# seeds the next run. Crash inputs land in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
engine_secs=${1:-60}
secs=${2:-$engine_secs}
jobs=${OVRIX_FUZZ_JOBS:-$(nproc)}
build=build/fuzz
targets=(fuzz_engine fuzz_preset_load fuzz_preset_roundtrip fuzz_preset_tool fuzz_preset_json fuzz_tintorad)

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOVRIX_FUZZ=ON -DOVRIX_TESTS=OFF -DOVRIX_TOOLS=OFF -DOVRIX_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}" fuzz_preset_seeds

generated="$build/seeds/preset"
mkdir -p "$generated" "$build/artifacts" "$build/logs"
"$build/fuzz/fuzz_preset_seeds" "$generated"

run() {  # target seconds seed-dir...
  local target=$1 t=$2
  shift 2
  local corpus="$build/corpus-$target"
  mkdir -p "$corpus"
  local rc=0
  "$build/fuzz/$target" -max_total_time="$t" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" "$corpus" "$@" >"$build/logs/$target.log" 2>&1 || rc=$?
  echo "$rc" >"$build/logs/$target.status"
}

# Background jobs ignore the terminal's interrupt: stopping the script stops them.
trap 'trap - INT TERM; kill -TERM 0' INT TERM
start() {  # target seconds seed-dir...
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  rm -f "$build/logs/$1.status"
  run "$@" &
}
start fuzz_engine "$engine_secs" fuzz/corpus/fuzz_engine
start fuzz_preset_load "$secs" fuzz/corpus/fuzz_preset "$generated"
start fuzz_preset_roundtrip "$secs" fuzz/corpus/fuzz_preset "$generated"
start fuzz_preset_tool "$secs" fuzz/corpus/fuzz_preset "$generated"
start fuzz_preset_json "$secs" fuzz/corpus/fuzz_preset_json
start fuzz_tintorad "$secs" fuzz/corpus/fuzz_tintorad

wait
failed=0
for target in "${targets[@]}"; do
  log="$build/logs/$target.log"
  if [[ $(cat "$build/logs/$target.status" 2>/dev/null) == 0 ]]; then
    # Executions, edges and features covered, corpus, executions per second.
    printf '%-22s %s, %s exec/s\n' "$target" \
      "$(grep -o '^#[0-9]*[[:space:]]*DONE .*' "$log" | tail -n 1 | sed 's/[[:space:]]*DONE */ runs, /; s/ lim:.*//')" \
      "$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")"
  else
    failed=1
    echo "$target FAILED; the end of $log:" >&2
    tail -n 60 "$log" >&2
  fi
done
exit "$failed"
