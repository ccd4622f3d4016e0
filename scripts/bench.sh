#!/usr/bin/env bash
# Builds and runs every benchmark and prints one table of medians:
#   - the core steps and the whole processing at 64, 128 and 256 pixels a side,
#   - the window's Process File click (offscreen platform),
#   - rumo-batch on a folder of 500 frames with --jobs 1 and --jobs 2 (whole process).
# Environment: REPETITIONS (default 10) for the benchmarks, RUNS (default 11) for rumo-batch,
# BUILD_DIR (default build) for the build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
repetitions=${REPETITIONS:-10}
runs=${RUNS:-11}
build=${BUILD_DIR:-build}

bash scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=(core_bench rumo-batch)
[ -f bench/window_bench.cpp ] && targets+=(window_bench)
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
loadBefore=$(cut -d' ' -f1 /proc/loadavg)

# Medians of the repetitions as "name<TAB>time<TAB>unit" lines.
medians() {
    "$@" --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
         --benchmark_format=csv 2>/dev/null |
        awk -F, '$1 ~ /_median"?$/ { n = $1; gsub(/"/, "", n); sub(/\/real_time_median$/, "", n);
                                      sub(/_median$/, "", n); printf "%s\t%.3f\t%s\n", n, $3, $5 }'
}

echo "Running the core benchmarks ($repetitions repetitions each)..." >&2
medians "$build/bench/core_bench" >"$scratch/table"
if [ -x "$build/bench/window_bench" ]; then
    echo "Running the window benchmarks..." >&2
    QT_QPA_PLATFORM=offscreen medians "$build/bench/window_bench" >>"$scratch/table"
fi

# 500 frames: the example frames over and over, so every kind of pattern is in the mix.
frames="$scratch/frames"
mkdir -p "$frames"
examples=(examples/*.002)
for i in $(seq 0 499); do
    source="${examples[$((i % ${#examples[@]}))]}"
    cp "$source" "$frames/$(printf '%03d' "$i")_$(basename "$source")"
done

# Wall time of one run in microseconds.
batchMicroseconds() {
    local start end
    start=$(date +%s%N)
    "$build/rumo-batch" --quiet --jobs "$1" --output "$scratch/results.txt" "$frames" >/dev/null
    end=$(date +%s%N)
    echo $(( (end - start) / 1000 ))
}

# Median of the numbers on standard input, in seconds.
medianSeconds() {
    sort -n | awk '{ t[NR] = $1 } END { printf "%.3f", t[int((NR + 1) / 2)] / 1e6 }'
}

# --jobs 1 and --jobs 2 take turns, so that both see the machine in the same state.
echo "Running rumo-batch on 500 frames ($runs runs each)..." >&2
: >"$scratch/jobs1"
: >"$scratch/jobs2"
for _ in $(seq "$runs"); do
    batchMicroseconds 1 >>"$scratch/jobs1"
    batchMicroseconds 2 >>"$scratch/jobs2"
done
one=$(medianSeconds <"$scratch/jobs1")
two=$(medianSeconds <"$scratch/jobs2")

echo
echo "Medians on $(nproc) cores (load average $loadBefore before, $(cut -d' ' -f1 /proc/loadavg) after);"
echo "the numeric code's standard output goes to /dev/null."
echo
printf '%-42s %12s\n' "Benchmark" "Median"
printf '%-42s %12s\n' "---------" "------"
while IFS=$'\t' read -r name time unit; do
    printf '%-42s %9s %-2s\n' "$name" "$time" "$unit"
done <"$scratch/table"
awk -v one="$one" -v two="$two" 'BEGIN {
    printf "%-42s %9.3f s   (%.0f frames/s)\n", "rumo-batch 500 frames --jobs 1", one, 500 / one
    printf "%-42s %9.3f s   (%.0f frames/s)\n", "rumo-batch 500 frames --jobs 2", two, 500 / two
    printf "%-42s %9.2f x\n", "rumo-batch --jobs 2 speed-up", one / two
}'
