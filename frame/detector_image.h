#pragma once
// A detector image as an instrument stores it (EDF, TIFF, CBF, HDF5/NeXus), before it
// becomes the square frame that the processing reads.
#include <cstdint>
#include <string>
#include <vector>

#include "frame/detector_geometry.h"

// One stored image: width columns by height rows, row 0 the first row stored.
struct detector_image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<double> counts;    // width * height values, row after row
    std::vector<double> errors;    // the file's uncertainties, same layout; empty when it has none
    std::vector<uint8_t> masked;   // 1 where the file itself marks a pixel as not measured (its
                                   // dummy value); empty when it marks none
    std::string sampleName;        // from the file's metadata (EDF title, NeXus sample name); may be empty
    detector_geometry geometry;    // from the file's metadata, in this image's pixels; NaN where none
    std::string beamCentreKey;     // the keys the beam centre came from ("EDF Center_1/Center_2"), for notes
    // One line per metadata key that the file has but that cannot be used, naming the key
    // ("EDF Center_1: not a number ('abc'), ignored"); keys the file lacks give none.
    std::vector<std::string> metadataNotes;
};
