#!/usr/bin/env bash
# The real frames under the square's eight symmetries (bench/real_frames_bench), one job,
# RUNS times (default 5); with BASE_BUILD (the build folder of another revision that holds
# the same benchmark), that build's runs alternate with this one's, so that both see the
# machine in the same state. Prints the medians of the time for all frames, of the median
# frame's time, and the median evaluations over the real frames.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
runs=${RUNS:-5}
cmake --build "$build" -j6 --target real_frames_bench >/dev/null
builds=("$build")
[ -n "${BASE_BUILD:-}" ] && builds+=("$BASE_BUILD")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for _ in $(seq "$runs"); do
    for i in "${!builds[@]}"; do
        "${builds[$i]}/bench/real_frames_bench" --benchmark_format=csv 2>/dev/null | tail -1 >>"$scratch/$i"
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
# CSV: name,iterations,real_time,cpu_time,time_unit,...,frames,median_evaluations,median_frame_ms
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for i in "${!builds[@]}"; do
    all=$(cut -d, -f3 "$scratch/$i" | median)
    frame=$(awk -F, '{ print $NF }' "$scratch/$i" | median)
    evaluations=$(awk -F, '{ print $(NF - 1) }' "$scratch/$i" | median)
    printf '%-32s all frames %8.0f ms   median frame %6.2f ms   median evaluations %s\n' \
           "${builds[$i]}" "$all" "$frame" "$evaluations"
done
