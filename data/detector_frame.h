#pragma once
// One measurement of the two-dimensional detector. Value k of counts and errors
// belongs to column k % size and row k / size, at (column, row) * pixelSize.
#include <cstdint>
#include <string>
#include <vector>

struct detector_frame {
    std::string fileName;
    std::string sampleName;
    int32_t dataSize;
    int32_t size;
    std::vector<double> counts;
    std::vector<double> errors;
    double pixelSize;
    bool loaded;

    explicit detector_frame(int32_t side = 0, double pixelSize = 1.0);

    // Mean count of the valid pixels with r - 1 < distance < r + 1 from (cx, cy); NaN when none.
    double ringMean(double cx, double cy, double r) const;
};

// An uncertainty at or above this marks a masked pixel.
constexpr double maskedError = 1e10;
