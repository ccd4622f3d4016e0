#!/usr/bin/env bash
# Fails when a ctest run (its output in LOG) skipped a test that may not skip on this
# machine: a skip counts as a pass in ctest and would hide a test that no longer runs.
#
#   scripts/check-skips.sh LOG
#
# Allowed: the eight-lane kernel's test on a processor without AVX-512. Nothing else.
set -euo pipefail
log="$1"
allowed=()
if ! grep -qw avx512f /proc/cpuinfo 2>/dev/null; then
    allowed+=("ModelKernelWidths.EightLanesGiveTheSameBits")
fi
status=0
while IFS= read -r name; do
    [ -n "$name" ] || continue
    ok=false
    for a in "${allowed[@]+"${allowed[@]}"}"; do
        [ "$name" = "$a" ] && ok=true
    done
    if [ "$ok" = true ]; then
        echo "check-skips.sh: $name skipped (allowed here)" >&2
    else
        echo "check-skips.sh: $name was skipped; it must run here (see its skip message in $log)" >&2
        status=1
    fi
done < <(sed -n 's/^[[:space:]]*[0-9][0-9]* - \(.*\) (Skipped)$/\1/p' "$log")
exit "$status"
