"""The Python module against rumo-batch, and how it meets the user's arrays and mistakes."""
import math
import os
import time

import numpy as np
import pytest

import rumo
from conftest import REAL, SOURCE, batch_json

EXAMPLES = os.path.join(SOURCE, "examples")
CORPUS = os.path.join(SOURCE, "tests", "corpus")

FOLDERS = [
    ("examples", EXAMPLES, ()),
    ("examples binned", EXAMPLES, ("--bin", "2")),
    ("examples binned, a detector's scale", EXAMPLES, ("--bin", "2", "--geometry", "1e-4:2:6",
                                                       "--fit-window-q", "0.002:0.01")),
    ("corpus frames", os.path.join(CORPUS, "frames"), ()),
    ("edf", os.path.join(CORPUS, "edf"), ()),
    ("tiff", os.path.join(CORPUS, "tiff"), ()),
    ("cbf", os.path.join(CORPUS, "cbf"), ()),
    ("hdf5", os.path.join(CORPUS, "hdf5"), ()),
    ("real", REAL, ()),
    ("real, every model", REAL, ("--model", "auto")),
    ("examples, broad peak held", EXAMPLES, ("--model", "broad-peak", "--fix", "lorentz_exp=2")),
    ("examples, broad peak freed", EXAMPLES, ("--model", "broad-peak", "--free", "porod_exp")),
    ("examples, held and bounded", EXAMPLES, ("--fix", "theta=1", "--bound", "bg=0:", "--bound", "p=2.5:3.5")),
]


def settings_of(options):
    settings = rumo.Settings()
    for flag, value in zip(options[::2], options[1::2]):
        if flag == "--bin":
            settings.binning = int(value)
        elif flag == "--model":
            settings.model = value
        elif flag == "--free":
            settings.free.append(value)
        elif flag == "--fix":
            name, number = value.split("=")
            settings.fix[name] = float(number)
        elif flag == "--bound":
            name, ends = value.split("=")
            lo, hi = (float(v) if v else None for v in ends.split(":"))
            settings.bounds[name] = (lo, hi)
        elif flag == "--geometry":
            settings.geometry = tuple(float(v) for v in value.split(":"))
        elif flag == "--fit-window-q":
            settings.fit_window_q = tuple(float(v) for v in value.split(":"))
    return settings


@pytest.mark.parametrize("what,folder,options", FOLDERS, ids=[f[0] for f in FOLDERS])
def test_results_are_the_json_lines_of_rumo_batch(what, folder, options):
    if not os.path.isdir(folder):
        pytest.skip(f"no frames at {folder}")
    expected = batch_json(folder, *options)
    settings = settings_of(options)
    paths = rumo.folder_files(folder)
    results = list(rumo.process_many(paths, jobs=2, settings=settings))
    assert [r.to_dict() for r in results] == expected
    # One frame at a time gives the same, from the path or from the frame read first.
    loaded = [i for i, line in enumerate(expected) if line["status"] != "not loaded" and "#" not in line["file"]]
    if loaded:
        i = loaded[0]
        if settings.binning == 1:
            assert rumo.process(expected[i]["file"], settings=settings).to_dict() == expected[i]
        frame = rumo.read(expected[i]["file"], binning=settings.binning)
        assert rumo.process(frame, settings=settings).to_dict() == expected[i]


def test_attributes_mirror_the_record():
    r = rumo.process(os.path.join(EXAMPLES, "03_tilted.002"), model="broad-peak", settings=rumo.Settings(fix={"lorentz_exp": 2}))
    d = r.to_dict()
    assert r.status == d["status"] == "ok"
    assert r.model == "broad-peak"
    assert list(r.fit) == d["parameterNames"]
    assert r.fit == dict(zip(d["parameterNames"], d["fit"]))
    assert r.fit_std_errors["lorentz_exp"] is None  # held
    assert r.fit_std_errors["porod_exp"] is None  # held by the model's table
    n = len(d["parameterNames"])
    cov = r.fit_covariance
    assert cov.shape == (n, n)
    np.testing.assert_array_equal(np.sqrt(np.diag(cov))[[0, 2]], [d["fitStdErrors"][0], d["fitStdErrors"][2]])
    assert r.chi2 == d["chi2Fit"]
    assert r.verdict == d["verdict"] and r.verdict in ("good", "misfit", "limit", "degenerate", "failed")
    assert r.verdict_reasons == d["verdictReasons"]
    assert r.orientation == d["orientation"] and r.geometry == d["geometry"]
    assert r.ellipse == d["ellipse"] and r.regression == d["regression"]
    assert r.start == dict(zip(d["parameterNames"], d["start"]))
    assert r.frame is not None and r.frame.side == 64


def test_frame_arrays_are_views_of_the_frame():
    frame = rumo.read(os.path.join(EXAMPLES, "01_isotropic.002"))
    counts = frame.counts
    assert counts.shape == (frame.side, frame.side) and counts.dtype == np.float64
    assert not counts.flags.owndata and counts.base is frame._data
    assert not frame.errors.flags.owndata and frame.errors.base is frame._data
    # Written through one view, seen through the next: one storage.
    counts[3, 5] = 12345.0
    assert frame.counts[3, 5] == 12345.0
    # The view keeps the frame's storage alive.
    view = rumo.read(os.path.join(EXAMPLES, "01_isotropic.002")).errors
    assert view.sum() > 0
    assert frame.sample_name == "isotropic" and frame.source.endswith("01_isotropic.002") and frame.index == 0


def test_a_frame_from_arrays_processes_as_its_file():
    path = os.path.join(EXAMPLES, "03_tilted.002")
    read = rumo.read(path)
    made = rumo.Frame(read.counts.copy(), read.errors.copy(), sample_name=read.sample_name)
    np.testing.assert_array_equal(made.counts, read.counts)
    a, b = rumo.process(read).to_dict(), rumo.process(made).to_dict()
    for key in ("file", "fileName"):
        a.pop(key), b.pop(key)
    assert a == b


def test_arrays_masks_padding_and_default_errors():
    counts = np.arange(12, dtype=float).reshape(3, 4)
    counts[0, 1] = np.nan
    with pytest.raises(ValueError, match="not square"):
        rumo.Frame(counts)
    mask = np.zeros((3, 4), dtype=bool)
    mask[2, 3] = True
    f = rumo.Frame(counts, mask=mask, pad=True)
    assert f.side == 4
    masked = f.errors >= 1e10
    # The NaN count, the masked pixel, the padding row; count 0 keeps the error sqrt(1).
    assert masked[0, 1] and masked[2, 3] and masked[3].all()
    assert f.errors[0, 0] == 1.0 and f.errors[1, 1] == math.sqrt(5.0)
    geometry = rumo.Frame(np.ones((8, 8)), pixel_size=1e-4, distance=2.0, wavelength=6.0, beam_centre=(3.5, 4)).geometry
    assert geometry == {"beam_centre": (3.5, 4.0), "pixel_size": 1e-4, "distance": 2.0, "wavelength": 6.0}


@pytest.mark.parametrize("call,kind,text", [
    (lambda: rumo.read("/no/such/frame.002"), FileNotFoundError, "frame.002"),
    (lambda: rumo.process("/no/such/frame.002"), FileNotFoundError, "frame.002"),
    (lambda: rumo.process_many([os.path.join(EXAMPLES, "01_isotropic.002"), "/no/such.edf"]), FileNotFoundError,
     "such.edf"),
    (lambda: rumo.read(os.path.join(EXAMPLES, "08_truncated.002")), rumo.FormatError, "800 Errors values"),
    (lambda: rumo.read(os.path.join(CORPUS, "config", "binary_junk.conf")), rumo.FormatError, ""),
    (lambda: rumo.read(os.path.join(EXAMPLES, "01_isotropic.002"), index=3), IndexError, "1 frame"),
    (lambda: rumo.read(os.path.join(EXAMPLES, "01_isotropic.002"), binning=0), ValueError, "binning"),
    (lambda: rumo.Frame(np.ones((2, 3, 4))), ValueError, "2-D"),
    (lambda: rumo.Frame(np.ones((4, 4)), errors=np.ones((3, 4))), ValueError, "shape of counts"),
    (lambda: rumo.Frame(np.ones((4, 4)), mask=np.ones((4, 4))), ValueError, "boolean"),
    (lambda: rumo.Frame(np.ones((0, 0))), ValueError, "empty"),
    (lambda: rumo.Frame(np.ones((4, 4)), distance=-1.0), ValueError, "distance"),
    (lambda: rumo.process(os.path.join(EXAMPLES, "01_isotropic.002"), settings=rumo.Settings(fit_window=(25, 5))),
     ValueError, "fit window"),
    (lambda: rumo.process(os.path.join(EXAMPLES, "01_isotropic.002"), model="guinier"), ValueError, "model"),
    (lambda: rumo.process(os.path.join(EXAMPLES, "01_isotropic.002"), settings=rumo.Settings(fix={"peak_pos": 3})),
     ValueError, "peak_pos"),
    (lambda: rumo.process(os.path.join(EXAMPLES, "01_isotropic.002"), settings=rumo.Settings(free=["porod_exp"])),
     ValueError, "freed parameter porod_exp: the model has none of that name"),
    (lambda: rumo.process(os.path.join(EXAMPLES, "01_isotropic.002"), model="broad-peak",
                          settings=rumo.Settings(free="porod_exp", fix={"porod_exp": 3})),
     ValueError, "freed parameter porod_exp: also held at a value"),
    (lambda: rumo.process(os.path.join(EXAMPLES, "01_isotropic.002"), settings=rumo.Settings(fix={"p": -1})),
     ValueError, "fixed parameter p: needs a value within 0..10"),
    (lambda: rumo.process(os.path.join(EXAMPLES, "01_isotropic.002"), settings=rumo.Settings(bounds={"p": (5, 4)})),
     ValueError, "bound p: needs LO <= HI"),
    (lambda: rumo.process(os.path.join(EXAMPLES, "01_isotropic.002"), settings=rumo.Settings(bounds={"p": 3})),
     ValueError, "bounds p"),
    (lambda: rumo.process(os.path.join(EXAMPLES, "01_isotropic.002"),
                          settings=rumo.Settings(fit_window=(5, 25), fit_window_q=(0.01, 0.1))), ValueError, "not both"),
    (lambda: rumo.process(os.path.join(EXAMPLES, "01_isotropic.002"), settings=rumo.Settings(beam_centre="left")),
     ValueError, "beam_centre"),
    (lambda: rumo.process(os.path.join(EXAMPLES, "01_isotropic.002"), settings={"model": "porod"}), ValueError,
     "rumo.Settings"),
    (lambda: list(rumo.process_many([os.path.join(EXAMPLES, "01_isotropic.002")], jobs=0)), ValueError, "jobs"),
    (lambda: rumo.process_many([os.path.join(EXAMPLES, "01_isotropic.002")], binning=2,
                               settings=rumo.Settings(binning=3)), ValueError, "binning"),
])
def test_bad_input_raises_and_never_crashes(call, kind, text):
    with pytest.raises(kind, match=text):
        call()
    assert issubclass(rumo.FormatError, ValueError)


def test_a_failed_fit_or_broken_file_is_a_result_in_a_run():
    paths = [os.path.join(CORPUS, "frames", "all_counts_equal.002"), os.path.join(EXAMPLES, "08_truncated.002"),
             os.path.join(EXAMPLES, "01_isotropic.002")]
    results = list(rumo.process_many(paths, jobs=2))
    assert [r.status for r in results] == ["no ellipse", "not loaded", "ok"]
    assert [r.verdict for r in results] == [None, None, "good"]


def test_many_frames_on_two_threads_give_the_results_of_one(capsys):
    names = sorted(n for n in os.listdir(EXAMPLES) if n.endswith(".002"))
    paths = [os.path.join(EXAMPLES, n) for n in names] * 25
    times, runs = {}, {}
    for jobs in (1, 2):
        start = time.perf_counter()
        runs[jobs] = [r.to_dict() for r in rumo.process_many(paths, jobs=jobs)]
        times[jobs] = time.perf_counter() - start
    assert len(runs[1]) == len(paths)
    assert runs[1] == runs[2]
    with capsys.disabled():
        print(f"\n{len(paths)} frames: 1 job {times[1]:.3f} s, 2 jobs {times[2]:.3f} s")


def test_a_dataframe_and_the_table(tmp_path):
    pd = pytest.importorskip("pandas")
    results = list(rumo.process_many(rumo.folder_files(EXAMPLES)))
    frame = rumo.to_dataframe(results)
    assert isinstance(frame, pd.DataFrame) and len(frame) == len(results)
    assert frame.loc[0, "p"] == results[0].fit["p"] and frame.loc[0, "p_err"] == results[0].fit_std_errors["p"]
    import subprocess
    from conftest import BATCH
    table = tmp_path / "results.txt"
    subprocess.run([BATCH, "--quiet", "--output", str(table), EXAMPLES], check=True)
    assert rumo.results_table(results) == table.read_text()


def test_pictures(tmp_path):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    results = list(rumo.process_many(rumo.folder_files(EXAMPLES)))
    ax = rumo.plot(results[2])
    assert len(ax.patches) == 2 and ax.images
    ax.figure.savefig(tmp_path / "frame.png")
    ax = rumo.plot_series(results, "p")
    xs = ax.lines[0].get_xdata() if ax.lines else ax.containers[0].lines[0].get_xdata()
    assert list(xs) == [i + 1 for i, r in enumerate(results) if r.fit.get("p") is not None]


def test_help_and_version():
    assert rumo.__version__
    for f in (rumo.read, rumo.process, rumo.process_many, rumo.to_dataframe, rumo.plot, rumo.plot_series,
              rumo.Frame, rumo.Settings, rumo.Result, rumo.results_table, rumo.folder_files, rumo.models):
        assert f.__doc__ and len(f.__doc__) > 40, f
    assert "porod" in rumo.models() and rumo.models()[-1] == "auto"


def test_the_statistic_follows_the_frame_unless_told():
    # Whole counts without errors are counted events: the Poisson deviance by default.
    y, x = np.mgrid[0:64, 0:64]
    r2 = (x - 32.3) ** 2 + (y - 31.6) ** 2 + 1.0
    counts = np.random.default_rng(3).poisson(5000.0 * r2 ** -1.6 + 2.0).astype(float)
    frame = rumo.Frame(counts)
    assert rumo.process(frame).to_dict()["statistic"] == "poisson"
    told = rumo.process(frame, settings=rumo.Settings(statistic="chi2")).to_dict()
    assert told["statistic"] == "chi2"
    # A frame with errors of its own takes the chi-square.
    with_errors = rumo.Frame(counts, np.sqrt(np.maximum(counts, 1.0)))
    assert rumo.process(with_errors).to_dict()["statistic"] == "chi2"
    with pytest.raises(ValueError, match="statistic"):
        rumo.process(frame, settings=rumo.Settings(statistic="likelihood"))
