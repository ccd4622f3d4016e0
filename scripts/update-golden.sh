#!/usr/bin/env bash
# Writes tests/golden anew from the current build's rumo-batch (BUILD_DIR, default build),
# for a change to the outputs that is meant; review the diff before committing it.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
cmake --build "$build" -j"$(nproc)" --target batch_tests rumo-batch >/dev/null
RUMO_UPDATE_GOLDEN=1 "$build/tests/batch_tests" --gtest_filter='Sets/GoldenOutputs.*' >/dev/null
git status --short tests/golden
