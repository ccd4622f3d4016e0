#!/usr/bin/env bash
# Screenshot of the RUMO window on a virtual X server.
#
#   scripts/screenshot.sh [--process] [--azimuthal] [--series] [config-folder] [output.png]
#
# The program runs in config-folder (default: the current folder), so it reads the
# "rumogui.conf" found there. With --process the Process File button is clicked once
# before the picture is taken; with --azimuthal the Azimuthal profile check box then too;
# with --series Process Folder runs, the Series check box and Previous File are clicked, the map is zoomed by
# two wheel notches and the cursor left over it for the readout. The picture goes to output.png (default: docs/window.png
# of the project). The program is $RUMO_BINARY, else build/rumo or build-gui/rumo.
# Needs xvfb, xauth, xdotool, x11-apps (xwd) and netpbm (xwdtopnm, pnmtopng).
set -euo pipefail

process=false
azimuthal=false
series=false
while [ "${1:-}" = "--process" ] || [ "${1:-}" = "--azimuthal" ] || [ "${1:-}" = "--series" ]; do
    case "$1" in
    --process) process=true ;;
    --azimuthal) azimuthal=true ;;
    --series) series=true ;;
    esac
    shift
done

root="$(cd "$(dirname "$0")/.." && pwd)"
folder="$(cd "${1:-.}" && pwd)"
output="${2:-$root/docs/window.png}"
case "$output" in /*) ;; *) output="$PWD/$output" ;; esac

binary="${RUMO_BINARY:-}"
if [ -z "$binary" ]; then
    for candidate in "$root/build/rumo" "$root/build-gui/rumo"; do
        if [ -x "$candidate" ]; then binary="$candidate"; break; fi
    done
fi
if [ -z "$binary" ] || [ ! -x "$binary" ]; then
    echo "screenshot.sh: no rumo program found; build it first or set RUMO_BINARY" >&2
    exit 1
fi
binary="$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")"
for tool in xvfb-run xdotool xwd xwdtopnm pnmtopng; do
    command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

mkdir -p "$(dirname "$output")"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT

# Everything below runs inside the virtual display that xvfb-run sets up and removes.
export RUMO_SHOT_BINARY="$binary" RUMO_SHOT_FOLDER="$folder" RUMO_SHOT_OUTPUT="$output" RUMO_SHOT_LOG="$log"
export RUMO_SHOT_PROCESS="$process" RUMO_SHOT_AZIMUTHAL="$azimuthal" RUMO_SHOT_SERIES="$series"
xvfb-run -a -s "-screen 0 1700x800x24" bash -c '
    set -euo pipefail
    cd "$RUMO_SHOT_FOLDER"
    QT_QPA_PLATFORM=xcb "$RUMO_SHOT_BINARY" >"$RUMO_SHOT_LOG" 2>&1 &
    program=$!
    stop() { kill "$program" 2>/dev/null || true; wait "$program" 2>/dev/null || true; }
    trap stop EXIT
    window=""
    for attempt in $(seq 120); do
        kill -0 "$program" 2>/dev/null || { echo "screenshot.sh: the program ended" >&2; exit 1; }
        window="$(xdotool search --onlyvisible --name "^RUMO\$" 2>/dev/null | head -n 1 || true)"
        [ -n "$window" ] && break
        sleep 0.5
    done
    [ -n "$window" ] || { echo "screenshot.sh: the window did not appear" >&2; exit 1; }
    # Let the first paint of the freshly mapped window finish.
    sleep 2
    if [ "$RUMO_SHOT_PROCESS" = true ]; then
        # The middle of the Process File button (x 640 to 820, y 5 to 35 in the window).
        xdotool mousemove --window "$window" 730 20 click 1
        sleep 3
    fi
    if [ "$RUMO_SHOT_AZIMUTHAL" = true ]; then
        # The Azimuthal profile check box (x 640 to 820, y 140 to 160).
        xdotool mousemove --window "$window" 650 150 click 1
        sleep 2
    fi
    if [ "$RUMO_SHOT_SERIES" = true ]; then
        # Process Folder (x 840 to 1020, y 5 to 35), then the Series check box (x 40 to 110,
        # y 690 to 710), then two wheel notches and a rest over the map (x 840 to 1580, y 40 to 680).
        xdotool mousemove --window "$window" 930 20 click 1
        sleep 8
        xdotool mousemove --window "$window" 50 700 click 1
        sleep 1
        # Previous File (x 640 to 720, y 120 to 140): the last frame but one, processed.
        xdotool mousemove --window "$window" 680 130 click 1
        sleep 3
        xdotool mousemove --window "$window" 1180 330 click 4 click 4
        sleep 1
        xdotool mousemove --window "$window" 1190 340
        sleep 1
    fi
    xwd -silent -id "$window" | xwdtopnm 2>/dev/null | pnmtopng >"$RUMO_SHOT_OUTPUT"
' || { echo "screenshot.sh: failed; program output:" >&2; cat "$log" >&2; exit 1; }

echo "$output"
