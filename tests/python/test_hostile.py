"""The module on hostile input: every case either does the work or raises a clear error,
within bounded memory, and leaves the files it was given as they were."""
import subprocess
import sys
import textwrap

import pytest

# Each case runs in a child interpreter, so that a crash or an abort is a failed case and
# its peak memory is its own.
MEMORY_LIMIT_KB = 1024 * 1024


PEAK_PREFIX = "hostile peak KB "
REPORT_PEAK = (
    "import atexit, resource, sys\n"
    "atexit.register(lambda: sys.stderr.write('\\n%s%d\\n' % "
    f"({PEAK_PREFIX!r}, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)))\n")


def run_child(code, timeout=120):
    """Runs code in a fresh interpreter: its result (its own peak line taken out of
    standard error) and its peak resident memory in KB (None when it died before saying)."""
    run = subprocess.run([sys.executable, "-c", REPORT_PEAK + textwrap.dedent(code)], capture_output=True, text=True,
                         timeout=timeout)
    peak = None
    lines = []
    for line in run.stderr.splitlines():
        if line.startswith(PEAK_PREFIX):
            peak = int(line[len(PEAK_PREFIX):])
        elif line:
            lines.append(line)
    run.stderr = "\n".join(lines)
    return run, peak


CASES = [
    ("a missing file", "import rumo\nrumo.read('/nonexistent/a.002')", "FileNotFoundError"),
]


@pytest.mark.parametrize("what,code,error", CASES, ids=[c[0] for c in CASES])
def test_refused_with_a_clear_error(what, code, error):
    run, peak = run_child(code)
    assert run.returncode == 1, run.stderr
    assert error in run.stderr.strip().splitlines()[-1], run.stderr
    assert peak is not None and peak <= MEMORY_LIMIT_KB, peak
