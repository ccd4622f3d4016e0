#!/usr/bin/env bash
# The program as an operator uses it, on a virtual X server of its own:
#
#   window_e2e.sh RUMO WORKDIR FRAMES LINES [SCREENSHOT]
#
# Starts RUMO in WORKDIR (which holds "rumogui.conf"), clicks Process Folder, waits until
# FRAMES/results.txt has LINES lines, checks Azimuthal profile, clicks Save Graphics, waits
# for the three PNG files in FRAMES, optionally captures the window to SCREENSHOT (needs xwd and netpbm), clicks Exit
# and ends with the program's exit status. Every wait is bounded; 77 means the X tools are
# missing, 1 a step that did not happen (the program's output is printed then).
set -u

binary="$1" workdir="$2" frames="$3" lines="$4" screenshot="${5:-}"

for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "window_e2e.sh: $tool is missing" >&2; exit 77; }
done

scratch="$(mktemp -d)"
xvfb=""
program=""
cleanup() {
    [ -n "$program" ] && kill "$program" 2>/dev/null && wait "$program" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
    echo "window_e2e.sh: $1" >&2
    kill -0 "$xvfb" 2>/dev/null || echo "window_e2e.sh: the X server has ended" >&2
    [ -f "$scratch/rumo.log" ] && tail -n 40 "$scratch/rumo.log" >&2
    exit 1
}

# Waits up to $1 tenths of a second for the command after it to succeed.
within() {
    local tenths="$1"
    shift
    for _ in $(seq "$tenths"); do
        "$@" && return 0
        [ -n "$program" ] && ! kill -0 "$program" 2>/dev/null && return 1
        sleep 0.1
    done
    return 1
}

# The server picks a free display itself and tells its number on descriptor 3.
Xvfb -displayfd 3 -screen 0 1700x800x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" </dev/null &
xvfb=$!
within 200 test -s "$scratch/display" || fail "Xvfb did not start: $(cat "$scratch/xvfb.log")"
export DISPLAY=":$(head -n 1 "$scratch/display")"
# The program starts only once the server answers a client.
within 200 xdotool getmouselocation >/dev/null 2>&1 ||
    fail "Xvfb named $DISPLAY but does not answer there: $(cat "$scratch/xvfb.log")"

cd "$workdir" || fail "no folder $workdir"
# Under a locale with a decimal comma: the toolkit takes the user's locale, the program's
# files must keep the decimal point all the same (the table is compared with rumo-batch's).
start_program() {
    LC_ALL=de_DE.UTF-8 QT_QPA_PLATFORM=xcb "$binary" >"$scratch/rumo.log" 2>&1 </dev/null &
    program=$!
}
start_program

find_window() {
    window="$(xdotool search --onlyvisible --name '^RUMO$' 2>/dev/null | head -n 1)"
    [ -n "$window" ]
}
# Now and then, with the sanitizers and other tests running beside it, the toolkit's
# connection fails ("could not connect to display") although the server answers other
# clients, once and on a loaded machine twice in a row. That is before any of the program's
# own code runs; start it again, a few times at most.
attempt=1
until within 300 find_window; do
    kill -0 "$program" 2>/dev/null && fail "the window did not appear"
    grep -q "could not connect to display" "$scratch/rumo.log" || fail "the program ended before its window appeared"
    wait "$program"
    [ "$attempt" -lt 5 ] || fail "the program could not connect to $DISPLAY in $attempt attempts"
    attempt=$((attempt + 1))
    echo "window_e2e.sh: the program could not connect to $DISPLAY; starting it again" >&2
    sleep 0.5
    start_program
done
# Let the freshly mapped window finish its first paint.
sleep 1

# Buttons at their fixed places in the 1600 x 720 window: the centre of each.
click() { xdotool mousemove --sync --window "$window" "$1" "$2" click 1; }
count_lines() { [ -f "$frames/results.txt" ] && [ "$(wc -l <"$frames/results.txt")" -ge "$lines" ]; }
count_images() { [ "$(find "$frames" -maxdepth 1 -name '*_[12a][dz]_*.png' | wc -l)" -ge 3 ]; }

click 930 20 # Process Folder
within 1200 count_lines || fail "results.txt did not reach $lines lines"

click 650 150 # the Azimuthal profile check box: Save Graphics then writes a third image
click 1330 20 # Save Graphics
within 300 count_images || fail "the three images were not saved"

if [ -n "$screenshot" ]; then
    xwd -silent -id "$window" | xwdtopnm 2>/dev/null | pnmtopng >"$screenshot" || fail "no screenshot"
fi

click 1550 20 # Exit
ended() { ! kill -0 "$program" 2>/dev/null; }
within 300 ended || fail "Exit did not end the program"
wait "$program"
status=$?
program=""
exit "$status"
