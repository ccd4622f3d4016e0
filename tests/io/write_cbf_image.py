"""Writes a CBF image with fabio (byte-offset compression, as Pilatus detectors write it).

usage: write_cbf_image.py OUTPUT.cbf DTYPE VALUES.txt [VALUES.txt ...]

Each VALUES.txt holds one frame: a first line "ROWS COLUMNS", then the values row after
row. Several frames go into one file as consecutive data blocks, each with its own binary
section, the first frame first.
"""
import os
import sys
import tempfile

try:
    import numpy
    import fabio.cbfimage
    from value_files import read_values
except ImportError as missing:
    sys.exit("write_cbf_image.py needs numpy and fabio (Debian python3-fabio): %s" % missing)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    output, dtype, value_files = sys.argv[1], sys.argv[2], sys.argv[3:]
    sections = []
    with tempfile.TemporaryDirectory() as folder:
        for index, value_file in enumerate(value_files):
            # fabio names the data block after the file: one name per frame.
            single = os.path.join(folder, "frame%d.cbf" % index)
            fabio.cbfimage.CbfImage(data=read_values(value_file, dtype)).write(single)
            with open(single, "rb") as written:
                sections.append(written.read())
    with open(output, "wb") as out:
        out.write(sections[0])
        for section in sections[1:]:
            # Drop the repeated magic line: one file, several data blocks.
            out.write(b"\r\n" + section[section.index(b"\n") + 1:])


if __name__ == "__main__":
    main()
