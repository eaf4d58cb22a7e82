#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a bounded time.
#   ./fuzz.sh [seconds-per-target]   (default 60)
# A target fails the run when it crashes, leaks, times out or trips a sanitizer, the
# UndefinedBehaviorSanitizer included: its findings halt the target (halt_on_error), and a
# finding reported without halting (a target's own options) is caught in the target's log.
# FUZZ_JOBS sets the build's parallel jobs (default: every processor); FUZZ_TARGETS, a
# list of target names, runs only those.
set -euo pipefail
cd "$(dirname "$0")"
seconds=${1:-60}
jobs=${FUZZ_JOBS:-$(nproc)}

./scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B fuzz-build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANE_FUZZ=ON -DCORVANE_BENCH=OFF
mapfile -t targets < <(grep -v '^$' fuzz-build/fuzzers.txt)
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
fi
# The targets and what they link; the rest of the tree is not needed here.
cmake --build fuzz-build -j "$jobs" --target "${targets[@]}"

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:print_summary=1"
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:intercept_tls_get_addr=0"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen

status=0
mkdir -p fuzz-build/logs
for target in "${targets[@]}"; do
  corpus=fuzz-build/corpus/$target
  log=fuzz-build/logs/$target.log
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$target" ] && seeds=("fuzz/seeds/$target")
  echo "== $target (${seconds}s) =="
  rc=0
  (cd fuzz-build && ./fuzz/"$target" -max_total_time="$seconds" -timeout=10 \
     -print_final_stats=1 "corpus/$target" "${seeds[@]/#/../}") >"$log" 2>&1 || rc=$?
  grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::new_units_added)' "$log" || true
  if [ "$rc" -ne 0 ]; then
    echo "fuzz.sh: $target found a failure (exit $rc; artifact in fuzz-build/, log $log)" >&2
    tail -n 30 "$log" >&2
    status=1
  elif grep -q -E 'runtime error:|SUMMARY: UndefinedBehaviorSanitizer' "$log"; then
    echo "fuzz.sh: $target: UndefinedBehaviorSanitizer findings (log $log)" >&2
    grep -E -m 5 'runtime error:' "$log" >&2 || true
    status=1
  fi
done
exit $status
