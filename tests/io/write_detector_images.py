#!/usr/bin/python3
"""Writes EDF or TIFF detector images from arrays with known values, for the reader tests.

Usage: write_detector_images.py edf|tiff FOLDER
       write_detector_images.py edf-header OUTPUT.edf VALUES.txt [KEY=VALUE ...]

For every image NAME.edf / NAME.tif it writes NAME.expected, the values a reader must
return: a line "frames width height", then every value of every frame, one per line,
row after row ("nan" for NaN). Most files come from fabio, an independent writer; the
big-endian EDF files are fabio's with their data swapped, and the tiled, big-endian and
deflate-compressed TIFF files are written here or by Pillow, each read back by fabio or
Pillow before it is kept.

edf-header writes one int32 frame (VALUES.txt: "ROWS COLUMNS", then the values row after
row) with fabio, with KEY = VALUE lines in its header as given (instrument metadata such as
Center_1 or WaveLength, valid or not).
"""
import os
import struct
import sys

try:
    import numpy
    import fabio
    from fabio.edfimage import EdfImage
    from fabio.TiffIO import TiffIO
except ImportError as error:
    sys.stderr.write("write_detector_images.py: %s; install python3-fabio\n" % error)
    sys.exit(3)

# A non-square image: more columns than rows, as most detectors.
HEIGHT, WIDTH = 5, 7


def known_values(dtype, frame=0):
    """HEIGHT x WIDTH values of dtype: the type's extremes in two corners, small values,
    negative ones for signed types, fractions, NaN and a huge value for floats."""
    dtype = numpy.dtype(dtype)
    values = numpy.arange(HEIGHT * WIDTH, dtype=numpy.float64) * 3 + frame * 100
    if dtype.kind in "iu":
        info = numpy.iinfo(dtype)
        values = numpy.minimum(values, info.max).astype(dtype)
        if dtype.kind == "i":
            values[1::4] = -values[1::4]
        values[0] = info.min
        values[-1] = info.max
        return values.reshape(HEIGHT, WIDTH)
    values = (values * 0.1 - 1.0).astype(dtype)
    values[0] = numpy.nan
    values[1] = -0.0
    values[-1] = 1e30
    values[-2] = numpy.finfo(dtype).tiny
    return values.reshape(HEIGHT, WIDTH)


def gap_image(dtype):
    """10 columns by 7 rows of counts with detector gaps: rows 2 and 5 are -1."""
    values = (numpy.arange(70) % 23 + 1).astype(dtype).reshape(7, 10)
    values[2, :] = -1
    values[5, :] = -1
    return values


def write_expected(path, frames):
    with open(path, "w") as out:
        height, width = frames[0].shape
        out.write("%d %d %d\n" % (len(frames), width, height))
        for frame in frames:
            for value in frame.ravel():
                if frame.dtype.kind in "iu":
                    out.write("%d\n" % int(value))
                else:
                    out.write("%s\n" % repr(float(value)))


def check_read_back(path, frames, read):
    for index, frame in enumerate(frames):
        got = read(path, index)
        if got.shape != frame.shape or not numpy.array_equal(got, frame, equal_nan=frame.dtype.kind == "f"):
            sys.stderr.write("write_detector_images.py: %s frame %d does not read back\n" % (path, index))
            sys.exit(4)


def fabio_frame(path, index):
    image = fabio.open(path)
    return image.data if index == 0 else image.getframe(index).data


# EDF --------------------------------------------------------------------------------------

def write_edf(path, frames, header=None):
    image = EdfImage(data=frames[0], header=header or {})
    for frame in frames[1:]:
        image.append_frame(data=frame)
    image.write(path)


def swap_edf_to_big_endian(path):
    """fabio writes the host's byte order; the same file with its data swapped and
    ByteOrder = HighByteFirst (one padding space fewer keeps the header's length)."""
    with open(path, "rb") as f:
        data = f.read()
    out = b""
    while data:
        end = data.index(b"}\n") + 2
        header = data[:end]
        size = int(header.split(b"Size = ")[1].split(b" ;")[0])
        dtype = fabio.edfimage.DATA_TYPES[header.split(b"DataType = ")[1].split(b" ;")[0].decode()]
        block = numpy.frombuffer(data[end:end + size], dtype=dtype).byteswap()
        header = header.replace(b"LowByteFirst", b"HighByteFirst").replace(b" }\n", b"}\n")
        out += header + block.tobytes()
        data = data[end + size:]
    with open(path, "wb") as f:
        f.write(out)


def write_edf_images(folder):
    types = ["int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64", "float32", "float64"]
    for dtype in types:
        frames = [known_values(dtype)]
        path = os.path.join(folder, "%s.edf" % dtype)
        write_edf(path, frames)
        check_read_back(path, frames, fabio_frame)
        write_expected(os.path.join(folder, "%s.expected" % dtype), frames)
    for dtype in ["int16", "uint16", "int32", "float32", "float64"]:
        frames = [known_values(dtype)]
        path = os.path.join(folder, "big_%s.edf" % dtype)
        write_edf(path, frames)
        swap_edf_to_big_endian(path)
        check_read_back(path, frames, fabio_frame)
        write_expected(os.path.join(folder, "big_%s.expected" % dtype), frames)

    frames = [gap_image("int32")]
    path = os.path.join(folder, "gaps.edf")
    write_edf(path, frames, {"Title": "silica gaps", "Dummy": "-1", "DDummy": "0.1"})
    check_read_back(path, frames, fabio_frame)
    write_expected(os.path.join(folder, "gaps.expected"), frames)

    # Values near the dummy -10: within DDummy 0.5 (masked) and just beyond it (not).
    frames = [numpy.array([[-10.0, -10.4, -9.6, -10.6], [-9.4, 0.0, 3.5, -10.0]], dtype="float32")]
    path = os.path.join(folder, "float_dummy.edf")
    write_edf(path, frames, {"Dummy": "-10", "DDummy": "0.5"})
    write_expected(os.path.join(folder, "float_dummy.expected"), frames)

    frames = [known_values("int32", k) for k in range(3)]
    path = os.path.join(folder, "stack.edf")
    write_edf(path, frames, {"Title": "stack sample"})
    check_read_back(path, frames, fabio_frame)
    write_expected(os.path.join(folder, "stack.expected"), frames)

    frames = [known_values("float32", k) for k in range(3)]
    path = os.path.join(folder, "big_stack.edf")
    write_edf(path, frames)
    swap_edf_to_big_endian(path)
    check_read_back(path, frames, fabio_frame)
    write_expected(os.path.join(folder, "big_stack.expected"), frames)


# TIFF -------------------------------------------------------------------------------------

def write_fabio_tiff(path, frames, info=None):
    if os.path.exists(path):
        os.remove(path)
    # "wb+" starts the file; "rb+" adds a page to it.
    for index, frame in enumerate(frames):
        tiff = TiffIO(path, mode="wb+" if index == 0 else "rb+")
        tiff.writeImage(frame, info=info)
        tiff.close()


def write_own_tiff(path, frame, big_endian=False, tile=None):
    """An uncompressed one-page TIFF: strips of two rows, or tiles of tile x tile pixels
    (the right and bottom tiles padded, as TIFF stores them)."""
    order = ">" if big_endian else "<"
    frame = numpy.asarray(frame)
    height, width = frame.shape
    kind = {"u": 1, "i": 2, "f": 3}[frame.dtype.kind]
    stored = frame.astype(frame.dtype.newbyteorder(order))
    if tile is None:
        rows = 2
        chunks = [stored[top:top + rows].tobytes() for top in range(0, height, rows)]
    else:
        chunks = []
        for top in range(0, height, tile):
            for left in range(0, width, tile):
                block = numpy.zeros((tile, tile), dtype=stored.dtype)
                part = stored[top:top + tile, left:left + tile]
                block[:part.shape[0], :part.shape[1]] = part
                chunks.append(block.tobytes())
    data_offset = 8
    offsets = []
    for chunk in chunks:
        offsets.append(data_offset)
        data_offset += len(chunk)
    entries = [(256, 4, [width]), (257, 4, [height]), (258, 3, [frame.dtype.itemsize * 8]),
               (259, 3, [1]), (262, 3, [1]), (277, 3, [1]), (284, 3, [1]), (339, 3, [kind])]
    if tile is None:
        entries += [(273, 4, offsets), (278, 4, [2]), (279, 4, [len(c) for c in chunks])]
    else:
        entries += [(322, 4, [tile]), (323, 4, [tile]), (324, 4, offsets), (325, 4, [len(c) for c in chunks])]
    entries.sort()
    ifd_offset = data_offset
    extra_offset = ifd_offset + 2 + 12 * len(entries) + 4
    ifd = struct.pack(order + "H", len(entries))
    extra = b""
    for tag, kind_code, values in entries:
        code = "H" if kind_code == 3 else "I"
        packed = struct.pack(order + code * len(values), *values)
        if len(packed) <= 4:
            ifd += struct.pack(order + "HHI", tag, kind_code, len(values)) + packed.ljust(4, b"\0")
        else:
            ifd += struct.pack(order + "HHII", tag, kind_code, len(values), extra_offset + len(extra))
            extra += packed
    ifd += struct.pack(order + "I", 0)
    magic = b"MM\0*" if big_endian else b"II*\0"
    with open(path, "wb") as f:
        f.write(magic + struct.pack(order + "I", ifd_offset) + b"".join(chunks) + ifd + extra)


def pillow_frame(path, index):
    from PIL import Image
    with Image.open(path) as image:
        image.seek(index)
        return numpy.array(image)


def write_tiff_images(folder):
    for dtype in ["int8", "uint8", "int16", "uint16", "int32", "uint32", "float32"]:
        frames = [known_values(dtype)]
        path = os.path.join(folder, "%s.tif" % dtype)
        write_fabio_tiff(path, frames)
        check_read_back(path, frames, fabio_frame)
        write_expected(os.path.join(folder, "%s.expected" % dtype), frames)

    frames = [gap_image("int32")]
    path = os.path.join(folder, "gaps.tif")
    write_fabio_tiff(path, frames, info={"title": "not a sample name"})
    check_read_back(path, frames, fabio_frame)
    write_expected(os.path.join(folder, "gaps.expected"), frames)

    frames = [known_values("int32", k) for k in range(3)]
    path = os.path.join(folder, "stack.tif")
    write_fabio_tiff(path, frames)
    check_read_back(path, frames, fabio_frame)
    write_expected(os.path.join(folder, "stack.expected"), frames)

    # 40 rows: fabio cuts them into strips of 10.
    frames = [(numpy.arange(40 * 24) * 7 % 65536).astype("uint16").reshape(40, 24)]
    path = os.path.join(folder, "strips.tif")
    write_fabio_tiff(path, frames)
    check_read_back(path, frames, fabio_frame)
    write_expected(os.path.join(folder, "strips.expected"), frames)

    for name, dtype, big, tile in [("big_int32", "int32", True, None), ("big_float32", "float32", True, None),
                                   ("tiled_uint16", "uint16", False, 16), ("big_tiled_int32", "int32", True, 16)]:
        frames = [(numpy.arange(37 * 21) - 100).astype(dtype).reshape(21, 37) if tile else known_values(dtype)]
        path = os.path.join(folder, "%s.tif" % name)
        write_own_tiff(path, frames[0], big_endian=big, tile=tile)
        check_read_back(path, frames, pillow_frame)
        write_expected(os.path.join(folder, "%s.expected" % name), frames)

    from PIL import Image
    for name, dtype, mode, compression in [("deflate_int32", "int32", "I", "tiff_adobe_deflate"),
                                           ("deflate_float32", "float32", "F", "tiff_adobe_deflate"),
                                           ("lzw_uint16", "uint16", "I;16", "tiff_lzw")]:
        frames = [known_values(dtype)]
        path = os.path.join(folder, "%s.tif" % name)
        Image.fromarray(frames[0], mode=mode).save(path, compression=compression)
        check_read_back(path, frames, pillow_frame)
        write_expected(os.path.join(folder, "%s.expected" % name), frames)

    # A one-bit image, as masks are often stored: 11 columns, so a row ends inside a byte.
    bits = (numpy.arange(HEIGHT * 11).reshape(HEIGHT, 11) % 3 == 0)
    path = os.path.join(folder, "bilevel.tif")
    Image.fromarray(bits).save(path)
    check_read_back(path, [bits], pillow_frame)
    write_expected(os.path.join(folder, "bilevel.expected"), [bits.astype("uint8")])


def write_edf_with_header(path, values_path, assignments):
    from value_files import read_values
    frame = read_values(values_path, "int32")
    header = {}
    for assignment in assignments:
        key, _, value = assignment.partition("=")
        header[key] = value
    write_edf(path, [frame], header)
    check_read_back(path, [frame], fabio_frame)
    written = fabio.open(path).header
    for key, value in header.items():
        if written.get(key) != value:
            sys.stderr.write("write_detector_images.py: %s holds %s = %r\n" % (path, key, written.get(key)))
            sys.exit(4)


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "edf-header":
        write_edf_with_header(sys.argv[2], sys.argv[3], sys.argv[4:])
        return 0
    if len(sys.argv) != 3 or sys.argv[1] not in ("edf", "tiff"):
        sys.stderr.write("usage: write_detector_images.py edf|tiff FOLDER\n"
                         "       write_detector_images.py edf-header OUTPUT.edf VALUES.txt [KEY=VALUE ...]\n")
        return 2
    if sys.argv[1] == "edf":
        write_edf_images(sys.argv[2])
    else:
        write_tiff_images(sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
