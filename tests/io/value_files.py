"""The value files that the image writers read: a first line "ROWS COLUMNS", then the values
row after row."""
import sys

import numpy


def read_values(path, dtype):
    with open(path) as text:
        rows, columns = (int(word) for word in text.readline().split())
        words = text.read().split()
    if len(words) != rows * columns:
        sys.exit("%s: %d values for %d x %d" % (path, len(words), rows, columns))
    parse = int if numpy.dtype(dtype).kind in "iu" else float
    return numpy.array([parse(word) for word in words], dtype=dtype).reshape(rows, columns)
