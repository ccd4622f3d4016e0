"""Writes a CBF image with fabio (byte-offset compression, as Pilatus detectors write it).

usage: write_cbf_image.py [--header HEADER.txt] OUTPUT.cbf DTYPE VALUES.txt [VALUES.txt ...]

Each VALUES.txt holds one frame: a first line "ROWS COLUMNS", then the values row after
row. Several frames go into one file as consecutive data blocks, each with its own binary
section, the first frame first. HEADER.txt holds mini-header lines ("# Beam_xy (612.50,
400.20) pixels", ...), which every frame carries as a Pilatus detector writes them: the
_array_data.header_contents text, convention PILATUS_1.2.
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
    arguments = sys.argv[1:]
    header = {}
    if arguments[:1] == ["--header"] and len(arguments) >= 2:
        with open(arguments[1]) as text:
            lines = [line.rstrip("\r\n") for line in text if line.strip()]
        # fabio keeps the lines holding "# ", joined by CR LF.
        header = {"_array_data.header_convention": "PILATUS_1.2",
                  "_array_data.header_contents": "\n".join(lines)}
        arguments = arguments[2:]
    if len(arguments) < 3:
        sys.exit(__doc__)
    output, dtype, value_files = arguments[0], arguments[1], arguments[2:]
    sections = []
    with tempfile.TemporaryDirectory() as folder:
        for index, value_file in enumerate(value_files):
            # fabio names the data block after the file: one name per frame.
            single = os.path.join(folder, "frame%d.cbf" % index)
            fabio.cbfimage.CbfImage(data=read_values(value_file, dtype), header=dict(header)).write(single)
            with open(single, "rb") as written:
                sections.append(written.read())
    with open(output, "wb") as out:
        out.write(sections[0])
        for section in sections[1:]:
            # Drop the repeated magic line: one file, several data blocks.
            out.write(b"\r\n" + section[section.index(b"\n") + 1:])


if __name__ == "__main__":
    main()
