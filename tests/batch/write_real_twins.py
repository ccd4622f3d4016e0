"""Writes one real ".002" frame again, with its counts rounded to integers, as EDF, TIFF,
CBF and HDF5 (NeXus) files by independent writers (fabio, h5py), and as the ".002" twin
that the one mapping of those images must give: masked pixels stored as -1 in the images,
count 0 and uncertainty 1e10 in the twin; uncertainties sqrt(max(count, 1)).

usage: write_real_twins.py FRAME.002 OUTDIR STEM
writes OUTDIR/{002,edf,tif,cbf,h5}/STEM.<ext>
"""
import math
import os
import sys

import numpy as np
import fabio.cbfimage
import fabio.edfimage
import fabio.tifimage
import h5py


def read_002(path):
    counts, errors, section, size, name = [], [], None, 0, "UnnamedSample"
    for line in open(path):
        text = line.strip()
        if text.startswith("DataSize="):
            size = int(text.split("=")[1])
        elif text.startswith("SampleName="):
            name = text.split("=", 1)[1].split()[0]
        elif text == "%Counts":
            section = counts
        elif text == "%Errors":
            section = errors
        elif text and section is not None:
            section.extend(float(v) for v in text.split())
    side = int(round(math.sqrt(size)))
    return (np.array(counts).reshape(side, side), np.array(errors).reshape(side, side), name)


def main():
    frame, outdir, stem = sys.argv[1:4]
    counts, errors, name = read_002(frame)
    image = np.rint(np.nan_to_num(counts, nan=-1.0)).astype(np.int32)
    masked = (errors >= 1e10) | (image < 0) | ~np.isfinite(counts)
    image[masked] = -1
    for sub in ("002", "edf", "tif", "cbf", "h5"):
        os.makedirs(os.path.join(outdir, sub), exist_ok=True)

    side = image.shape[0]
    with open(os.path.join(outdir, "002", stem + ".002"), "w") as out:
        out.write("DataSize=%d\nSampleName= %s\n%%Counts\n" % (side * side, name))
        values = [0.0 if m else float(c) for c, m in zip(image.ravel(), masked.ravel())]
        out.write("\n".join(repr(v) for v in values) + "\n%Errors\n")
        sigma = [1e10 if m else math.sqrt(max(float(c), 1.0)) for c, m in zip(image.ravel(), masked.ravel())]
        out.write("\n".join(repr(v) for v in sigma) + "\n")

    fabio.edfimage.EdfImage(data=image, header={"Title": name}).write(os.path.join(outdir, "edf", stem + ".edf"))
    fabio.tifimage.TifImage(data=image).write(os.path.join(outdir, "tif", stem + ".tif"))
    fabio.cbfimage.CbfImage(data=image).write(os.path.join(outdir, "cbf", stem + ".cbf"))
    with h5py.File(os.path.join(outdir, "h5", stem + ".h5"), "w") as f:
        entry = f.create_group("entry")
        entry.attrs["NX_class"] = "NXentry"
        f.attrs["default"] = "entry"
        data = entry.create_group("data")
        data.attrs["NX_class"] = "NXdata"
        data.attrs["signal"] = "data"
        entry.attrs["default"] = "data"
        data.create_dataset("data", data=image)
        sample = entry.create_group("sample")
        sample.attrs["NX_class"] = "NXsample"
        sample.create_dataset("name", data=name)


if __name__ == "__main__":
    main()
