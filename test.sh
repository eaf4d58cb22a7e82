#!/usr/bin/env bash
# Installs what is missing, builds, runs every test; then builds a second tree with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs the tests again.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

jobs=$(nproc)

# Paths relative to the checkout, so a fresh clone in another folder reuses the cache.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true

run_tree() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
  # CTest runs one case per process; each test program must also pass run whole.
  ./scripts/run-whole-tests.sh "$dir" "$jobs"
}

echo "== build and test (build) =="
run_tree build -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== build and test with ASan and UBSan (build-asan) =="
# intercept_tls_get_addr=0: the leak checker's tracking of dynamic TLS misreads glibc's blocks
# now and then and crashes at exit ("Tracer caught signal 11") in processes that dlopen a
# library with thread-local data (zapdrv, boxctl, portctl); thread-local destructors run
# before the leak check, so nothing it needs is lost.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
run_tree build-asan -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_BENCH=OFF

echo "test.sh: all tests passed in both trees"
