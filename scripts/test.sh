#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite; then the same
# suite built with AddressSanitizer and UndefinedBehaviorSanitizer, and a minute of fuzzing
# for each reader (frames, configuration, and each detector image format).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
# A skip passes in ctest; one that may not happen here fails the run.
ctest --test-dir build --output-on-failure -j"$(nproc)" | tee build/ctest.log
bash scripts/check-skips.sh build/ctest.log
bash scripts/sanitize.sh
bash scripts/fuzz.sh 60
