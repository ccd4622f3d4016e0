"""Writes a detector image whose beam centre its peers' own code states, in their own
convention: pyFAI's AzimuthalIntegrator and fabio for EDF, fabio's Pilatus header for CBF,
h5py as pyFAI writes an NXdetector for NeXus.

usage: write_peer_centres.py FORMAT OUTPUT COLUMN ROW

FORMAT is edf, cbf, nexus-pixels or nexus-mm. COLUMN and ROW are the beam's position in
pixel indices (pixel i's centre at i, as numpy indexes the image). The geometry is built
in pyFAI from where pyFAI itself puts the pixel centres, so the keys written are what pyFAI
derives, never the reader's convention restated. Prints the geometry written:
"PIXEL_SIZE DISTANCE WAVELENGTH" in metres.

The image is 96 columns by 80 rows of counts, a power law around the beam.
"""
import sys

try:
    import numpy
    import fabio.cbfimage
    import fabio.edfimage
    import h5py
    from pyFAI.azimuthalIntegrator import AzimuthalIntegrator
    from pyFAI.detectors import Detector
except ImportError as missing:
    sys.exit("write_peer_centres.py needs numpy, fabio, h5py and pyFAI (Debian python3-fabio, "
             "python3-h5py, python3-pyfai): %s" % missing)

ROWS, COLUMNS = 80, 96
PIXEL = 172e-6
DISTANCE = 2.0
WAVELENGTH = 1.5406e-10


def integrator(column, row):
    """pyFAI's geometry of a beam at (column, row), normal to the detector."""
    detector = Detector(PIXEL, PIXEL, max_shape=(ROWS, COLUMNS))
    centres1, centres2, _ = detector.calc_cartesian_positions()
    # Where pyFAI puts the centre of each row and column, in metres: the beam's point lies
    # at the given fraction of an index between two of them.
    poni1 = numpy.interp(row, numpy.arange(ROWS), centres1[:, 0])
    poni2 = numpy.interp(column, numpy.arange(COLUMNS), centres2[0, :])
    return AzimuthalIntegrator(dist=DISTANCE, poni1=poni1, poni2=poni2, detector=detector,
                               wavelength=WAVELENGTH)


def counts(column, row):
    y, x = numpy.mgrid[0:ROWS, 0:COLUMNS]
    r = numpy.hypot(x - column, y - row)
    return numpy.round(2e5 / (1.0 + r ** 3) + 5.0).astype(numpy.int32)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    kind, output = sys.argv[1], sys.argv[2]
    column, row = float(sys.argv[3]), float(sys.argv[4])
    if not (0 <= column <= COLUMNS - 1 and 0 <= row <= ROWS - 1):
        sys.exit("the beam must lie within the image's pixel centres")
    ai = integrator(column, row)
    data = counts(column, row)
    if kind == "edf":
        # getSPD's keys as they are: Center_1/2, PSize_1/2, SampleDistance, WaveLength (its
        # rotations are None without a tilt, and no key).
        header = {key: str(value) for key, value in ai.getSPD().items() if value is not None}
        fabio.edfimage.EdfImage(data=data, header=header).write(output)
    elif kind == "cbf":
        # pyFAI's MX-calibrate reads Beam_xy as poni2 / pixel2 and poni1 / pixel1; fabio's
        # PilatusHeader words the line ("Beam_xy (x, y) pixels") and its units.
        image = fabio.cbfimage.CbfImage(data=data)
        pilatus = fabio.cbfimage.PilatusHeader("")
        pilatus["Beam_xy"] = (ai.poni2 / ai.pixel2, ai.poni1 / ai.pixel1)
        pilatus["Pixel_size"] = (ai.pixel2, ai.pixel1)
        pilatus["Detector_distance"] = ai.dist
        pilatus["Wavelength"] = ai.wavelength * 1e10
        image.pilatus_headers = pilatus
        image.write(output)
    elif kind in ("nexus-pixels", "nexus-mm"):
        # As pyFAI's io.sparse_frame writes an NXdetector: beam_center_x/y from getFit2D's
        # centre (pixels), the pixel sizes and the distance in metres.
        fit2d = ai.getFit2D()
        with h5py.File(output, "w") as out:
            entry = out.create_group("entry")
            entry.attrs["NX_class"] = "NXentry"
            instrument = entry.create_group("instrument")
            instrument.attrs["NX_class"] = "NXinstrument"
            detector = instrument.create_group("detector")
            detector.attrs["NX_class"] = "NXdetector"
            if kind == "nexus-pixels":
                for axis, centre in (("x", fit2d["centerX"]), ("y", fit2d["centerY"])):
                    detector.create_dataset("beam_center_" + axis, data=centre).attrs["units"] = "pixel"
            else:
                for axis, centre in (("x", fit2d["centerX"]), ("y", fit2d["centerY"])):
                    detector.create_dataset("beam_center_" + axis, data=centre * PIXEL * 1e3).attrs["units"] = "mm"
            for name, value in (("x_pixel_size", ai.pixel2), ("y_pixel_size", ai.pixel1), ("distance", ai.dist)):
                detector.create_dataset(name, data=value).attrs["units"] = "m"
            monochromator = instrument.create_group("monochromator")
            monochromator.attrs["NX_class"] = "NXmonochromator"
            monochromator.create_dataset("wavelength", data=ai.wavelength * 1e10).attrs["units"] = "Angstrom"
            group = entry.create_group("data")
            group.attrs["NX_class"] = "NXdata"
            group.attrs["signal"] = "data"
            group.create_dataset("data", data=data)
            entry.attrs["default"] = "data"
            out.attrs["default"] = "entry"
    else:
        sys.exit("unknown format " + kind)
    print("%r %r %r" % (ai.pixel1, ai.dist, ai.wavelength))


if __name__ == "__main__":
    main()
