"""PONI files written by pyFAI, read by rumo-batch (--poni, the config's poni key) and the module
(Settings(poni=...)): the geometry JSON reports against pyFAI's own reading of the file."""
import json
import os
import subprocess

import numpy
import pytest

import rumo
from conftest import BATCH, batch_json

fabio = pytest.importorskip("fabio")
pyFAI = pytest.importorskip("pyFAI")
from pyFAI.azimuthalIntegrator import AzimuthalIntegrator  # noqa: E402

SIDE = 128


def write_poni(path, version, dist, poni1, poni2, rot1, rot2, rot3, pixel, wavelength):
    """Version 2 by pyFAI's writer; version 1 in pyFAI's earlier layout, which it still reads."""
    if version == 2:
        detector = pyFAI.detectors.Detector(pixel, pixel, max_shape=(SIDE, SIDE))
        AzimuthalIntegrator(dist=dist, poni1=poni1, poni2=poni2, rot1=rot1, rot2=rot2, rot3=rot3,
                            detector=detector, wavelength=wavelength).write(path)
    else:
        with open(path, "w") as out:
            out.write("# Nota: C-Order, 1 refers to the Y axis, 2 to the X axis \n")
            for key, value in (("PixelSize1", pixel), ("PixelSize2", pixel), ("Distance", dist), ("Poni1", poni1),
                               ("Poni2", poni2), ("Rot1", rot1), ("Rot2", rot2), ("Rot3", rot3),
                               ("Wavelength", wavelength)):
                out.write("%s: %r\n" % (key, value))
    return pyFAI.load(path)


def write_frame(folder, ai, name="frame.edf"):
    """A Porod pattern around the direct beam (pyFAI's q of each pixel), no geometry in the header."""
    q = ai.qArray((SIDE, SIDE)) / 10.0
    counts = 2e-4 * numpy.maximum(q, 1e-4) ** -3.0 + 5.0
    path = os.path.join(folder, name)
    fabio.edfimage.EdfImage(data=numpy.round(counts).astype(numpy.float32)).write(path)
    return path


# version, distance, poni1, poni2, rot1, rot2, rot3, pixel, wavelength, binning
CASES = [
    ("v2-flat", 2, 2.0, 0.0064, 0.0061, 0.0, 0.0, 0.0, 1e-4, 1e-10, 1),
    ("v1-flat", 1, 1.5, 0.0061, 0.0066, 0.0, 0.0, 0.0, 1e-4, 1.54e-10, 1),
    # The tilt: the direct beam some 35 pixels of 172 µm from the normal's foot.
    ("v2-tilted", 2, 2.0, 0.0150, 0.0170, 0.003, -0.002, 0.0, 172e-6, 1e-10, 1),
    ("v1-tilted", 1, 2.0, 0.0150, 0.0170, 0.003, -0.002, 0.01, 172e-6, 1e-10, 1),
    ("v2-tilted-bin2", 2, 2.0, 0.0150, 0.0170, 0.003, -0.002, 0.0, 172e-6, 1e-10, 2),
]


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_geometry_is_pyfais(tmp_path, case):
    _, version, dist, poni1, poni2, rot1, rot2, rot3, pixel, wavelength, binning = case
    poni = str(tmp_path / "geometry.poni")
    ai = write_poni(poni, version, dist, poni1, poni2, rot1, rot2, rot3, pixel, wavelength)
    folder = tmp_path / "in"
    folder.mkdir()
    write_frame(str(folder), ai)
    fit2d = ai.getFit2D()
    # pyFAI's centre has the first pixel's corner at 0; RUMO's pixel centres are whole, and a
    # binned frame's pixel c holds image pixels cN .. cN + N - 1.
    x = (fit2d["centerX"] - 0.5 - (binning - 1) / 2) / binning
    y = (fit2d["centerY"] - 0.5 - (binning - 1) / 2) / binning
    source = "poni " + poni

    [line] = batch_json(str(folder), "--poni", poni, "--bin", str(binning))
    g = line["geometry"]
    assert g["directBeam"] == pytest.approx([x, y], abs=1e-9)
    assert g["beamCentre"] == pytest.approx([x, y], abs=1e-9)
    assert g["beamCentreSource"] == source and g["beamCentreProblem"] is None
    assert g["source"] == source
    assert g["sources"] == {"beamCentre": source, "pixelSize": source, "distance": source, "wavelength": source,
                            "tilt": source}
    assert g["pixelSize"] == pytest.approx(ai.detector.pixel1 * binning, rel=1e-15)
    assert g["distance"] == ai.dist
    assert g["wavelength"] == pytest.approx(ai.wavelength * 1e10, rel=1e-15)
    assert [g["rot1"], g["rot2"], g["rot3"]] == [ai.rot1, ai.rot2, ai.rot3]
    if not (rot1 or rot2 or rot3):
        # Flat: the fit window's inner edge, 5 frame pixels from the beam, has pyFAI's q there.
        r = g["fitWindow"][0] * binning
        q = ai.qFunction(numpy.array([fit2d["centerY"] - 0.5]), numpy.array([fit2d["centerX"] - 0.5 + r]))[0] / 10
        assert g["qFitWindow"][0] == pytest.approx(q, rel=1e-12)

    # The module, from the same file, reports the same geometry.
    frame = rumo.read(str(folder / "frame.edf"), binning=binning)
    result = rumo.process(frame, settings=rumo.Settings(poni=poni, binning=binning))
    assert result.geometry == g


def test_beam_off_the_frame_keeps_the_geometry(tmp_path):
    poni = str(tmp_path / "geometry.poni")
    ai = write_poni(poni, 2, 2.0, 0.05, 0.06, 0.003, -0.002, 0.0, 172e-6, 1e-10)
    folder = tmp_path / "in"
    folder.mkdir()
    write_frame(str(folder), ai)
    run = subprocess.run([BATCH, "--poni", poni, "--json", "-", "--output", str(tmp_path / "r.txt"), str(folder)],
                         capture_output=True, text=True, check=True)
    g = json.loads(run.stdout)["geometry"]
    fit2d = ai.getFit2D()
    assert g["directBeam"] == pytest.approx([fit2d["centerX"] - 0.5, fit2d["centerY"] - 0.5], abs=1e-9)
    assert g["directBeam"][0] > SIDE
    assert g["source"] == "poni " + poni and g["rot1"] == 0.003
    assert g["beamCentreSource"] != "poni " + poni
    assert g["beamCentreProblem"].startswith("the centre given")


def test_precedence(tmp_path):
    poni = str(tmp_path / "geometry.poni")
    ai = write_poni(poni, 2, 2.0, 0.0150, 0.0170, 0.003, -0.002, 0.0, 172e-6, 1e-10)
    folder = tmp_path / "in"
    folder.mkdir()
    write_frame(str(folder), ai)
    source = "poni " + poni
    conf = tmp_path / "c.conf"
    # The config's key gives what --poni gives.
    conf.write_text("poni='%s'\n" % poni)
    [by_option] = batch_json(str(folder), "--poni", poni)
    [by_config] = batch_json(str(folder), "--config", str(conf))
    assert by_config["geometry"] == by_option["geometry"]
    # --poni beats the config's scale keys and centre; --beam-centre beats the PONI's centre.
    conf.write_text("pixelSize=1e-4\ndetectorDistance=1\nwavelength=1\nbeamCentreX=60\nbeamCentreY=61\n")
    [line] = batch_json(str(folder), "--config", str(conf), "--poni", poni)
    assert line["geometry"]["source"] == source and line["geometry"]["beamCentreSource"] == source
    [line] = batch_json(str(folder), "--poni", poni, "--beam-centre", "64:65")
    g = line["geometry"]
    assert g["beamCentre"] == [64, 65] and g["beamCentreSource"] == "command line"
    assert g["sources"]["tilt"] == source and g["directBeam"] == by_option["geometry"]["directBeam"]
    # --geometry beats the config's PONI file, tilt and direct beam included.
    conf.write_text("poni='%s'\n" % poni)
    [line] = batch_json(str(folder), "--config", str(conf), "--geometry", "1e-4:1:1")
    g = line["geometry"]
    assert g["source"] == "command line" and g["rot1"] == 0 and g["directBeam"] is None
    assert g["sources"]["pixelSize"] == "command line"
    # The module: beam_centre beats the PONI's centre; with geometry it is refused.
    frame = rumo.read(str(folder / "frame.edf"))
    result = rumo.process(frame, settings=rumo.Settings(poni=poni, beam_centre="middle"))
    assert result.geometry["beamCentreSource"] == "middle" and result.geometry["source"] == source
    with pytest.raises(ValueError, match="give geometry or poni, not both"):
        rumo.process(frame, settings=rumo.Settings(poni=poni, geometry=(1e-4, 1, 1)))
    with pytest.raises(ValueError, match="poni: .*none.poni: cannot be read"):
        rumo.process(frame, settings=rumo.Settings(poni=str(tmp_path / "none.poni")))
    with pytest.raises(ValueError, match="no Wavelength"):
        (tmp_path / "bad.poni").write_text(open(poni).read().replace("Wavelength", "#"))
        rumo.process(frame, settings=rumo.Settings(poni=tmp_path / "bad.poni"))
