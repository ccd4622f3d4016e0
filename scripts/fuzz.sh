#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each in turn, seeded from
# tests/corpus. Fails on the first crash, hang or broken check; the input that caused it
# is left in build-fuzz/findings/.
#
#   scripts/fuzz.sh [SECONDS]   # per target, default 60
#   scripts/fuzz.sh --runs N [--workers W] [--max-time SECONDS] [--rss-limit MB] [FORMAT...]
#
# The second form is the long run, off CI: N executions per target, shared among W
# processes on one corpus (default: every core), each given its share of N and stopped
# early at --max-time. FORMAT is one of frames, config, poni, edf, tiff, cbf, hdf5 (default: all).
# It prints, per target, the executions that really ran, the corpus and its coverage.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=60 runs="" workers="${JOBS:-$(nproc)}" max_time=0 rss_limit=2048 chosen=()
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs="$2"; shift 2 ;;
        --workers) workers="$2"; shift 2 ;;
        --max-time) max_time="$2"; shift 2 ;;
        --rss-limit) rss_limit="$2"; shift 2 ;;
        --*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
        *) if [ -z "$runs" ] && [ ${#chosen[@]} -eq 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then seconds="$1"
           else chosen+=("$1"); fi
           shift ;;
    esac
done
[ -z "$runs" ] || [[ "$runs" =~ ^[1-9][0-9]*$ && "$workers" =~ ^[1-9][0-9]*$ && "$max_time" =~ ^[0-9]+$ ]] ||
    { echo "fuzz.sh: --runs, --workers and --max-time take whole numbers" >&2; exit 2; }
jobs="${JOBS:-$(nproc)}"
cxx="$(command -v clang++-14 || command -v clang++ || true)"
[ -n "$cxx" ] || { echo "fuzz.sh: clang++ is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }

# The frame, configuration and PONI readers, then every detector image reader.
pairs=(frame_reader:frames config_reader:config poni_reader:poni)
formats=(edf tiff cbf hdf5)
for format in "${formats[@]}"; do
    pairs+=("${format}_reader:${format}")
done
if [ ${#chosen[@]} -gt 0 ]; then
    all=("${pairs[@]}") pairs=()
    for name in "${chosen[@]}"; do
        found=""
        for pair in "${all[@]}"; do [ "${pair##*:}" = "$name" ] && found="$pair"; done
        [ -n "$found" ] || { echo "fuzz.sh: no target for $name (frames, config, poni, edf, tiff, cbf, hdf5)" >&2; exit 2; }
        pairs+=("$found")
    done
fi

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUMO_FUZZ=ON \
      -DRUMO_WINDOW=OFF -DRUMO_BENCHMARKS=OFF -DBUILD_TESTING=OFF >/dev/null
targets=()
for pair in "${pairs[@]}"; do targets+=("fuzz_${pair%%:*}"); done
cmake --build build-fuzz -j"$jobs" --target "${targets[@]}"

findings="build-fuzz/findings"
mkdir -p "$findings"
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# The long run of one target: workers on one corpus (each reloads what the others add),
# their executions summed from their own final counts, the coverage that of the whole corpus.
long_run() {
    local target="$1" seeds="$2" work="$3" flags=("${@:4}")
    local share=$(( (runs + workers - 1) / workers )) pids=() failed=0 total=0 started ended commit
    # The code that ran: the commit, and a word when the checkout differed from it.
    commit=$(git rev-parse --short HEAD)
    git diff --quiet HEAD -- . ':!docs' || commit="$commit with uncommitted changes"
    [ "$max_time" -gt 0 ] && flags+=(-max_total_time="$max_time")
    echo "fuzz.sh: $target, $runs executions on $workers workers ($share each), seeds from $seeds"
    started=$(date +%s)
    for ((i = 0; i < workers; i++)); do
        "build-fuzz/fuzz/fuzz_$target" -runs="$share" "${flags[@]}" "$work" "$seeds" \
            2>"build-fuzz/$target-long-$i.log" &
        pids+=($!)
    done
    for i in "${!pids[@]}"; do
        if ! wait "${pids[$i]}"; then
            failed=1
            tail -n 60 "build-fuzz/$target-long-$i.log" >&2
            echo "fuzz.sh: $target worker $i failed; the input is in $findings/" >&2
        fi
    done
    ended=$(date +%s)
    for ((i = 0; i < workers; i++)); do
        # A worker stopped by a fault prints no final count: its last status line tells.
        local n
        n=$(grep -E '^stat::number_of_executed_units' "build-fuzz/$target-long-$i.log" | awk '{print $2}')
        [ -n "$n" ] || n=$(grep -oE '^#[0-9]+' "build-fuzz/$target-long-$i.log" | tail -n 1 | tr -d '#')
        total=$(( total + ${n:-0} ))
    done
    # The coverage of the corpus the run left, read once by one process.
    local coverage
    coverage=$("build-fuzz/fuzz/fuzz_$target" -runs=0 "${flags[@]}" "$work" 2>&1 | grep -E 'INITED' | tail -n 1 |
               grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9]+[a-zA-Z]*' || true)
    echo "fuzz.sh: $target: $total executions, $workers workers x $(( ended - started ))s," \
         "corpus $(find "$work" -type f | wc -l) files, $(find "$work" -type f -printf '%s\n' | awk '{ s += $1 } END { print int(s / 1024) }') KB;" \
         "kept by libFuzzer: $coverage; at $commit"
    return "$failed"
}

status=0
for pair in "${pairs[@]}"; do
    target="${pair%%:*}" seeds="tests/corpus/${pair##*:}"
    # New inputs go to a working corpus of the build, so the seeds in the checkout stay as they are.
    work="build-fuzz/corpus-$target"
    mkdir -p "$work"
    # The HDF5 library allocates some metadata (a group's local heap) at the size the file
    # declares before it reads it, and gives up when the read goes past the end of the file:
    # gigabytes of address space, never touched. Such a request is no fault of the reader,
    # so that target alone may ask for up to 1 TiB at once; resident memory stays capped.
    flags=(-timeout=20 -rss_limit_mb="$rss_limit" -print_final_stats=1 -artifact_prefix="$findings/$target-")
    if [ "$target" = hdf5_reader ]; then flags+=(-malloc_limit_mb=1048576); fi
    if [ -n "$runs" ]; then
        long_run "$target" "$seeds" "$work" "${flags[@]}" || status=1
        continue
    fi
    echo "fuzz.sh: $target for ${seconds}s, seeds from $seeds"
    if ! "build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" "${flags[@]}" \
            "$work" "$seeds" 2>"build-fuzz/$target.log"; then
        tail -n 60 "build-fuzz/$target.log" >&2
        echo "fuzz.sh: $target failed; the input is in $findings/" >&2
        exit 1
    fi
    grep -E '^(stat::number_of_executed_units|stat::new_units_added|#[0-9]+ +DONE)' "build-fuzz/$target.log" || true
done
exit "$status"
