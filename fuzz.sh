#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a bounded time.
#   ./fuzz.sh [seconds-per-target]   (default 60)
set -euo pipefail
cd "$(dirname "$0")"
seconds=${1:-60}

./scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B fuzz-build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANE_FUZZ=ON -DCORVANE_BENCH=OFF
cmake --build fuzz-build -j "$(nproc)"

status=0
while read -r target; do
  [ -n "$target" ] || continue
  corpus=fuzz-build/corpus/$target
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$target" ] && seeds=("fuzz/seeds/$target")
  echo "== $target (${seconds}s) =="
  if ! (cd fuzz-build && ./fuzz/"$target" -max_total_time="$seconds" -timeout=10 \
        -print_final_stats=1 "corpus/$target" "${seeds[@]/#/../}"); then
    echo "fuzz.sh: $target found a failure (artifact in fuzz-build/)" >&2
    status=1
  fi
done < fuzz-build/fuzzers.txt
exit $status
