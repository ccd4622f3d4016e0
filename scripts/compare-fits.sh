#!/usr/bin/env bash
# Compares the numbers of this checkout's rumo-batch with those of an earlier revision (a
# measurement for speed work, not a test): the deterministic stages (ellipse estimate,
# regression, start) must agree to 1e-12 relative, and every fit must reach the earlier
# chi-square within 1e-6 relative or lower. Runs both over the real frames (when present),
# the example frames and the frame corpus of the tests; prints every difference and ends
# with status 1 when there is one.
#
#   scripts/compare-fits.sh REV       # e.g. scripts/compare-fits.sh HEAD~3
# Environment: BUILD_DIR (default build) for this checkout's build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
rev=${1:?a revision to compare with}
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target rumo-batch >/dev/null

work=$(mktemp -d)
trap 'git -C "$root" worktree remove --force "$work/old" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
git worktree add --detach "$work/old" "$rev" >/dev/null 2>&1
cmake -S "$work/old" -B "$work/old/build" -DCMAKE_BUILD_TYPE=Release -DRUMO_WINDOW=OFF -DBUILD_TESTING=OFF \
      -DRUMO_BENCHMARKS=OFF >/dev/null
cmake --build "$work/old/build" -j"$(nproc)" --target rumo-batch >/dev/null

folders=("$root/examples" "$root/tests/corpus/frames")
[ -d "$root/../shared/data/real" ] && folders+=("$root/../shared/data/real")
status=0
for folder in "${folders[@]}"; do
    "$work/old/build/rumo-batch" --quiet --jobs 1 --output "$work/old.txt" --json "$work/old.jsonl" "$folder" >/dev/null
    "$build/rumo-batch" --quiet --jobs 1 --output "$work/new.txt" --json "$work/new.jsonl" "$folder" >/dev/null
    /usr/bin/python3 - "$work/old.jsonl" "$work/new.jsonl" "$folder" <<'PY' || status=1
import json, math, sys

old = [json.loads(line) for line in open(sys.argv[1])]
new = [json.loads(line) for line in open(sys.argv[2])]
folder = sys.argv[3]
bad = 0

def close(a, b, rel):
    if a is None or b is None:
        return a is None and b is None
    if isinstance(a, list):
        return len(a) == len(b) and all(close(x, y, rel) for x, y in zip(a, b))
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return abs(a - b) <= rel * max(abs(a), abs(b)) or a == b

if [o["file"] for o in old] != [n["file"] for n in new]:
    print(f"{folder}: other files or order"); sys.exit(1)
for o, n in zip(old, new):
    for key in ("ellipse", "ellipseErrors", "sigmaMin", "sigmaMax", "regression", "start", "startErrors", "chi2Start"):
        if not close(o[key], n[key], 1e-12):
            print(f"{o['file']}: {key} {o[key]} -> {n[key]}"); bad += 1
    if o["status"] != n["status"] and not (o["status"] != "ok" and n["status"] == "ok"):
        print(f"{o['file']}: status {o['status']} -> {n['status']}"); bad += 1
    a, b = o["chi2Fit"], n["chi2Fit"]
    if a is not None and (b is None or b > a * (1 + 1e-6) + 1e-300):
        print(f"{o['file']}: chi2Fit {a} -> {b}"); bad += 1
print(f"{folder}: {len(old)} frames, {bad} differences")
sys.exit(1 if bad else 0)
PY
done
exit "$status"
