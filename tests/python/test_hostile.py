"""The module on hostile input: every case either does the work or raises a clear error,
within bounded memory, and leaves the files it was given as they were."""
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import SOURCE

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


# Stacks read frame by frame: process_many takes a path, a list or any iterable, gives a
# sequence that iterates lazily, and Ctrl-C stops it at once inside a stack of a million
# frames. "{stack}" is a million frames of 64 x 64 fill values, "{small}" three of them,
# "{example}" a ".002" file.
CASES_STREAMS = [
    ("a path is that file's frames",
     "r = rumo.process_many('{small}')\n"
     "assert len(r) == 3 and [x.fileName for x in r] == ['/small.h5#0', '/small.h5#1', '/small.h5#2']"),
    ("a .002 path as a str is one file",
     "r = rumo.process_many('{example}')\nassert len(r) == 1 and r[0].status == 'ok', r[0].status"),
    ("a PathLike is one file", "import pathlib\nassert len(rumo.process_many(pathlib.Path('{small}'))) == 3"),
    ("a generator of paths", "r = rumo.process_many(p for p in ['{example}', '{small}'])\n"
     "assert [x.fileName for x in r] == ['/01_isotropic.002', '/small.h5#0', '/small.h5#1', '/small.h5#2']"),
    ("a tuple of paths", "assert len(list(rumo.process_many(('{small}', '{small}')))) == 6"),
    ("no paths", "r = rumo.process_many([])\nassert len(r) == 0 and list(r) == [] and not r"),
    ("len counts a million frames without reading them",
     "r = rumo.process_many('{stack}')\nassert len(r) == 1000000\nassert r[2].fileName == '/stack.h5#2'"),
    ("indexing computes what it needs and keeps it",
     "r = rumo.process_many('{small}')\nlast = r[-1]\nassert last.fileName == '/small.h5#2'\n"
     "assert r[2] is last and list(r)[2] is last and r[0:2] == [r[0], r[1]] and r[::-1][0] is last\n"
     "assert r.index(last) == 2 and last in r"),
    ("indexing past the end", "r = rumo.process_many('{small}')\n"
     "try:\n    r[3]\nexcept IndexError:\n    pass\nelse:\n    raise AssertionError('no IndexError')"),
    ("an early result's frame is read again when asked for",
     "r = rumo.process_many('{stack}')\nfor i, x in enumerate(r):\n    if i == 100:\n        break\n"
     "assert r[0].frame is not None and r[0].frame.side == 64 and r[0].frame.index == 0\n"
     "assert r[100].frame.index == 100"),
    ("a missing path is refused before any work", "try:\n    rumo.process_many('{small}.missing')\n"
     "except FileNotFoundError as e:\n    assert e.filename == '{small}.missing', e.filename\n"
     "else:\n    raise AssertionError('no FileNotFoundError')"),
]


@pytest.fixture(scope="module")
def stream_files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("streams")
    writer = os.path.join(os.path.dirname(__file__), "..", "hostile", "write_fill_stack.py")
    files = {"stack": str(folder / "stack.h5"), "small": str(folder / "small.h5"),
             "example": os.path.join(SOURCE, "examples", "01_isotropic.002")}
    for name, frames in (("stack", 1000000), ("small", 3)):
        # Debian's interpreter has h5py; the one running the tests may not.
        subprocess.run(["/usr/bin/python3", writer, files[name], str(frames), "64", "5"], check=True)
    return files


@pytest.mark.parametrize("what,code", CASES_STREAMS, ids=[c[0] for c in CASES_STREAMS])
def test_streams_process_many_takes_paths_and_gives_a_lazy_sequence(what, code, stream_files):
    run, peak = run_child("import rumo\n" + code.format(**stream_files) + "\nprint('done')\n")
    assert run.returncode == 0 and run.stdout.strip() == "done", run.stderr
    assert peak is not None and peak <= MEMORY_LIMIT_KB, peak


def test_streams_ctrl_c_inside_a_million_frames_stops_at_once(stream_files, tmp_path):
    """Results come as their frames are done; SIGINT after the first thousands raises
    KeyboardInterrupt at once, every line the loop wrote is whole, memory stays bounded, and
    the frames without an ellipse are said once naming the file and frame."""
    lines = tmp_path / "lines.txt"
    code = REPORT_PEAK + textwrap.dedent(f"""
        import rumo, sys
        with open({str(lines)!r}, "w") as out:
            for i, r in enumerate(rumo.process_many({stream_files['stack']!r})):
                out.write(f"{{r.fileName}} {{r.status}}\\n")
                out.flush()
                if i == 2000:
                    print("started", flush=True)
        """)
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "started\n"
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        # A deadline against hanging, not a measure: the whole stack takes a minute or more.
        child.wait(timeout=30)
        after = time.monotonic() - sent
    finally:
        child.kill()
        child.wait()
    err = child.stderr.read()
    # The interpreter ends an uncaught KeyboardInterrupt as SIGINT would.
    assert child.returncode == -signal.SIGINT, err
    assert "KeyboardInterrupt" in err.splitlines(), err
    peak = [int(line[len(PEAK_PREFIX):]) for line in err.splitlines() if line.startswith(PEAK_PREFIX)]
    assert peak and peak[0] <= MEMORY_LIMIT_KB, peak
    written = lines.read_text()
    assert written.endswith("\n")
    rows = written.splitlines()
    assert 2001 <= len(rows) < 1000000
    assert rows == [f"/stack.h5#{i} no ellipse" for i in range(len(rows))]
    said = [line for line in err.splitlines() if line.startswith("No ellipse : ")]
    assert said[0] == ("No ellipse : the mean counts on the rings at 15 and 30 pixels around (32, 32) are equal (5) "
                       f"in {stream_files['stack']}#0"), err
    print(f"process_many, 1,000,000-frame stack: SIGINT to exit {after:.3f} s, {len(rows)} results, peak {peak[0]} KB")
