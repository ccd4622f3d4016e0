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


# Inputs that would take unbounded memory: each is refused before it is spent, with a
# ValueError (rumo.FormatError for a file its reader refuses) that names the sizes or the
# limit. Each case's code may use `tmp`, a scratch folder of its own.
THIN_REFUSED = ("image is 20000 x 1, padded to 20000 x 20000 = 400000000 pixels, more than the limit of "
                "16777216 (max-pixels)")
THIN_EDF = """
def thin_edf(path, width, height):
    header = ('{\\nHeaderID = EH:000001:000000:000000 ;\\nByteOrder = LowByteFirst ;\\nDataType = FloatValue ;\\n'
              'Dim_1 = %d ;\\nDim_2 = %d ;\\nSize = %d ;\\n' % (width, height, width * height * 4))
    header = header.ljust(1022) + '}\\n'
    with open(path, 'wb') as f:
        f.write(header.encode() + b'\\x00\\x00\\x80\\x3f' * (width * height))
"""
CASES_MEMORY = [
    ("a thin array padded", "import numpy as np, rumo\nrumo.Frame(np.ones((1, 20000)), pad=True)",
     "ValueError: counts: " + THIN_REFUSED),
    ("a thin array padded with errors and a mask",
     "import numpy as np, rumo\n"
     "rumo.Frame(np.ones((20000, 2)), np.ones((20000, 2)), mask=np.zeros((20000, 2), bool), pad=True)",
     "ValueError: counts: image is 2 x 20000, padded to 20000 x 20000 = 400000000 pixels"),
    ("a square array over a lowered limit", "import numpy as np, rumo\nrumo.Frame(np.ones((64, 64)), max_pixels=4095)",
     "ValueError: counts: image is 64 x 64 = 4096 pixels, more than the limit of 4095 (max-pixels)"),
    ("a limit that is no number", "import numpy as np, rumo\nrumo.Frame(np.ones((4, 4)), max_pixels=0)",
     "ValueError: max_pixels: needs a whole number of at least 1, not 0"),
    ("a thin image read", THIN_EDF + "import rumo\nthin_edf(tmp + '/thin.edf', 20000, 1)\nrumo.read(tmp + '/thin.edf')",
     "FormatError: " + THIN_REFUSED),
    ("a thin image as a mask",
     THIN_EDF + "import rumo, shutil\nthin_edf(tmp + '/m.edf', 20000, 1)\n"
     "shutil.copy(REAL + '/SILIC010_64.002', tmp + '/a.002')\nrumo.read(tmp + '/a.002', mask=tmp + '/m.edf')",
     "FormatError: mask " + "{tmp}/m.edf: " + THIN_REFUSED),
    ("a frame of /dev/zero", "import os, rumo\nos.symlink('/dev/zero', tmp + '/z.002')\nrumo.read(tmp + '/z.002')",
     "FormatError: a line longer than 16777216 bytes before the DataSize line"),
    ("a frame of ten gigabytes",
     "import os, rumo\np = tmp + '/big.002'\nopen(p, 'w').write('DataSize=16\\n%Counts\\n')\nos.truncate(p, 10 << 30)\n"
     "rumo.read(p)", "FormatError: a line longer than 16777216 bytes"),
    ("a mask of /dev/zero",
     "import os, shutil, rumo\nos.symlink('/dev/zero', tmp + '/z.002')\n"
     "shutil.copy(REAL + '/SILIC010_64.002', tmp + '/a.002')\nrumo.read(tmp + '/a.002', mask=tmp + '/z.002')",
     "FormatError: mask {tmp}/z.002: a line longer than 16777216 bytes"),
    ("a real frame under a lowered limit",
     "import rumo\nrumo.read(REAL + '/SILIC010_64.002', max_pixels=4095)",
     "FormatError: DataSize 4096: image is 64 x 64 = 4096 pixels, more than the limit of 4095 (max-pixels)"),
]


@pytest.mark.parametrize("what,code,error", CASES_MEMORY, ids=[c[0] for c in CASES_MEMORY])
def test_memory_bounded_before_it_is_spent(what, code, error, tmp_path):
    import os
    real = os.environ.get("RUMO_REAL_DATA_DIR", "")
    run, peak = run_child(f"tmp = {str(tmp_path)!r}\nREAL = {real!r}\n" + code)
    assert run.returncode == 1, run.stderr
    assert error.replace("{tmp}", str(tmp_path)) in run.stderr.strip().splitlines()[-1], run.stderr
    assert peak is not None and peak <= MEMORY_LIMIT_KB, peak


def test_memory_limit_raised_takes_the_frame():
    """A frame one row over the default loads once max_pixels allows it."""
    run, peak = run_child("import numpy as np, rumo\n"
                          "assert rumo.DEFAULT_MAX_PIXELS == 4096 * 4096\n"
                          "f = rumo.Frame(np.ones((1, 4097)), pad=True, max_pixels=4097 * 4097)\n"
                          "assert f.side == 4097, f.side\n"
                          "try:\n"
                          "    rumo.Frame(np.ones((1, 4097)), pad=True)\n"
                          "except ValueError as e:\n"
                          "    assert 'padded to 4097 x 4097 = 16785409 pixels' in str(e), e\n"
                          "else:\n"
                          "    raise AssertionError('not refused')\n")
    assert run.returncode == 0, run.stderr
    assert peak is not None and peak <= MEMORY_LIMIT_KB, peak
