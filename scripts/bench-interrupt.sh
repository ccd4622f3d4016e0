#!/usr/bin/env bash
# Whole-process timing of Ctrl-C inside a long stack (a measurement, not a test): an HDF5
# of a few KB that declares 1,000,000 frames of 64 x 64 fill values, processed by rumo-batch
# and by Python's process_many; SIGINT after two seconds, then the time until the process
# has ended, its peak memory and the lines it wrote. Five runs each, one line per run.
#
#   scripts/bench-interrupt.sh [RUNS]
# Environment: BUILD_DIR (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${1:-5}
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target rumo-batch _rumo >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/folder"
/usr/bin/python3 tests/hostile/write_fill_stack.py "$work/folder/stack.h5" 1000000 64 5

RUNS=$runs WORK=$work BATCH="$root/$build/rumo-batch" PYTHONPATH="$root/$build" /usr/bin/python3 - <<'PY'
import os, signal, subprocess, sys, time

work, runs = os.environ["WORK"], int(os.environ["RUNS"])
stack = os.path.join(work, "folder", "stack.h5")
python = ("import rumo\n"
          "with open(%r, 'w') as out:\n"
          "    for r in rumo.process_many(%r):\n"
          "        out.write(r.fileName + '\\n')\n" % (os.path.join(work, "py.txt"), stack))
programs = {
    "rumo-batch": ([os.environ["BATCH"], "--quiet", "--output", os.path.join(work, "results.txt"),
                    os.path.join(work, "folder")], os.path.join(work, "results.txt")),
    "process_many": ([sys.executable, "-c", python], os.path.join(work, "py.txt")),
}
for name, (command, written) in programs.items():
    for run in range(runs):
        child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(2.0)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        _, status, usage = os.wait4(child.pid, 0)
        after = time.monotonic() - sent
        with open(written) as f:
            lines = sum(1 for _ in f)
        print(f"{name:13s} run {run + 1}: SIGINT to exit {after * 1000:6.1f} ms, peak {usage.ru_maxrss / 1024:6.1f} MB, "
              f"{lines} lines")
PY
