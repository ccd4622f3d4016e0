/*
 * Constructs frames of several sides and checks that each starts with zeroed counts and errors,
 * the given pixel size, empty names and loaded unset.
 */
#include <gtest/gtest.h>

#include "frame/detector_frame.h"

TEST(DetectorFrame, ConstructionGivesSquareMatrixOfZeros)
{
    // Side 0 must give empty vectors; side 4 with pixel size 0.5 must still give 16 elements,
    // since the pixel size does not scale the matrix.
    const struct {
        int32_t side;
        double pixelSize;
    } cases[] = {{0, 1.0}, {3, 1.0}, {4, 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        const detector_frame frame(c.side, c.pixelSize);
        EXPECT_EQ(frame.size, c.side);
        EXPECT_EQ(frame.dataSize, c.side * c.side);
        EXPECT_EQ(frame.counts, std::vector<double>(c.side * c.side, 0.0));
        EXPECT_EQ(frame.errors, std::vector<double>(c.side * c.side, 0.0));
        EXPECT_EQ(frame.pixelSize, c.pixelSize);
        EXPECT_TRUE(frame.fileName.empty());
        EXPECT_TRUE(frame.sampleName.empty());
        EXPECT_FALSE(frame.loaded);
    }
}
