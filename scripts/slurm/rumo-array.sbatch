#!/usr/bin/env bash
# rumo-batch over a folder as a Slurm job array of N shards, and a merge job after it.
#
#   bash scripts/slurm/rumo-array.sbatch FOLDER N CORES OUTPUT
#
# Submits (from a login node) an array of N tasks, task K running
#   rumo-batch --shard K/N --jobs CORES --output OUTPUT.parts/part_K.txt FOLDER
# with CORES cores each, and a merge job that starts when every task has ended well
# (--dependency=afterok) and writes OUTPUT with rumo-batch --merge; it prints both job ids.
# The table in OUTPUT is byte for byte that of one rumo-batch run over FOLDER.
#
# Environment: RUMO_BATCH, the rumo-batch program (default: build/rumo-batch beside this
# script's project, else rumo-batch on the PATH); SBATCH_ARGS, more sbatch options for both
# jobs (a partition, a time limit, an account). Slurm runs this same file for the tasks and
# the merge (RUMO_ROLE says which).
#SBATCH --job-name=rumo
set -euo pipefail

case "${RUMO_ROLE:-submit}" in
shard)
    exec "$RUMO_BATCH" --quiet --shard "$SLURM_ARRAY_TASK_ID/$RUMO_SHARDS" --jobs "$RUMO_CORES" \
         --output "$RUMO_PARTS/part_$SLURM_ARRAY_TASK_ID.txt" "$RUMO_FOLDER" >/dev/null
    ;;
merge)
    parts=()
    for k in $(seq 1 "$RUMO_SHARDS"); do parts+=("$RUMO_PARTS/part_$k.txt"); done
    exec "$RUMO_BATCH" --merge --output "$RUMO_OUTPUT" "${parts[@]}"
    ;;
submit)
    ;;
*)
    echo "rumo-array.sbatch: unknown RUMO_ROLE '$RUMO_ROLE'" >&2
    exit 2
    ;;
esac

if [ $# -ne 4 ]; then
    sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi
folder=$1 shards=$2 cores=$3 output=$4
case "$shards$cores" in *[!0-9]*|'') echo "rumo-array.sbatch: N and CORES are whole numbers" >&2; exit 2 ;; esac
[ "$shards" -ge 1 ] && [ "$cores" -ge 1 ] || { echo "rumo-array.sbatch: N and CORES are at least 1" >&2; exit 2; }
[ -d "$folder" ] || { echo "rumo-array.sbatch: no folder $folder" >&2; exit 2; }
command -v sbatch >/dev/null || { echo "rumo-array.sbatch: sbatch is missing" >&2; exit 2; }

here=$(cd "$(dirname "$0")" && pwd)
batch=${RUMO_BATCH:-}
if [ -z "$batch" ]; then
    if [ -x "$here/../../build/rumo-batch" ]; then batch="$here/../../build/rumo-batch"
    else batch=$(command -v rumo-batch || true); fi
fi
[ -n "$batch" ] && [ -x "$batch" ] || { echo "rumo-array.sbatch: no rumo-batch program (set RUMO_BATCH)" >&2; exit 2; }

# The jobs run elsewhere: every path absolute. The folder as given, made absolute, so that
# the file names in the table are those of a run on this folder.
absolute() { case "$1" in /*) printf '%s' "$1" ;; *) printf '%s/%s' "$PWD" "$1" ;; esac; }
batch=$(cd "$(dirname "$batch")" && pwd)/$(basename "$batch")
folder=$(absolute "$folder")
output=$(absolute "$output")
parts="$output.parts"
mkdir -p "$parts"
rm -f "$parts"/part_*.txt

export RUMO_BATCH="$batch" RUMO_FOLDER="$folder" RUMO_SHARDS="$shards" RUMO_CORES="$cores" \
       RUMO_PARTS="$parts" RUMO_OUTPUT="$output"
# shellcheck disable=SC2086
array=$(RUMO_ROLE=shard sbatch --parsable ${SBATCH_ARGS:-} --array="1-$shards" --cpus-per-task="$cores" \
        --output="$parts/slurm-%A_%a.log" --export=ALL "$0")
array=${array%%;*}
# shellcheck disable=SC2086
merge=$(RUMO_ROLE=merge sbatch --parsable ${SBATCH_ARGS:-} --dependency="afterok:$array" --cpus-per-task=1 \
        --output="$parts/slurm-merge-%j.log" --export=ALL "$0")
merge=${merge%%;*}
echo "array $array"
echo "merge $merge"
