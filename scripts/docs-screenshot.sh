#!/usr/bin/env bash
# Makes docs/window.png: the window on the example frame 03_tilted.002 after one click
# on Process File, on a virtual X server; and docs/azimuthal_window.png, the same with the
# Azimuthal profile check box clicked; and docs/series_window.png, the window after Process
# Folder with the Series view on and the map zoomed.
# BUILD_DIR (default build) is the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD_DIR:-build}
bash scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target rumo >/dev/null

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cat >"$folder/rumogui.conf" <<CONF
minRadius_screen=5
maxRadius_screen=25
minRadius_chi2=5
maxRadius_chi2=25
workingFolder='$root/examples'
workingFile='$root/examples/03_tilted.002'
CONF
RUMO_BINARY="$(cd "$build" && pwd)/rumo" bash scripts/screenshot.sh --process "$folder" "$root/docs/window.png"
RUMO_BINARY="$(cd "$build" && pwd)/rumo" bash scripts/screenshot.sh --process --azimuthal "$folder" \
    "$root/docs/azimuthal_window.png"
RUMO_BINARY="$(cd "$build" && pwd)/rumo" bash scripts/screenshot.sh --series "$folder" "$root/docs/series_window.png"
