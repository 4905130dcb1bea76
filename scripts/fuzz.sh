#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short fixed time
# over its seed corpus (written by the fixture builder).
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${ORVANE_FUZZ_SECONDS:-20}
# Targets whose coverage still grows well past the default time run a
# multiple of it.
declare -A TIME_FACTOR=(
  [fuzz_layer_process]=6
  [fuzz_image_ocg]=3 [fuzz_image_bmp]=3 [fuzz_image_gif]=3 [fuzz_pack_mount]=3
  [fuzz_pack_index]=2
)
ls tests/fuzz/fuzz_*.cpp >/dev/null 2>&1 || { echo "fuzz: no targets"; exit 0; }
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANE_FUZZ=ON -DORVANE_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "${JOBS:-$(nproc)}"
for bin in build-fuzz/tests/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  if [ -x build-fuzz/tests/fuzz/seeds ]; then build-fuzz/tests/fuzz/seeds "$name" "$corpus"; fi
  seconds=$((SECONDS_EACH * ${TIME_FACTOR[$name]:-1}))
  echo "fuzz: $name for ${seconds}s"
  # Save and task state loads never need a block of 100 MB: a larger one is a finding.
  case $name in fuzz_save_*|fuzz_task_state) malloc_limit=100 ;; *) malloc_limit=2048 ;; esac
  "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb="$malloc_limit" "$corpus" >"build-fuzz/$name.log" 2>&1 || {
    tail -50 "build-fuzz/$name.log"; exit 1; }
done
echo "fuzz: all targets ran without a finding"
