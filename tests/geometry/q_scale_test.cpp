#include <gtest/gtest.h>

#include <cmath>

#include "geometry/q_scale.h"

namespace {

detector_geometry scale(double pixelSize, double distance, double wavelength)
{
    detector_geometry g;
    g.pixelSize = pixelSize;
    g.distance = distance;
    g.wavelength = wavelength;
    return g;
}

// Worked by hand: 1 mm pixels at 1 m, 6 Å. 100 pixels are 0.1 m: 2 theta = atan 0.1 =
// 0.0996687 rad, sin(theta) = 0.0498137, q = 4 pi 0.0498137 / 6 = 0.1043296 1/Å (the
// small-angle 2 pi r / (lambda L) would give 0.10472). A Pilatus pixel (172 µm) at 0.5 m, 1 Å.
TEST(QScale, KnownGeometries)
{
    struct known_case {
        const char* what;
        detector_geometry g;
        double radius, q;
    };
    const known_case cases[] = {
        {"100 pixels of 1 mm at 1 m, 6 Å", scale(1e-3, 1.0, 6.0), 100.0, 0.10432957324988133},
        {"one pixel", scale(1e-3, 1.0, 6.0), 1.0, 0.0010471971584977695},
        {"Pilatus at 0.5 m, 1 Å", scale(172e-6, 0.5, 1.0), 250.0, 0.5388623836211877},
        {"on the beam", scale(1e-3, 1.0, 6.0), 0.0, 0.0},
    };
    for (const known_case& c : cases) {
        EXPECT_NEAR(qOfRadius(c.g, c.radius), c.q, 1e-14 * std::max(1.0, c.q)) << c.what;
        EXPECT_NEAR(radiusOfQ(c.g, c.q), c.radius, 1e-9 * std::max(1.0, c.radius)) << c.what;
    }
    EXPECT_NEAR(qOfOnePixel(scale(1e-3, 1.0, 6.0)), 0.0010471971584977695, 1e-18);
}

TEST(QScale, NoScaleOrUnreachableGivesNan)
{
    const detector_geometry none;
    EXPECT_TRUE(std::isnan(qOfRadius(none, 10.0)));
    EXPECT_TRUE(std::isnan(radiusOfQ(none, 0.1)));
    detector_geometry partial = scale(1e-3, 1.0, 6.0);
    partial.wavelength = std::nan("");
    EXPECT_TRUE(std::isnan(qOfRadius(partial, 10.0)));
    const detector_geometry g = scale(1e-3, 1.0, 6.0);
    EXPECT_TRUE(std::isnan(qOfRadius(g, -1.0)));
    EXPECT_TRUE(std::isnan(radiusOfQ(g, -0.1)));
    // 2 theta of 90 degrees and beyond: no pixel of a flat detector; 4 pi sin(45°) / 6 = 1.4810.
    EXPECT_TRUE(std::isnan(radiusOfQ(g, 1.49)));
    EXPECT_TRUE(std::isfinite(radiusOfQ(g, 1.48)));
}

}  // namespace
