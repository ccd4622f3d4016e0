"""rumo-batch fits in q on a tilted detector from a PONI file: Porod frames whose counts pyFAI's
q of each pixel makes (rot1 0.003, rot2 -0.002 at 2 m, the direct beam about 35 pixels from
the PONI point) give the exponent and the amplitude back within their standard errors over a
table of seeds, and the fitted centre on pyFAI's direct beam; sasmodels' correlation_length
frames on the same detector give cor_length back in Å."""
import json
import os
import subprocess
import tempfile

import fabio
import numpy
import pytest
from pyFAI.azimuthalIntegrator import AzimuthalIntegrator

from conftest import BATCH

PIXEL = 172e-6
SHAPE = (400, 400)
GEOMETRY = dict(dist=2.0, poni1=160.0 * PIXEL, poni2=230.0 * PIXEL, rot1=0.003, rot2=-0.002, rot3=0.0,
                pixel1=PIXEL, pixel2=PIXEL, wavelength=6e-10)
P, BACKGROUND = 4.0, 5.0
# 500 counts above the background 20 pixels from the beam.
I0 = 500.0 * (4 * numpy.pi / 6.0 * numpy.sin(0.5 * numpy.arctan(20 * PIXEL / 2.0))) ** P
SEEDS = range(1, 9)


def test_tilted_porod_frames_give_p_and_i0_back():
    ai = AzimuthalIntegrator(**GEOMETRY)
    q = ai.array_from_unit(shape=SHAPE, typ="center", unit="q_A^-1", scale=True)
    fit2d = ai.getFit2D()
    # RUMO's pixel centres are the indices: pyFAI's Fit2D centre less half a pixel.
    beam_x, beam_y = fit2d["centerX"] - 0.5, fit2d["centerY"] - 0.5
    rows, columns = numpy.mgrid[0:SHAPE[0], 0:SHAPE[1]]
    near_beam = numpy.hypot(rows - beam_y, columns - beam_x) < 8
    with tempfile.TemporaryDirectory() as scratch:
        frames = os.path.join(scratch, "frames")
        os.makedirs(frames)
        for seed in SEEDS:
            rng = numpy.random.default_rng(seed)
            mean = I0 * numpy.where(near_beam, 1.0, q) ** -P + BACKGROUND
            data = rng.poisson(numpy.where(near_beam, BACKGROUND, mean)).astype(numpy.float32)
            fabio.edfimage.EdfImage(data=data).write(os.path.join(frames, "f%d.edf" % seed))
        poni = os.path.join(scratch, "frame.poni")
        ai.save(poni)
        run = subprocess.run([BATCH, "--quiet", "--jobs", "2", "--output", os.path.join(scratch, "results.txt"),
                              "--json", "-", "--poni", poni, "--fit-window", "12:150", "--regression-window",
                              "15:60", frames], capture_output=True, text=True)
        assert run.returncode == 0, run.stderr
        lines = [json.loads(line) for line in run.stdout.splitlines()]
    assert len(lines) == len(SEEDS)
    pulls_p, pulls_i0 = [], []
    for line in lines:
        assert line["status"] == "ok", line["file"]
        assert line["parameterUnits"][:3] == ["counts", "", "counts"]
        fit, errors = line["fit"], line["fitStdErrors"]
        pulls_p.append((fit[1] - P) / errors[1])
        pulls_i0.append((fit[0] - I0) / errors[0])
        assert line["geometry"]["I0q"] == fit[0]
        # The fitted centre is where the direct beam meets the detector.
        assert abs(fit[-2] - beam_x) < 3 * errors[-2] + 0.02, (fit[-2], beam_x)
        assert abs(fit[-1] - beam_y) < 3 * errors[-1] + 0.02, (fit[-1], beam_y)
    pulls_p, pulls_i0 = numpy.array(pulls_p), numpy.array(pulls_i0)
    assert numpy.all(numpy.abs(pulls_p) < 3), pulls_p
    assert numpy.all(numpy.abs(pulls_i0) < 3), pulls_i0
    # Eight unit pulls' mean spreads by 0.35.
    assert abs(pulls_p.mean()) < 1.1, pulls_p
    assert abs(pulls_i0.mean()) < 1.1, pulls_i0


# sasmodels' correlation_length on the same tilted detector, anisotropic: the elliptic q of a
# pixel is pyFAI's q with its azimuth chi turned by theta, the radius the geometric mean of
# the ellipse's axes. porod_scale held at 0, a background of 10 counts, ten seeds.
THETA, ISOTROPY = 0.6, 1.25


def correlation_length_frames(folder, truth, seeds):
    from sasmodels import core as sasmodels_core
    from sasmodels.direct_model import call_kernel
    ai = AzimuthalIntegrator(**GEOMETRY)
    q = ai.array_from_unit(shape=SHAPE, typ="center", unit="q_A^-1", scale=True)
    chi = ai.chiArray(SHAPE)
    turned = chi - THETA
    elliptic = q * numpy.sqrt(numpy.cos(turned) ** 2 / ISOTROPY + ISOTROPY * numpy.sin(turned) ** 2)
    elliptic = numpy.maximum(elliptic, 1e-6)
    model = sasmodels_core.load_model("correlation_length", dtype="double")
    intensity = call_kernel(model.make_kernel([elliptic.ravel()]), dict(truth, scale=1.0)).reshape(SHAPE)
    os.makedirs(folder)
    for seed in seeds:
        data = numpy.random.default_rng(seed).poisson(intensity).astype(numpy.float32)
        fabio.edfimage.EdfImage(data=data).write(os.path.join(folder, "f%02d.edf" % seed))
    return ai


@pytest.mark.parametrize("lorentz_exp", [2.0, 3.0])
def test_tilted_correlation_length_frames_give_cor_length_back_in_angstrom(lorentz_exp):
    truth = dict(porod_scale=0.0, porod_exp=4.0, lorentz_scale=2000.0, cor_length=250.0, lorentz_exp=lorentz_exp,
                 background=10.0)
    seeds = range(1, 11)
    with tempfile.TemporaryDirectory() as scratch:
        frames = os.path.join(scratch, "frames")
        ai = correlation_length_frames(frames, truth, seeds)
        poni = os.path.join(scratch, "frame.poni")
        ai.save(poni)
        run = subprocess.run([BATCH, "--quiet", "--jobs", "4", "--output", os.path.join(scratch, "results.txt"),
                              "--json", "-", "--poni", poni, "--model", "correlation-length", "--fix",
                              "porod_scale=0", "--statistic", "poisson", "--fit-window", "10:120",
                              "--regression-window", "15:60", frames], capture_output=True, text=True)
        assert run.returncode == 0, run.stderr
        lines = [json.loads(line) for line in run.stdout.splitlines()]
    assert len(lines) == len(seeds)
    pulls = {name: [] for name in ("cor_length", "lorentz_exp", "lorentz_scale", "background")}
    for line in lines:
        assert line["status"] == "ok", line["file"]
        names = line["parameterNames"]
        units = dict(zip(names, line["parameterUnits"]))
        assert units["cor_length"] == "\u00c5"
        fit, errors = dict(zip(names, line["fit"])), dict(zip(names, line["fitStdErrors"]))
        for name in pulls:
            assert errors[name] is not None and errors[name] > 0, (line["file"], name)
            pulls[name].append((fit[name] - truth[name]) / errors[name])
    for name, values in pulls.items():
        assert abs(numpy.mean(values)) < 0.7, (name, values)
        assert 0.4 < numpy.std(values) < 1.8, (name, values)
