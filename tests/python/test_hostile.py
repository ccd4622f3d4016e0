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


# One validation: the settings Python refuses, with rumo-batch's options for the same values;
# both give the same words (Python's ValueError is the words, rumo-batch's line ends with them).
CASES_MESSAGES = [
    ("binning zero", "binning=0", ["--bin", "0"], "binning: needs a whole number from 1 to 1024"),
    ("binning negative", "binning=-2", ["--bin", "-2"], "binning: needs a whole number from 1 to 1024"),
    ("binning beyond the limit", "binning=5000", ["--bin", "5000"], "binning: needs a whole number from 1 to 1024"),
    ("binning not whole", "binning=2.5", None, "binning: needs a whole number from 1 to 1024"),
    ("ellipse rings reversed", "ellipse_rings=(30, 15)", ["--ellipse-rings", "30:15"],
     "ellipse rings: need 0 < R1 < R2"),
    ("held p below its range", "fix={'p': -1}", ["--fix", "p=-1"], "fixed parameter p: needs a value within 0..10"),
    ("held isotropy below 1", "fix={'isotropy': 0.5}", ["--fix", "isotropy=0.5"],
     "fixed parameter isotropy: needs a value of at least 1"),
    ("held theta beyond pi", "fix={'theta': 100}", ["--fix", "theta=100"],
     "fixed parameter theta: needs a value within 0..3.14159 rad"),
    ("model unknown", "model='guinier'", ["--model", "guinier"],
     "model: 'guinier' is not one of porod, correlation-length, broad-peak, auto"),
    ("model not a name", "model=3", None, "model: '3' is not one of porod, correlation-length, broad-peak, auto"),
    ("statistic unknown", "statistic='Poisson'", ["--statistic", "Poisson"],
     "statistic: 'Poisson' is not one of chi2, poisson, auto"),
    ("ellipse ring negative", "ellipse_rings=(-5, 30)", ["--ellipse-rings", "-5:30"], "ellipse rings: need 0 < R1 < R2"),
    ("azimuthal band below 0", "azimuthal_band=(-5, -3)", ["--azimuthal-band", "-5:-3"],
     "azimuthal band: needs 0 <= RMIN < RMAX"),
    ("regression window in q from 0", "geometry=(1e-3, 1, 6), regression_window_q=(0, 0.05)",
     ["--geometry", "1e-3:1:6", "--regression-window-q", "0:0.05"], "regression window in q: needs 0 < QMIN < QMAX"),
]


def _example_folder(tmp_path):
    import shutil
    from conftest import SOURCE
    folder = tmp_path / "d"
    folder.mkdir()
    shutil.copy(f"{SOURCE}/examples/01_isotropic.002", folder / "a.002")
    return folder


@pytest.mark.parametrize("what,settings,options,words", CASES_MESSAGES, ids=[c[0] for c in CASES_MESSAGES])
def test_settings_refused_in_rumo_batchs_words(what, settings, options, words, tmp_path):
    folder = _example_folder(tmp_path)
    for call in (f"rumo.process({str(folder / 'a.002')!r}, settings=rumo.Settings({settings}))",
                 f"list(rumo.process_many([{str(folder / 'a.002')!r}], settings=rumo.Settings({settings})))"):
        run, peak = run_child(f"import rumo\n{call}")
        assert run.returncode == 1, run.stderr
        assert run.stderr.strip().splitlines()[-1] == f"ValueError: {words}", run.stderr
    if options is not None:
        from conftest import BATCH
        batch = subprocess.run([BATCH, "--quiet", *options, str(folder)], capture_output=True, text=True)
        assert batch.returncode == 2
        assert batch.stdout == ""
        assert batch.stderr.strip().endswith(": " + words), batch.stderr
    assert sorted(p.name for p in folder.iterdir()) == ["a.002"]


# A binning none can use: the same words from an array's frame, a file's read and the settings.
CASES_WORDS = [("zero", "0"), ("negative", "-2"), ("beyond the limit", "5000"), ("beyond int64", "10 ** 30"),
               ("not whole", "2.5"), ("a flag", "True"), ("text", "'2'")]


@pytest.mark.parametrize("what,binning", CASES_WORDS, ids=[c[0] for c in CASES_WORDS])
def test_binning_refused_in_one_set_of_words(what, binning, tmp_path):
    path = str(_example_folder(tmp_path) / "a.002")
    for call in (f"rumo.Frame(np.ones((8, 8)), binning={binning})", f"rumo.read({path!r}, binning={binning})",
                 f"rumo.process({path!r}, settings=rumo.Settings(binning={binning}))"):
        run, _ = run_child(f"import numpy as np, rumo\n{call}")
        assert run.returncode == 1, (call, run.stderr)
        assert run.stderr.strip().splitlines()[-1] == "ValueError: binning: needs a whole number from 1 to 1024", \
            (call, run.stderr)

def test_frames_the_settings_do_not_fit_say_so(tmp_path):
    """A centre given outside the frame, and q windows a frame cannot have: the result says
    so, and standard error has rumo-batch's line naming the file."""
    path = str(_example_folder(tmp_path) / "a.002")
    run, _ = run_child(f"""
        import rumo
        r = rumo.process({path!r}, settings=rumo.Settings(beam_centre=(500, 500)))
        print(r.status, '|', r.geometry['beamCentreSource'], '|', r.geometry['beamCentreProblem'])
        r = rumo.process({path!r}, settings=rumo.Settings(geometry=(1e-3, 1, 6), fit_window_q=(0.5, 5)))
        print(r.status)
        r = rumo.process({path!r}, settings=rumo.Settings(fit_window_q=(0.01, 0.05)))
        print(r.status)
        """)
    assert run.returncode == 0, run.stderr
    centre = "the centre given (500, 500) lies outside the frame (0..63 x 0..63)"
    beyond = ("q window not usable: fit window in q 0.5..5 1/\u00c5 lies beyond the frame's q range: this geometry "
              "sees q below 1.48096 1/\u00c5, the frame's pixels at most 0.0944919 1/\u00c5")
    assert run.stdout.splitlines() == [f"ok | middle | {centre}", beyond, "no scale for the q windows"]
    assert run.stderr.splitlines() == [
        f"Beam centre not used : {centre}, the middle centre used in {path}",
        f"Frame not fitted : {beyond} in {path}",
        "Frame not fitted : no scale for the q windows: the frame has no pixel size, distance and wavelength, and "
        f"none was given in {path}"], run.stderr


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


# Freeing what a model holds: refused in rumo-batch's words where the name is none of the
# model's or is held as well.
CASES_MODELS = [
    ("freed name Porod lacks", "free=['porod_exp']", ["--free", "porod_exp"],
     "freed parameter porod_exp: the model has none of that name"),
    ("freed and held", "model='broad-peak', free=['porod_exp'], fix={'porod_exp': 3}",
     ["--model", "broad-peak", "--fix", "porod_exp=3", "--free", "porod_exp"],
     "freed parameter porod_exp: also held at a value"),
    ("freed one name, not its letters", "model='broad-peak', free='porod_exp xi'", ["--model", "broad-peak",
                                                                                    "--free", "porod_exp xi"],
     "freed parameter porod_exp xi: the model has none of that name"),
    ("freed not a name", "free=3", None, "free: needs a parameter's name or a list of names"),
]


@pytest.mark.parametrize("what,settings,options,words", CASES_MODELS, ids=[c[0] for c in CASES_MODELS])
def test_models_freed_parameters_refused_in_rumo_batchs_words(what, settings, options, words, tmp_path):
    test_settings_refused_in_rumo_batchs_words(what, settings, options, words, tmp_path)


# Hostile PONI files through Settings(poni=...): a ValueError in rumo-batch --poni's words,
# bounded memory, the file as it was. Each case makes its file (None: the path as it stands).
PONI_GOOD = ("poni_version: 2\nDetector: Detector\nDetector_config: {\"pixel1\": 1e-4, \"pixel2\": 1e-4}\n"
             "Distance: 2.0\nPoni1: 0.003\nPoni2: 0.003\nRot1: 0\nRot2: 0\nRot3: 0\nWavelength: 1e-10\n")
CASES_PONI = [
    ("endless", None, "/dev/zero", "holds more than 16777216 bytes, not a PONI file"),
    ("a folder", None, "{tmp}", "cannot be read: Is a directory"),
    ("huge", PONI_GOOD.encode() + b"#" * (17 << 20), "a.poni", "holds more than 16777216 bytes, not a PONI file"),
    ("binary junk", b"\x89PNG\r\n\x1a\n\0\0:\xff\xfe\0", "a.poni", "no PixelSize1"),
    ("deep JSON", PONI_GOOD.replace("{\"pixel1\": 1e-4, \"pixel2\": 1e-4}", "{\"a\": " + "[" * 1000000).encode(),
     "a.poni", "Detector_config: nested deeper than 32 levels"),
    ("no Rot2", PONI_GOOD.replace("Rot2: 0\n", "").encode(), "a.poni", "no Rot2"),
    ("not square", PONI_GOOD.replace("\"pixel2\": 1e-4", "\"pixel2\": 1.72e-4").encode(), "a.poni",
     "pixels of 0.0001 x 0.000172 m (PixelSize1 x PixelSize2) are not square; only square pixels are supported"),
]


@pytest.mark.parametrize("what,content,name,words", CASES_PONI, ids=[c[0] for c in CASES_PONI])
def test_poni_refused_in_rumo_batchs_words(what, content, name, words, tmp_path):
    folder = _example_folder(tmp_path)
    path = name.replace("{tmp}", str(tmp_path)) if content is None else str(tmp_path / name)
    if content is not None:
        with open(path, "wb") as out:
            out.write(content)
    before = open(path, "rb").read() if content is not None else None
    run, peak = run_child(f"import rumo\nrumo.process({str(folder / 'a.002')!r}, settings=rumo.Settings(poni={path!r}))")
    assert run.returncode == 1, run.stderr
    assert run.stderr.strip().splitlines()[-1] == f"ValueError: poni: {path}: {words}", run.stderr
    assert peak is not None and peak <= MEMORY_LIMIT_KB, peak
    from conftest import BATCH
    batch = subprocess.run([BATCH, "--quiet", "--poni", path, str(folder)], capture_output=True, text=True)
    assert batch.returncode == 2 and batch.stdout == ""
    assert batch.stderr.strip() == f"rumo-batch: --poni {path}: {words}", batch.stderr
    if before is not None:
        assert open(path, "rb").read() == before
    assert sorted(p.name for p in folder.iterdir()) == ["a.002"]
