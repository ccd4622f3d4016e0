#!/usr/bin/env bash
# Installs what is missing, builds, and opens the window on the example frames.
# Without a display it runs the batch tool on them and prints the results table.
# The checkout stays untouched: the window runs in a scratch folder with its own
# copy of the configuration, and the batch table goes to a temporary file.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
examples="$root/examples"

bash scripts/install-deps.sh

# A display the window can use: an X server that answers (xdpyinfo is in x11-utils).
display=false
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    display=true
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
if ! $display; then
    cmake --build build -j"$(nproc)" --target rumo-batch
    echo "No display available: running rumo-batch on the example frames instead of the window."
    table=$(mktemp)
    trap 'rm -f "$table"' EXIT
    build/rumo-batch --quiet --output "$table" "$examples" >/dev/null
    cat "$table"
    exit 0
fi
cmake --build build -j"$(nproc)" --target rumo

# The window reads and writes "rumogui.conf" in its current folder: a scratch folder
# whose configuration names the examples folder and its first frame.
first=$(find "$examples" -maxdepth 1 -name '*.002' -type f | sort | head -n 1)
work="${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/rumo"
mkdir -p "$work"
cat >"$work/rumogui.conf" <<CONF
minRadius_screen=5
maxRadius_screen=25
minRadius_chi2=5
maxRadius_chi2=25
workingFolder='$examples'
workingFile='$first'
CONF
cd "$work"
exec "$root/build/rumo"
