#!/usr/bin/env python3
"""Fit every frame of a folder with the model of lowest information criterion, print one line
per frame and draw the best-fitted frame with its fit next to the isotropy over the frames.

    PYTHONPATH=build python3 examples/fit_a_folder.py [FOLDER] [FIGURE.png]

FOLDER defaults to examples/, FIGURE to fit_a_folder.png. Needs NumPy and matplotlib.
"""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import rumo  # noqa: E402

folder = sys.argv[1] if len(sys.argv) > 1 else "examples"
figure = sys.argv[2] if len(sys.argv) > 2 else "fit_a_folder.png"

results = list(rumo.process_many(rumo.folder_files(folder), settings=rumo.Settings(model="auto")))
for r in results:
    chi2 = f"{r.chi2:8.3f}" if r.chi2 is not None else "       -"
    print(f"{r.fileName:28} {r.status:10} {r.model or '-':20} chi2 {chi2}")

fitted = [r for r in results if r.ok]
fig, (left, right) = plt.subplots(1, 2, figsize=(11, 4.5))
rumo.plot(min(fitted, key=lambda r: r.chi2), ax=left)
rumo.plot_series(results, "isotropy", ax=right)
right.set_title("isotropy (long over short axis) of each frame's fit")
fig.tight_layout()
fig.savefig(figure, dpi=80)
print(f"{figure} written", file=sys.stderr)
