"""Writes a PONI file with pyFAI and what pyFAI makes of it, for RUMO's reader to be held to.

Usage: write_poni.py FOLDER VERSION DIST PONI1 PONI2 ROT1 ROT2 ROT3 PIXEL1 PIXEL2 WAVELENGTH ROWS COLUMNS BIN

FOLDER/geometry.poni: version 2 as pyFAI's own writer makes it; version 1 in the layout of
pyFAI's earlier files (PixelSize1/2, SplineFile None), which pyFAI still reads.
FOLDER/reference.txt, from pyFAI's reading of that file back: the beam centre as pyFAI's
getFit2D gives it (centerX, centerY, the corner of the first pixel at 0) less half a pixel,
then q in 1/Å of every pixel of the ROWS x COLUMNS image binned BIN x BIN, row after row, at
the centre of its block (pyFAI's qFunction, which takes a pixel's index, its centre at +0.5).
"""
import os
import sys

import numpy

import pyFAI
import pyFAI.detectors
from pyFAI.azimuthalIntegrator import AzimuthalIntegrator


def main():
    folder, version = sys.argv[1], int(sys.argv[2])
    dist, poni1, poni2, rot1, rot2, rot3, pixel1, pixel2, wavelength = map(float, sys.argv[3:12])
    rows, columns, binning = map(int, sys.argv[12:15])
    path = os.path.join(folder, "geometry.poni")
    if os.path.exists(path):
        os.remove(path)   # pyFAI's writer appends
    if version == 2:
        detector = pyFAI.detectors.Detector(pixel1, pixel2, max_shape=(rows, columns))
        AzimuthalIntegrator(dist=dist, poni1=poni1, poni2=poni2, rot1=rot1, rot2=rot2, rot3=rot3,
                            detector=detector, wavelength=wavelength).write(path)
    else:
        with open(path, "w") as out:
            out.write("# Nota: C-Order, 1 refers to the Y axis, 2 to the X axis \n"
                      "# Calibration done at Thu Jan  1 00:00:00 1970\n")
            for key, value in (("PixelSize1", pixel1), ("PixelSize2", pixel2), ("Distance", dist),
                               ("Poni1", poni1), ("Poni2", poni2), ("Rot1", rot1), ("Rot2", rot2),
                               ("Rot3", rot3)):
                out.write("%s: %r\n" % (key, value))
            out.write("SplineFile: None\nWavelength: %r\n" % wavelength)
    ai = pyFAI.load(path)
    fit2d = ai.getFit2D()
    bin_rows, bin_columns = rows // binning, columns // binning
    d1, d2 = numpy.meshgrid(numpy.arange(bin_rows) * binning + (binning - 1) / 2.0,
                            numpy.arange(bin_columns) * binning + (binning - 1) / 2.0, indexing="ij")
    q = ai.qFunction(d1.astype(numpy.float64), d2.astype(numpy.float64)) / 10.0   # 1/nm to 1/Å
    with open(os.path.join(folder, "reference.txt"), "w") as out:
        out.write("%r %r\n" % (fit2d["centerX"] - 0.5, fit2d["centerY"] - 0.5))
        for value in q.ravel():
            out.write("%r\n" % float(value))


if __name__ == "__main__":
    main()
