"""The models against sasmodels, an independent implementation of the same laws: each model's
intensity against sasmodels' own kernel at a table of parameters and radii, and frames that
sasmodels' correlation_length made, fitted back."""
import os
import subprocess

import numpy as np
import pytest

import rumo

sasmodels_core = pytest.importorskip("sasmodels.core")
from sasmodels.direct_model import call_kernel  # noqa: E402

MODEL_VALUES = os.environ.get("RUMO_MODEL_VALUES", "")

# RUMO's key, sasmodels' model, and how RUMO's own parameters (in their table's order) are
# named there. Porod is sasmodels' power_law (its porod is the power law at 4).
MODELS = {
    "porod": ("power_law", ["scale", "power", "background"]),
    "correlation-length": ("correlation_length",
                           ["porod_scale", "porod_exp", "lorentz_scale", "cor_length", "lorentz_exp", "background"]),
    "broad-peak": ("broad_peak", ["porod_scale", "porod_exp", "lorentz_scale", "lorentz_length", "peak_pos",
                                  "lorentz_exp", "background"]),
}

# Radii in pixels and in 1/Å alike: a law knows no unit.
Q_PIXELS = [0.7, 1.0, 2.5, 5.0, 9.3, 14.0, 17.5, 25.0, 40.0, 120.0]
Q_ANGSTROM = [0.001, 0.003, 0.0071, 0.02, 0.05, 0.1, 0.15, 0.3, 0.5]

CASES = [
    ("porod", [2e5, 3.2, 4.0], Q_PIXELS),
    ("porod", [1e-3, 4.0, 0.5], Q_ANGSTROM),
    ("porod", [7.0, 0.0, -2.0], Q_PIXELS),
    ("porod", [3e4, 9.5, 0.0], Q_PIXELS),
    # sasmodels' defaults, in Å
    ("correlation-length", [1e-6, 3.0, 10.0, 50.0, 2.0, 0.001], Q_ANGSTROM),
    ("correlation-length", [0.0, 4.0, 2000.0, 0.1, 2.0, 10.0], Q_PIXELS),
    ("correlation-length", [0.0, 4.0, 2000.0, 0.1, 3.0, 10.0], Q_PIXELS),
    ("correlation-length", [3e3, 4.0, 500.0, 0.35, 1.7, 2.0], Q_PIXELS),
    ("correlation-length", [2e-5, 2.5, 80.0, 120.0, 4.6, 0.05], Q_ANGSTROM),
    ("correlation-length", [10.0, 0.0, 1.0, 1e-6, 0.0, 0.0], Q_PIXELS),
    ("broad-peak", [1e-5, 3.0, 10.0, 50.0, 0.1, 2.0, 0.001], Q_ANGSTROM),
    ("broad-peak", [1e5, 4.0, 500.0, 0.25, 14.0, 2.0, 5.0], Q_PIXELS),
    ("broad-peak", [0.0, 4.0, 800.0, 0.1, 9.3, 3.4, 1.0], Q_PIXELS),
    ("broad-peak", [2e2, 2.2, 50.0, 1.5, 5.0, 0.7, 0.0], Q_PIXELS),
    ("broad-peak", [1e-7, 4.0, 3.0, 300.0, 0.02, 6.0, 0.1], Q_ANGSTROM),
]


def rumo_values(key, parameters, q):
    """The scalar path's and the array path's intensities at each q."""
    run = subprocess.run([MODEL_VALUES, key, *(repr(float(p)) for p in parameters), "--", *(repr(v) for v in q)],
                         capture_output=True, text=True, check=True)
    values = np.array([[float(w) for w in line.split()] for line in run.stdout.splitlines()])
    assert values.shape == (len(q), 2), run.stdout
    return values[:, 0], values[:, 1]


def sasmodels_values(key, parameters, q):
    name, names = MODELS[key]
    model = sasmodels_core.load_model(name, dtype="double")
    pars = dict(zip(names, parameters))
    pars.setdefault("scale", 1.0)
    return call_kernel(model.make_kernel([np.asarray(q, dtype=float)]), pars)


def test_every_model_has_a_case():
    keys = sorted(k for k in rumo.models() if k != "auto")
    assert sorted(MODELS) == keys
    assert sorted({c[0] for c in CASES}) == keys


@pytest.mark.skipif(not MODEL_VALUES, reason="RUMO_MODEL_VALUES names no program")
@pytest.mark.parametrize("key,parameters,q", CASES, ids=[f"{c[0]}-{i}" for i, c in enumerate(CASES)])
def test_intensity_is_sasmodels_kernels(key, parameters, q):
    scalar, array = rumo_values(key, parameters, q)
    expected = sasmodels_values(key, parameters, q)
    assert np.all(np.isfinite(expected))
    np.testing.assert_allclose(scalar, expected, rtol=1e-9, atol=0)
    np.testing.assert_allclose(array, expected, rtol=1e-9, atol=0)


def test_parameters_are_named_as_sasmodels_names_them():
    """The parameters of each model are sasmodels' own (Porod's keep their names), then the
    geometry's four, as every front end shows them."""
    for key, (name, names) in MODELS.items():
        if key == "porod":
            continue
        info = sasmodels_core.load_model_info(name)
        own = [p.name for p in info.parameters.kernel_parameters] + ["background"]
        assert sorted(names) == sorted(own), key


# Frames that sasmodels' correlation_length made, in pixels: the elliptic radius as the model
# measures it (the geometric mean of the axes), Poisson counts over a background of 10.
SIDE = 64
CENTRE = (31.3, 32.4)
THETA, ISOTROPY = 0.6, 1.25


def simulated_frame(truth, seed):
    y, x = np.mgrid[0:SIDE, 0:SIDE].astype(float)
    dx, dy = x - CENTRE[0], y - CENTRE[1]
    c, s = np.cos(THETA), np.sin(THETA)
    u, v = c * dx + s * dy, c * dy - s * dx
    q = np.sqrt(u * u / ISOTROPY + ISOTROPY * v * v)
    q[q == 0] = 1e-3
    model = sasmodels_core.load_model("correlation_length", dtype="double")
    intensity = call_kernel(model.make_kernel([q.ravel()]), dict(truth, scale=1.0)).reshape(q.shape)
    counts = np.random.default_rng(seed).poisson(intensity).astype(float)
    return rumo.Frame(counts)


@pytest.mark.parametrize("lorentz_exp", [2.0, 3.0])
def test_correlation_length_frames_come_back(lorentz_exp):
    truth = dict(porod_scale=0.0, porod_exp=4.0, lorentz_scale=5000.0, cor_length=0.12, lorentz_exp=lorentz_exp,
                 background=10.0)
    settings = rumo.Settings(model="correlation-length", fix={"porod_scale": 0.0})
    pulls = {name: [] for name in ("cor_length", "lorentz_exp", "lorentz_scale", "background")}
    for seed in range(10):
        r = rumo.process(simulated_frame(truth, seed), settings=settings)
        assert r.status == "ok", (seed, r.status)
        assert r.fit["porod_scale"] == 0.0
        for name in pulls:
            error = r.fit_std_errors[name]
            assert error is not None and error > 0, (seed, name)
            pulls[name].append((r.fit[name] - truth[name]) / error)
    for name, values in pulls.items():
        mean = float(np.mean(values))
        spread = float(np.std(values))
        assert abs(mean) < 0.7, (name, values)
        # The standard errors say how far the values scatter.
        assert 0.4 < spread < 1.8, (name, values)


UNITS = {
    "porod": {"I0": "counts", "p": "", "bg": "counts"},
    "correlation-length": {"porod_scale": "counts", "porod_exp": "", "lorentz_scale": "counts",
                           "cor_length": "1/pixels", "lorentz_exp": "", "background": "counts"},
    "broad-peak": {"porod_scale": "counts", "porod_exp": "", "lorentz_scale": "counts", "lorentz_length": "1/pixels",
                   "peak_pos": "pixels", "lorentz_exp": "", "background": "counts"},
}


@pytest.mark.parametrize("key", sorted(UNITS))
def test_names_and_units_reach_python(key):
    """A frame without a geometry: lengths that multiply q in 1/pixels, a position in pixels."""
    truth = dict(porod_scale=0.0, porod_exp=4.0, lorentz_scale=5000.0, cor_length=0.12, lorentz_exp=2.0,
                 background=10.0)
    r = rumo.process(simulated_frame(truth, 0), model=key)
    assert r.status == "ok"
    geometry = {"theta": "rad", "isotropy": "", "x0": "pixels", "y0": "pixels"}
    assert r.parameter_units == {**UNITS[key], **geometry}
    assert list(r.fit) == list(UNITS[key]) + list(geometry)
    held = {"correlation-length": ["porod_exp"], "broad-peak": ["porod_exp"]}.get(key, [])
    assert r.fixed == held
    freed = rumo.process(simulated_frame(truth, 0), model=key,
                         settings=rumo.Settings(free=["porod_exp"]) if held else None)
    assert freed.fixed == []
