#include <gtest/gtest.h>

#include <cmath>

#include "geometry/lab_frame.h"
#include "geometry/q_scale.h"

namespace {

detector_geometry tiltedGeometry(double rot1, double rot2, double rot3)
{
    detector_geometry g;
    g.pixelSize = 172e-6;
    g.distance = 2.0;
    g.wavelength = 1.0;
    g.rot1 = rot1;
    g.rot2 = rot2;
    g.rot3 = rot3;
    return g;
}

// Without a tilt the lab vector's q is the flat detector's q of the pixel's radius.
TEST(LabFrame, UntiltedIsTheFlatDetector)
{
    lab_frame f;
    const detector_geometry g = tiltedGeometry(0, 0, 0);
    ASSERT_TRUE(labFrameOf(g, f));
    const double offsets[][2] = {{0, 0}, {3, 4}, {-120, 35}, {700, -900}};
    for (const auto& o : offsets) {
        const double r = std::hypot(o[0], o[1]);
        EXPECT_NEAR(qOfOffset(f, o[0], o[1]), qOfRadius(g, r), 1e-15) << o[0] << ", " << o[1];
        EXPECT_NEAR(solidAngleOfOffset(f, o[0], o[1]), std::pow(2.0 / std::hypot(2.0, r * 172e-6), 3), 1e-15);
    }
    EXPECT_NEAR(chiOfOffset(f, 1, 0), 0.0, 1e-15);            // along a row: chi 0
    EXPECT_NEAR(chiOfOffset(f, 0, 1), M_PI / 2, 1e-15);       // down a column: chi 90 degrees
}

// With a tilt the beam centre still has q 0, and q grows to either side of it, but not
// alike: the side turned away from the sample sees larger angles.
TEST(LabFrame, TiltedBeamCentreAndAsymmetry)
{
    lab_frame f;
    ASSERT_TRUE(labFrameOf(tiltedGeometry(0.003, -0.002, 0.01), f));
    double t[3];
    labVector(f, 0, 0, t);
    EXPECT_EQ(t[0], 0.0);
    EXPECT_EQ(t[1], 0.0);
    EXPECT_NEAR(t[2], 2.0 / (std::cos(0.003) * std::cos(-0.002)), 1e-15);
    EXPECT_EQ(qOfOffset(f, 0, 0), 0.0);
    EXPECT_NE(qOfOffset(f, 400, 0), qOfOffset(f, -400, 0));
    double x = 0, y = 0;
    ASSERT_TRUE(beamCentreOfPoni(2.0, 0.05, 0.06, 172e-6, 172e-6, 0.003, -0.002, x, y));
    EXPECT_NEAR(x, (0.06 - 2.0 * std::tan(0.003)) / 172e-6 - 0.5, 1e-9);
    EXPECT_NEAR(y, (0.05 + 2.0 * std::tan(-0.002) / std::cos(0.003)) / 172e-6 - 0.5, 1e-9);
}

TEST(LabFrame, RefusesWhatHasNoFrame)
{
    lab_frame f;
    detector_geometry none;
    EXPECT_FALSE(labFrameOf(none, f));
    EXPECT_FALSE(labFrameOf(tiltedGeometry(1.6, 0, 0), f));
    double x, y;
    EXPECT_FALSE(beamCentreOfPoni(1.0, 0, 0, 0.0, 1e-4, 0, 0, x, y));
}

}  // namespace
