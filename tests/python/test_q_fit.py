"""rumo-batch fits in q on a tilted detector from a PONI file: Porod frames whose counts pyFAI's
q of each pixel makes (rot1 0.003, rot2 -0.002 at 2 m, the direct beam about 35 pixels from
the PONI point) give the exponent and the amplitude back within their standard errors over a
table of seeds, and the fitted centre on pyFAI's direct beam."""
import json
import os
import subprocess
import tempfile

import fabio
import numpy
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
