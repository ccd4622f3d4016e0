#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/ (or
# BUILD_DIR) and runs the whole test suite there (the programs the tests start are
# sanitized too).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"
build="${BUILD_DIR:-build-asan}"

# Leak detection stays on for every program. Only memory that Qt's platform set-up,
# fontconfig and D-Bus keep until the process ends is suppressed, by the functions that
# allocate it (tests/sanitizer/lsan.supp); those names are found on whole stacks only,
# hence the slower unwinder (fast_unwind_on_malloc=0). Undefined behaviour stops the
# program with a stack trace. The test discovery runs the test programs at build time,
# so the options hold for the build as well.
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:fast_unwind_on_malloc=0:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUMO_SANITIZE=ON -DRUMO_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs" | tee "$build/ctest.log"
bash scripts/check-skips.sh "$build/ctest.log"
