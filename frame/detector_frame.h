#pragma once
// One measurement of the two-dimensional detector. Value k of counts and errors
// belongs to column k % size and row k / size, at (column, row) * pixelSize.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/detector_geometry.h"

struct detector_frame {
    std::string fileName;
    std::string sampleName;
    int32_t dataSize;
    int32_t size;
    std::vector<double> counts;
    std::vector<double> errors;
    double pixelSize;
    bool loaded;
    // From the file's metadata, in this frame's pixels (after binning); NaN where none.
    detector_geometry geometry;
    // The stored image's extent in this frame (after binning), at row 0, column 0; the rest
    // of the square is padding. 0: the whole side.
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    // Whether the counts are events counted, whole numbers whose uncertainties were
    // derived from them (an image without an error array): the Poisson likelihood then
    // describes their noise.
    bool poissonCounts = false;

    explicit detector_frame(int32_t side = 0, double pixelSize = 1.0);

    // Mean count of the valid pixels with r - 1 < distance < r + 1 from (cx, cy); NaN when none.
    double ringMean(double cx, double cy, double r) const;
};

// An uncertainty at or above this marks a masked pixel.
constexpr double maskedError = 1e10;

// Pixels that may be read: a frame whose vectors fall short of dataSize, or without rows,
// must not make a reader step outside them.
size_t readablePixelCount(const detector_frame& frame);

// Calls visit(k, x, y) for every pixel that may be read, in index order; the coordinates
// come row by row instead of from a division per pixel.
template <typename Visit>
void forEachPixel(const detector_frame& frame, Visit visit)
{
    const size_t n = readablePixelCount(frame);
    const size_t side = frame.size > 0 ? static_cast<size_t>(frame.size) : 0;
    for (size_t row = 0, k = 0; k < n; ++row) {
        const double y = static_cast<double>(row) * frame.pixelSize;
        for (size_t column = 0; column < side && k < n; ++column, ++k)
            visit(k, static_cast<double>(column) * frame.pixelSize, y);
    }
}
