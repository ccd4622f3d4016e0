#!/usr/bin/env bash
# Whole-process timing of many frames (a measurement, not a test): how the time of
# rumo-batch grows from 1,000 to 100,000 frames of 64 x 64 pixels, N shards as N processes
# against one process with --jobs N, the Slurm array on a single-node cluster started
# here, and what listing and merging 100,000 files cost. Prints one table.
#
#   scripts/bench-scale.sh [MAX]     # MAX frames at most (default 100000)
# Environment: BUILD_DIR (default build). The Slurm row needs root, slurm-wlm and munge.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
max=${1:-100000}
build=${BUILD_DIR:-build}
bash scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target rumo-batch >/dev/null
batch="$root/$build/rumo-batch"
cores=$(nproc)

work=$(mktemp -d)
cluster="$work/cluster"
trap 'bash scripts/slurm/local-cluster.sh stop "$cluster" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

# One example frame, hard-linked under MAX names.
frames="$work/frames"
mkdir -p "$frames"
# A file takes at most 65,000 links (ext4): a fresh copy for every 50,000 names.
mkdir -p "$work/seeds"
links() {   # links FOLDER COUNT: f000000.002 ... f<COUNT-1>.002 in FOLDER, links of the example frame
    /usr/bin/python3 -c 'import os, shutil, sys
seeds, dst, n, example = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
for i in range(n):
    seed = os.path.join(seeds, "seed%d.002" % (i // 50000))
    if not os.path.exists(seed):
        shutil.copyfile(example, seed)
    os.link(seed, os.path.join(dst, "f%06d.002" % i))' "$work/seeds/$(basename "$1")" "$1" "$2" "$root/examples/03_tilted.002"
}
mkdir -p "$work/seeds/frames"
links "$frames" "$max"

seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null 2>&1; end=$(date +%s.%N); awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'; }
row() { awk -v what="$1" -v t="$2" -v n="$3" 'BEGIN { printf "%-62s %9.2f s %9.0f frames/s\n", what, t, n / t }'; }
subset() {   # a folder with the first $1 frames, by hard links
    local dir="$work/first$1"
    if [ ! -d "$dir" ]; then
        mkdir -p "$dir" "$work/seeds/first$1"
        links "$dir" "$1"
    fi
    echo "$dir"
}

echo "rumo-batch on $cores cores, 64 x 64 frames; whole-process wall time"
for n in 1000 10000 100000; do
    [ "$n" -le "$max" ] || continue
    dir=$( [ "$n" = "$max" ] && echo "$frames" || subset "$n" )
    row "--jobs $cores, $n frames" "$(seconds "$batch" --quiet --jobs "$cores" --output "$work/t$n.txt" "$dir")" "$n"
done

n=$(( max < 10000 ? max : 10000 ))
dir=$( [ "$n" = "$max" ] && echo "$frames" || subset "$n" )
run_shards() {
    local k pids=()
    for ((k = 1; k <= cores; k++)); do
        "$batch" --quiet --jobs 1 --shard "$k/$cores" --output "$work/part_$k.txt" "$dir" >/dev/null &
        pids+=($!)
    done
    wait "${pids[@]}"
    "$batch" --merge --output "$work/merged.txt" $(for ((k = 1; k <= cores; k++)); do echo "$work/part_$k.txt"; done)
}
row "$cores shards as $cores processes (--jobs 1) + merge, $n frames" "$(seconds run_shards)" "$n"
"$batch" --quiet --jobs "$cores" --output "$work/one.txt" "$dir" >/dev/null
cmp -s "$work/merged.txt" "$work/one.txt" || echo "  (the merged table differs from one run!)"

if conf=$(bash scripts/slurm/local-cluster.sh start "$cluster" "$cores" 2>"$work/cluster.err"); then
    run_slurm() {
        local out merge state
        out=$(SLURM_CONF="$conf" RUMO_BATCH="$batch" bash scripts/slurm/rumo-array.sbatch "$dir" "$cores" 1 "$work/slurm.txt")
        merge=$(echo "$out" | sed -n 's/^merge //p')
        while state=$(SLURM_CONF="$conf" squeue -h -j "$merge" -o %T 2>/dev/null) && [ -n "$state" ]; do sleep 0.1; done
    }
    row "Slurm array of $cores shards + merge job, $n frames" "$(seconds run_slurm)" "$n"
    cmp -s "$work/slurm.txt" "$work/one.txt" || echo "  (the Slurm table differs from one run!)"
else
    echo "Slurm array: skipped ($(tail -n 1 "$work/cluster.err"))"
fi

# The fixed costs at the largest size: listing (shard max/max reads the whole folder and
# processes one file) and merging (the parts of $cores shards of the whole run).
row "listing $max files (--shard $max/$max: one frame processed)" \
    "$(seconds "$batch" --quiet --shard "$max/$max" --output "$work/last.txt" "$frames")" "$max"
for ((k = 1; k <= cores; k++)); do
    "$batch" --quiet --jobs 1 --shard "$k/$cores" --output "$work/big_$k.txt" "$frames" >/dev/null &
done
wait
row "merging $cores parts of $max lines" \
    "$(seconds "$batch" --merge --output "$work/bigmerged.txt" $(for ((k = 1; k <= cores; k++)); do echo "$work/big_$k.txt"; done))" "$max"
