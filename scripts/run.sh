#!/usr/bin/env bash
# Installs what is missing, builds, and opens the window on the example frames.
# Without a display it runs the batch tool on them and prints the results table.
# The checkout stays untouched: the window runs in a scratch folder with its own
# copy of the configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target rumo rumo-batch

examples="$root/examples"
first=$(ls "$examples"/*.002 2>/dev/null | sort | head -n 1 || true)
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display available: running rumo-batch on the examples instead of the window."
    table=$(mktemp)
    build/rumo-batch --quiet --output "$table" "$examples" >/dev/null
    cat "$table"
    rm -f "$table"
    exit 0
fi

work="${XDG_CACHE_HOME:-$HOME/.cache}/rumo"
mkdir -p "$work"
cat > "$work/rumogui.conf" <<CONF
minRadius_screen=5
maxRadius_screen=25
minRadius_chi2=5
maxRadius_chi2=25
workingFolder='$examples'
workingFile='$first'
CONF
cd "$work"
exec "$root/build/rumo"
