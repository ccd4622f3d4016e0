"""Writes a NeXus HDF5 stack that declares many frames and stores almost none: each frame one
chunk, the first written, the others the dataset's fill value. A few KB on disk for a stack
whose frames, read one after another, take minutes.

usage: write_fill_stack.py OUTPUT FRAMES SIDE VALUE
"""
import sys

try:
    import h5py
    import numpy
except ImportError as missing:
    sys.exit("write_fill_stack.py needs numpy and h5py (Debian python3-h5py): %s" % missing)


def main():
    output, frames, side, value = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
    with h5py.File(output, "w") as out:
        entry = out.create_group("entry")
        entry.attrs["NX_class"] = "NXentry"
        data = entry.create_group("data")
        data.attrs["NX_class"] = "NXdata"
        stack = data.create_dataset("data", shape=(frames, side, side), dtype="float32", chunks=(1, side, side),
                                    fillvalue=value)
        stack[0] = numpy.full((side, side), value, dtype="float32")


if __name__ == "__main__":
    main()
