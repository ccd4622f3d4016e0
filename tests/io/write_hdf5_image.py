"""Writes HDF5 / NeXus image files with h5py, laid out as instruments and beamlines do.

usage: write_hdf5_image.py OUTPUT LAYOUT DTYPE VALUES.txt [VALUES.txt ...]
                           [--errors E.txt ...] [--sample NAME] [--compression gzip|lzf]
                           [--metadata PATH=VALUE[@UNITS] ...] [--nx-class PATH=CLASS ...]

Each VALUES.txt holds one frame: a first line "ROWS COLUMNS", then the values row after row.
One file makes a 2D dataset, several a 3D stack along the first index. --errors gives the
uncertainties, one file per frame. LAYOUT:
  nexus      /scan_1 (NXentry, default "image") holding image (NXdata, signal "counts"),
             named by the file's "default"; uncertainties as counts_errors; decoys at
             /entry/data/data and /aaa/decoy that a reader not following the chain would take
  entry      /entry/data/data, uncertainties /entry/data/errors; decoy /aaa/decoy before it
  plain      no NeXus: /measurement/zz_image after a 1D and a 4D dataset and a group of strings
  explicit   /scans/s1/frames (all zero) and /scans/s2/frames (the values)
  eiger      master file with /entry/data/data_000001, data_000002 external links to
             OUTPUT-stem_data_00000N.h5 (two frames in the first, the rest in the second)
  eiger-link master file with /entry/data/data an external link to OUTPUT-stem_data.h5
  oddities   datasets no reader should take as images (the VALUES are not used beyond the
             first): /entry/data/data strings, /odd/one_d, /odd/four_d, /odd/compound,
             /odd/empty, /odd/unwritten (huge, nothing written), /odd/huge_chunk,
             /odd/unwritten_stack, /odd/shared_chunk, /odd/shared_plain_chunk;
             /odd/good is a good 2D image
--metadata writes a scalar dataset at PATH (below the layout's entry: /scan_1 for nexus,
/entry for entry and the Eiger layouts; absolute with a leading "/"): a float64 where VALUE
is a number (nan and inf too), an array of them where it holds commas, a string otherwise;
UNITS becomes its "units" attribute. The groups on the way get NX_class by their names
(instrument, detector, monochromator, beam, sample) or as --nx-class says. With metadata the
nexus layout's decoy /entry holds a detector of its own that a reader must not take.
Chunked datasets (one frame per chunk) print a line "chunk DATASET OFFSET SIZE" for each
stored chunk, so that a test can break one.
"""
import argparse
import os
import sys

try:
    import h5py
    import numpy
    from value_files import read_values
except ImportError as missing:
    sys.exit("write_hdf5_image.py needs numpy and h5py (Debian python3-h5py): %s" % missing)


def stacked(files, dtype):
    frames = [read_values(path, dtype) for path in files]
    return frames[0] if len(frames) == 1 else numpy.stack(frames)


def image(group, name, data, compression):
    if compression is None:
        return group.create_dataset(name, data=data)
    chunks = data.shape if data.ndim == 2 else (1,) + data.shape[1:]
    return group.create_dataset(name, data=data, chunks=chunks, compression=compression)


def report_chunks(dataset):
    if dataset.chunks is None:
        return
    for index in range(dataset.id.get_num_chunks()):
        info = dataset.id.get_chunk_info(index)
        print("chunk %s %d %d" % (dataset.name, info.byte_offset, info.size))


def nexus_class(group, name):
    group.attrs["NX_class"] = name
    return group


def write_sample(entry, sample):
    if sample is not None:
        nexus_class(entry.require_group("sample"), "NXsample").create_dataset("name", data=sample)


CLASS_OF_NAME = {"instrument": "NXinstrument", "detector": "NXdetector", "monochromator": "NXmonochromator",
                 "beam": "NXbeam", "sample": "NXsample"}


def write_metadata(out, entry, assignments, classes):
    if not assignments and not classes:
        return
    for assignment in assignments:
        path, _, value = assignment.partition("=")
        value, _, units = value.partition("@")
        path = path if path.startswith("/") else entry + "/" + path
        try:
            data = numpy.array([float(v) for v in value.split(",")]) if "," in value else numpy.float64(value)
        except ValueError:
            data = value
        out.require_group(path.rsplit("/", 1)[0] or "/")
        dataset = out.create_dataset(path, data=data)
        if units:
            dataset.attrs["units"] = units
    for path, nx_class in classes.items():
        out.require_group(path if path.startswith("/") else entry + "/" + path).attrs["NX_class"] = nx_class
    groups = []
    out.visititems(lambda name, item: groups.append(item) if isinstance(item, h5py.Group) else None)
    for group in groups:
        nx_class = CLASS_OF_NAME.get(group.name.rsplit("/", 1)[-1])
        if nx_class is not None and "NX_class" not in group.attrs:
            group.attrs["NX_class"] = nx_class


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("output")
    parser.add_argument("layout")
    parser.add_argument("dtype")
    parser.add_argument("values", nargs="+")
    parser.add_argument("--errors", nargs="+")
    parser.add_argument("--sample")
    parser.add_argument("--compression", choices=["gzip", "lzf"])
    parser.add_argument("--metadata", nargs="+", default=[])
    parser.add_argument("--nx-class", nargs="+", default=[])
    args = parser.parse_args()
    classes = dict(assignment.partition("=")[::2] for assignment in args.nx_class)

    data = stacked(args.values, args.dtype)
    errors = stacked(args.errors, "float64") if args.errors else None
    chunked = []
    stem = os.path.splitext(args.output)[0]

    with h5py.File(args.output, "w") as out:
        if args.layout == "nexus":
            out.attrs["default"] = "scan_1"
            entry = nexus_class(out.create_group("scan_1"), "NXentry")
            entry.attrs["default"] = "image"
            nxdata = nexus_class(entry.create_group("image"), "NXdata")
            nxdata.attrs["signal"] = "counts"
            chunked.append(image(nxdata, "counts", data, args.compression))
            if errors is not None:
                nxdata.create_dataset("counts_errors", data=errors)
            write_sample(entry, args.sample)
            decoy = nexus_class(out.create_group("entry"), "NXentry")
            decoy.create_dataset("data/data", data=numpy.full(data.shape, 7, dtype=data.dtype))
            write_sample(decoy, "decoy")
            out.create_dataset("aaa/decoy", data=numpy.full(data.shape, 5, dtype=data.dtype))
            if args.metadata:
                write_metadata(out, "/entry", ["instrument/detector/distance=99", "instrument/detector/beam_center_x=1",
                                               "instrument/detector/beam_center_y=1"], {})
        elif args.layout == "entry":
            out.create_dataset("aaa/decoy", data=numpy.full(data.shape, 5, dtype=data.dtype))
            entry = nexus_class(out.create_group("entry"), "NXentry")
            nxdata = nexus_class(entry.create_group("data"), "NXdata")
            chunked.append(image(nxdata, "data", data, args.compression))
            if errors is not None:
                nxdata.create_dataset("errors", data=errors)
            write_sample(entry, args.sample)
        elif args.layout == "plain":
            out.create_dataset("measurement/a_times", data=numpy.arange(5.0))
            out.create_dataset("measurement/b_volume", data=numpy.zeros((2, 2, 2, 2)))
            out.create_dataset("measurement/c_notes/text", data=[b"one", b"two"])
            chunked.append(image(out, "measurement/zz_image", data, args.compression))
        elif args.layout == "explicit":
            out.create_dataset("scans/s1/frames", data=numpy.zeros(data.shape, dtype=data.dtype))
            chunked.append(image(out, "scans/s2/frames", data, args.compression))
            if errors is not None:
                out.create_dataset("scans/s2/errors", data=errors)
        elif args.layout in ("eiger", "eiger-link"):
            entry = nexus_class(out.create_group("entry"), "NXentry")
            instrument = nexus_class(entry.create_group("instrument"), "NXinstrument")
            instrument.create_dataset("detector/description", data="Dectris EIGER2 (test)")
            nxdata = nexus_class(entry.create_group("data"), "NXdata")
            if args.layout == "eiger-link":
                parts = [("data", stem + "_data.h5", data)]
            else:
                parts = [("data_000001", stem + "_data_000001.h5", data[:2]),
                         ("data_000002", stem + "_data_000002.h5", data[2:])]
            for link, path, frames in parts:
                with h5py.File(path, "w") as data_file:
                    chunked.append(image(data_file.require_group("entry/data"), "data", frames, args.compression))
                    report_chunks(chunked.pop())
                # Relative, as the detector writes it: the data files sit beside the master.
                nxdata[link] = h5py.ExternalLink(os.path.basename(path), "/entry/data/data")
            write_sample(entry, args.sample)
        elif args.layout == "oddities":
            frame = data if data.ndim == 2 else data[0]
            out.create_dataset("entry/data/data", data=numpy.array([[b"a", b"b"], [b"c", b"d"]]))
            odd = out.create_group("odd")
            odd.create_dataset("one_d", data=numpy.arange(10.0))
            odd.create_dataset("four_d", data=numpy.zeros((2, 2, 2, 2)))
            odd.create_dataset("compound", data=numpy.zeros((3, 3), dtype=[("a", "i4"), ("b", "f8")]))
            odd.create_dataset("empty", shape=(0, 5), dtype="f4")
            odd.create_dataset("unwritten", shape=(100000, 100000), dtype="i4", chunks=(1000, 1000))
            odd.create_dataset("unwritten_stack", shape=(1000000, 64, 64), dtype="i4", chunks=(1, 64, 64))
            odd.create_dataset("huge_chunk", shape=(1, 64, 64), maxshape=(None, 64, 64), dtype="f8",
                               chunks=(70000, 64, 64))
            # A compressed chunk of 20000 frames (328 MB) is decoded whole for any one of them.
            odd.create_dataset("shared_chunk", shape=(1, 64, 64), maxshape=(None, 64, 64), dtype="f4",
                               chunks=(20000, 64, 64), compression="gzip")
            # Uncompressed, a chunk of many frames is read in part.
            odd.create_dataset("shared_plain_chunk", data=numpy.ones((2, 64, 64), dtype="f4"),
                               maxshape=(None, 64, 64), chunks=(100, 64, 64))
            odd.create_dataset("good", data=frame)
        else:
            sys.exit("unknown layout " + args.layout)
        entry = "/scan_1" if args.layout == "nexus" else "/entry" if args.layout in ("entry", "eiger", "eiger-link") else ""
        write_metadata(out, entry, args.metadata, classes)
        for dataset in chunked:
            report_chunks(dataset)


if __name__ == "__main__":
    main()
