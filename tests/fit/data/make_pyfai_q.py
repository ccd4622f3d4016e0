#!/usr/bin/python3
# Writes pyfai_q_tilted.txt: pyFAI's q (1/Å) at the centres of a few pixels of a tilted
# 1024 x 1024 detector, for the test of the models' exact q. Run with Debian's python3
# (pyFAI 0.21): /usr/bin/python3 make_pyfai_q.py > pyfai_q_tilted.txt
import numpy
import pyFAI
from pyFAI.azimuthalIntegrator import AzimuthalIntegrator

pixel = 172e-6
dist, poni1, poni2 = 2.0, 0.09, 0.085
cases = [(0.003, -0.002, 0.0), (0.003, -0.002, 0.01), (0.0, 0.0, 0.0), (0.05, 0.03, 0.0)]
print("# pyFAI %s: distance %g m, poni1 %g m, poni2 %g m, pixel %g m, wavelength 1 A" % (pyFAI.version, dist, poni1, poni2, pixel))
print("# rot1 rot2 rot3 row column q(1/A)")
rows = [0, 17, 300, 511, 523, 700, 1023]
columns = [0, 40, 494, 512, 800, 1023]
for rot1, rot2, rot3 in cases:
    ai = AzimuthalIntegrator(dist=dist, poni1=poni1, poni2=poni2, rot1=rot1, rot2=rot2, rot3=rot3,
                             pixel1=pixel, pixel2=pixel, wavelength=1e-10)
    for r in rows:
        for c in columns:
            # qFunction in 1/nm, of pixel indices (the centre at index + 0.5 pixel sizes); the
            # cached qArray takes its positions from single-precision corners (3e-9 off).
            q = ai.qFunction(numpy.array([float(r)]), numpy.array([float(c)]))[0] / 10.0
            print("%.17g %.17g %.17g %d %d %.17g" % (rot1, rot2, rot3, r, c, q))
