#pragma once
// The isotropic example as an EDF file of float32 images, for the suites that need an image
// stack rather than a ".002" frame.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "io/format_002.h"

inline void writeExampleEdf(const std::string& path, int images = 1)
{
    detector_frame frame;
    ASSERT_TRUE(read_frame(std::string(RUMO_SOURCE_DIR) + "/examples/01_isotropic.002", frame));
    std::string bytes;
    for (int i = 1; i <= images; ++i) {
        std::string header = "{\nHeaderID = EH:00000" + std::to_string(i) + ":000000:000000 ;\nImage = " +
                             std::to_string(i) + " ;\nByteOrder = LowByteFirst ;\nDataType = FloatValue ;\nDim_1 = " +
                             std::to_string(frame.size) + " ;\nDim_2 = " + std::to_string(frame.size) +
                             " ;\nSize = " + std::to_string(4 * frame.counts.size()) + " ;\n";
        header.resize(510, ' ');
        bytes += header + "}\n";
        for (double count : frame.counts) {
            const float value = static_cast<float>(count);
            char raw[4];
            std::memcpy(raw, &value, 4);
            bytes.append(raw, 4);
        }
    }
    writeText(path, bytes);
}
