"""Writes a simulated two-module detector image as a TIFF file, for the README's worked
example: 487 columns by 407 rows, the two 195-row modules with a 17-row gap of -1
between them (as a Pilatus writes it), an anisotropic Porod pattern
I0 * m^(-p/2) + bg around (251.3, 224.6) with Poisson noise.

usage: /usr/bin/python3 examples/make_gapped_image.py OUTPUT.tif
"""
import sys

import numpy as np
import fabio.tifimage

I0, P, BG, THETA, ISOTROPY, X0, Y0 = 2e6, 3.2, 3.0, 0.5, 1.6, 251.3, 224.6

rows, columns = np.mgrid[0:407, 0:487].astype(float)
dx, dy = columns - X0, rows - Y0
u = np.cos(THETA) * dx + np.sin(THETA) * dy
v = np.cos(THETA) * dy - np.sin(THETA) * dx
m = np.maximum(u * u + ISOTROPY * ISOTROPY * v * v, 1.0)
rng = np.random.default_rng(7)
image = rng.poisson(I0 * m ** (-P / 2) + BG).astype(np.int32)
image[195:212, :] = -1
fabio.tifimage.TifImage(data=image).write(sys.argv[1])
