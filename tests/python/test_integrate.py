"""rumo-batch --integrate against pyFAI 0.21's integrate1d (unit q_A^-1, no pixel splitting,
histogram): tilted and untilted detectors, with and without the solid angle and polarisation
corrections, a given range and pyFAI's own; and the files against the rules of SasView's
ASCII reader."""
import json
import os
import subprocess
import tempfile

import fabio
import numpy
import pytest
from pyFAI.azimuthalIntegrator import AzimuthalIntegrator
from pyFAI.engines import histogram_engine

from conftest import BATCH

PIXEL = 172e-6


def porod_counts(ai, shape, seed, nan_pixels=0, background=20.0):
    """Counted events of I = A q^-3.2 + background on the detector of ai, float32 (NaN where
    asked); a low background leaves pixels of no count, whose variance is 1."""
    rng = numpy.random.default_rng(seed)
    q = ai.qArray(shape) / 10.0
    data = rng.poisson(2e-3 * numpy.maximum(q, 1e-4) ** -3.2 + background).astype(numpy.float32)
    flat = data.reshape(-1)
    flat[rng.choice(flat.size, nan_pixels, replace=False)] = numpy.nan
    return data


def beam_stop_and_gap(shape, x, y):
    mask = numpy.zeros(shape, numpy.int8)
    rows, columns = numpy.mgrid[0:shape[0], 0:shape[1]]
    mask[(rows - y) ** 2 + (columns - x) ** 2 < 14 ** 2] = 1
    mask[shape[0] * 3 // 4:shape[0] * 3 // 4 + 4, :] = 1
    return mask


# Tilted as a beamline's PONI file has it: rot1 0.003 and rot2 -0.002 at 2 m move the direct
# beam about 35 pixels; a 600 x 560 image (padded to a square in RUMO), a beam stop, a gap.
TILTED = dict(dist=2.0, poni1=270.8 * PIXEL, poni2=300.3 * PIXEL, rot1=0.003, rot2=-0.002, rot3=0.0,
              pixel1=PIXEL, pixel2=PIXEL, wavelength=6e-10, shape=(560, 600), background=20.0)
# Short and turned every way, where the corrections reach percents; a background of a few
# counts per ten pixels.
WIDE = dict(dist=0.25, poni1=190.0 * 75e-6, poni2=230.0 * 75e-6, rot1=0.05, rot2=0.03, rot3=0.2,
            pixel1=75e-6, pixel2=75e-6, wavelength=1e-10, shape=(500, 480), background=0.3)


@pytest.fixture(scope="module")
def scratch():
    with tempfile.TemporaryDirectory() as folder:
        yield folder


def tilted_run(scratch, name, geometry, seed):
    """The frame, its mask and PONI file in scratch/name: (ai, data, mask, folder)."""
    shape = geometry["shape"]
    ai = AzimuthalIntegrator(**{k: v for k, v in geometry.items() if k not in ("shape", "background")})
    data = porod_counts(ai, shape, seed, nan_pixels=7, background=geometry["background"])
    fit2d = ai.getFit2D()
    mask = beam_stop_and_gap(shape, fit2d["centerX"] - 0.5, fit2d["centerY"] - 0.5)
    folder = os.path.join(scratch, name)
    os.makedirs(os.path.join(folder, "frames"), exist_ok=True)
    fabio.edfimage.EdfImage(data=data).write(os.path.join(folder, "frames", "frame.edf"))
    fabio.edfimage.EdfImage(data=mask).write(os.path.join(folder, "mask.edf"))
    ai.save(os.path.join(folder, "frame.poni"))
    return ai, data, mask, folder


def run_integrate(folder, *options):
    out = os.path.join(folder, "averages")
    run = subprocess.run([BATCH, "--quiet", "--jobs", "1", "--output", os.path.join(folder, "results.txt"),
                          "--json", os.path.join(folder, "lines.jsonl"), "--integrate", out, *options,
                          os.path.join(folder, "frames")], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    with open(os.path.join(out, "frame.edf.dat"), encoding="ascii") as f:
        text = f.read()
    with open(os.path.join(folder, "lines.jsonl")) as f:
        line = json.loads(f.readline())
    return text, numpy.loadtxt(text.splitlines()), line


def sasview_points(text):
    """The points SasView's generic ASCII reader takes from text: runs of lines whose blank- or
    comma-separated words are numbers, all of one count (2 to 4: q, I, dI, dq); a word that is
    no number ends a run (the header), and the first run of five lines or more is the data,
    ended by a line of another count or a word. None where no run reaches five lines."""
    run, count, found = [], None, None
    for line in text.splitlines():
        words = [w for w in line.replace(",", " ").split()]
        if not words:
            continue
        try:
            values = [float(w) for w in words]
        except ValueError:
            if found:
                break
            run, count = [], None
            continue
        if count is not None and len(values) != count:
            if found:
                break
            run = []
        count = len(values)
        run.append(values)
        if len(run) >= 5:
            found = run
    return None if found is None else numpy.array(found)


def compare(rumo, ai, data, mask, npt, radial_range, pyfai_options):
    """RUMO's rows against pyFAI:
    - its histogram engine on q of double precision from its own qFunction, with its solid
      angle and polarisation arrays: the same bins holding pixels, every value within 1e-6;
    - integrate1d itself, the numpy histogram (the same bins held, a median relative 1e-6:
      it places its pixels in single precision, which moves a few near an edge) and the
      cython one (q within 1e-6 of its bin centres, a median relative 1e-4)."""
    shape = data.shape
    q = numpy.fromfunction(ai.qFunction, shape, dtype=numpy.float64) / 10.0
    solid = ai.solidAngleArray(shape) if pyfai_options.get("correctSolidAngle") else None
    factor = pyfai_options.get("polarization_factor")
    polarisation = None if factor is None else ai.polarization(shape, factor)
    reference = histogram_engine.histogram1d_engine(q, npt, data, mask=mask, solidangle=solid,
                                                    polarization=polarisation, poissonian=True,
                                                    radial_range=radial_range)
    held = reference.count > 0
    assert held.sum() == len(rumo)
    numpy.testing.assert_allclose(rumo[:, 0], reference.position[held], rtol=1e-9, atol=0)
    numpy.testing.assert_allclose(rumo[:, 1], reference.intensity[held], rtol=1e-6)
    numpy.testing.assert_allclose(rumo[:, 2], reference.sigma[held], rtol=1e-6)

    kwargs = dict(unit="q_A^-1", mask=mask, error_model="poisson", radial_range=radial_range, **pyfai_options)
    exact = ai.integrate1d(data, npt, method="numpy", **kwargs)
    assert (exact.count > 0).sum() == len(rumo)
    numpy.testing.assert_allclose(rumo[:, 0], exact.radial[exact.count > 0], rtol=0, atol=1e-7)
    assert numpy.median(numpy.abs(rumo[:, 1] / exact.intensity[exact.count > 0] - 1)) < 1e-6

    cython = ai.integrate1d(data, npt, method=("no", "histogram", "cython"), **kwargs)
    index = numpy.array([numpy.argmin(numpy.abs(cython.radial - q)) for q in rumo[:, 0]])
    assert numpy.abs(cython.radial[index] - rumo[:, 0]).max() < 1e-6
    assert numpy.median(numpy.abs(cython.intensity[index] / rumo[:, 1] - 1)) < 1e-4
    return exact


CORRECTIONS = [
    pytest.param([], {"correctSolidAngle": False}, id="none"),
    pytest.param(["--solid-angle"], {"correctSolidAngle": True}, id="solid-angle"),
    pytest.param(["--polarisation", "0.95"], {"correctSolidAngle": False, "polarization_factor": 0.95},
                 id="polarisation"),
    pytest.param(["--solid-angle", "--polarisation", "-0.4"],
                 {"correctSolidAngle": True, "polarization_factor": -0.4}, id="both"),
]


@pytest.mark.parametrize("options, pyfai_options", CORRECTIONS)
def test_tilted_detector_200_bins_as_pyfai(scratch, options, pyfai_options):
    ai, data, mask, folder = tilted_run(scratch, "tilted_" + "_".join(options).replace("-", ""), TILTED, 11)
    text, rumo, line = run_integrate(folder, "--poni", os.path.join(folder, "frame.poni"), "--mask",
                                     os.path.join(folder, "mask.edf"), "--bins", "200", "--q-range", "0.002:0.02",
                                     *options)
    exact = compare(rumo, ai, data, mask, 200, (0.002, 0.02), pyfai_options)
    # The tilt moved the direct beam about 35 pixels from the PONI.
    fit2d = ai.getFit2D()
    assert 30 < numpy.hypot(fit2d["centerX"] - 300.3, fit2d["centerY"] - 270.8) < 45
    assert len(rumo) == 200
    # A correction left out or misapplied would show far beyond the tolerance of compare.
    if options:
        bare = ai.integrate1d(data, 200, unit="q_A^-1", mask=mask, radial_range=(0.002, 0.02), method="numpy",
                              correctSolidAngle=False)
        assert numpy.abs(exact.intensity / bare.intensity - 1).max() > 1e-4
    numpy.testing.assert_array_equal(sasview_points(text), rumo)


@pytest.mark.parametrize("options, pyfai_options", CORRECTIONS)
def test_short_distance_all_rotations_pyfai_range(scratch, options, pyfai_options):
    """No --q-range: pyFAI's range, from the least q of the image's pixels (masked ones too) to
    the greatest widened by the single-precision epsilon; corrections of percents."""
    ai, data, mask, folder = tilted_run(scratch, "wide_" + "_".join(options).replace("-", ""), WIDE, 12)
    text, rumo, _ = run_integrate(folder, "--poni", os.path.join(folder, "frame.poni"), "--mask",
                                  os.path.join(folder, "mask.edf"), "--bins", "300", *options)
    exact = compare(rumo, ai, data, mask, 300, None, pyfai_options)
    if options:
        bare = ai.integrate1d(data, 300, unit="q_A^-1", mask=mask, method="numpy", correctSolidAngle=False)
        held = bare.count > 0
        assert numpy.abs(exact.intensity[held] / bare.intensity[held] - 1).max() > 1e-2
    assert "# corrections: " + ("none" if not options else "") in text
    numpy.testing.assert_array_equal(sasview_points(text), rumo)


def test_untilted_edf_with_header_geometry(scratch):
    """An EDF whose header carries pyFAI's SPD keys (PSize, SampleDistance, WaveLength, Center):
    no option gives a geometry, and the average is pyFAI's around the centre RUMO reports."""
    shape = (400, 400)
    truth = AzimuthalIntegrator(dist=2.0, poni1=201.4 * PIXEL, poni2=188.9 * PIXEL, pixel1=PIXEL, pixel2=PIXEL,
                                wavelength=6e-10)
    data = porod_counts(truth, shape, 13)
    header = {k: str(v) for k, v in truth.getSPD().items() if v is not None}
    folder = os.path.join(scratch, "edf")
    os.makedirs(os.path.join(folder, "frames"), exist_ok=True)
    fabio.edfimage.EdfImage(data=data, header=header).write(os.path.join(folder, "frames", "frame.edf"))
    text, rumo, line = run_integrate(folder, "--bins", "150")
    geometry = line["geometry"]
    assert geometry["source"] == "file"
    x, y = geometry["beamCentre"]
    # The header's centre in either reading of the half pixel; the average is then exactly
    # pyFAI's for the centre used.
    assert abs(x - 188.9) <= 0.5 + 1e-9 and abs(y - 201.4) <= 0.5 + 1e-9
    ai = AzimuthalIntegrator(dist=2.0, poni1=(y + 0.5) * PIXEL, poni2=(x + 0.5) * PIXEL, pixel1=PIXEL,
                             pixel2=PIXEL, wavelength=6e-10)
    compare(rumo, ai, data, None, 150, None, {"correctSolidAngle": False})
    assert "# geometry (file): pixel size 0.000172 m, distance 2 m, wavelength 6 A, rot1 0 rot2 0 rot3 0 rad\n" \
        in text
    numpy.testing.assert_array_equal(sasview_points(text), rumo)


def test_sasview_rules_of_the_checker():
    """The checker itself: a header of words is skipped, four lines are no data, a line of
    another count ends the data."""
    assert sasview_points("# a b c\n1 2 3\n2 3 4\n3 4 5\n4 5 6\n") is None
    points = sasview_points("# RUMO\n# Q (1/A) I dI\n1 2 3\n2 3 4\n3 4 5\n4 5 6\n5,6,7\n9 9\n")
    assert points.shape == (5, 3)
    assert sasview_points("1 2\n# x\n1 2 3\n2 3 4\n3 4 5\n4 5 6\n5 6 7\n").shape == (5, 3)
