#pragma once
// A detector image as an instrument stores it (EDF, TIFF, CBF, HDF5/NeXus), before it
// becomes the square frame that the processing reads.
#include <cstdint>
#include <string>
#include <vector>

// One stored image: width columns by height rows, row 0 the first row stored.
struct detector_image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<double> counts;    // width * height values, row after row
    std::vector<double> errors;    // the file's uncertainties, same layout; empty when it has none
    std::vector<uint8_t> masked;   // 1 where the file itself marks a pixel as not measured (its
                                   // dummy value); empty when it marks none
    std::string sampleName;        // from the file's metadata (EDF title, NeXus sample name); may be empty
};
