#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each in turn, seeded from
# tests/corpus. Fails on the first crash, hang or broken check; the input that caused it
# is left in build-fuzz/findings/.
#
#   scripts/fuzz.sh [SECONDS]   # per target, default 60
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
jobs="${JOBS:-$(nproc)}"
cxx="$(command -v clang++-14 || command -v clang++ || true)"
[ -n "$cxx" ] || { echo "fuzz.sh: clang++ is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUMO_FUZZ=ON \
      -DRUMO_WINDOW=OFF -DRUMO_BENCHMARKS=OFF -DBUILD_TESTING=OFF >/dev/null
# The frame and configuration readers, then every detector image reader.
pairs=(frame_reader:frames config_reader:config)
formats=(edf tiff cbf hdf5)
for format in "${formats[@]}"; do
    pairs+=("${format}_reader:${format}")
done
targets=()
for pair in "${pairs[@]}"; do targets+=("fuzz_${pair%%:*}"); done
cmake --build build-fuzz -j"$jobs" --target "${targets[@]}"

findings="build-fuzz/findings"
mkdir -p "$findings"
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for pair in "${pairs[@]}"; do
    target="${pair%%:*}" seeds="tests/corpus/${pair##*:}"
    # New inputs go to a working corpus of the build, so the seeds in the checkout stay as they are.
    work="build-fuzz/corpus-$target"
    mkdir -p "$work"
    echo "fuzz.sh: $target for ${seconds}s, seeds from $seeds"
    # The HDF5 library allocates some metadata (a group's local heap) at the size the file
    # declares before it reads it, and gives up when the read goes past the end of the file:
    # gigabytes of address space, never touched. Such a request is no fault of the reader,
    # so that target alone may ask for up to 1 TiB at once; resident memory stays capped.
    limits=(-rss_limit_mb=2048)
    if [ "$target" = hdf5_reader ]; then limits+=(-malloc_limit_mb=1048576); fi
    if ! "build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=20 "${limits[@]}" \
            -print_final_stats=1 -artifact_prefix="$findings/$target-" "$work" "$seeds" 2>"build-fuzz/$target.log"; then
        tail -n 60 "build-fuzz/$target.log" >&2
        echo "fuzz.sh: $target failed; the input is in $findings/" >&2
        exit 1
    fi
    grep -E '^(stat::number_of_executed_units|stat::new_units_added|#[0-9]+ +DONE)' "build-fuzz/$target.log" || true
done
