#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "data/frame_file.h"
#include "geometry/ellipse_estimate.h"

namespace {
struct RealCase {
    const char* file;
    double x0, y0;     // beam centre from SOURCES.md
    double maxRatio;   // isotropic frames: D stays below this
    double minRatio;   // anisotropic frames: D stays above this
    double theta;      // long axis of an anisotropic frame, NaN when isotropic
};

// Tolerances are loose against what the estimate gives on these frames (centre within
// about 0.35 px, D below 1.04 for the isotropic ones, Dec07031 tilted by 0.15 rad):
// noise, stripes and masks make the real level regions ragged.
TEST(EstimateEllipseOnRealFrames, CentreRatioAndDirection)
{
    if (!realDataAvailable())
        GTEST_SKIP() << "no real frames at " << RUMO_REAL_DATA_DIR;
    const double none = std::nan("");
    const std::vector<RealCase> cases = {
        {"SILIC010_64.002", 33.325, 31.645, 1.05, 1.0, none},
        {"P123_10pct_64.002", 31.5, 31.5, 1.05, 1.0, none},
        {"LMOG100254_64.002", 31.5, 31.5, 1.1, 1.0, none},
        // Bow-tie along x, tilted about +8 degrees towards +y.
        {"Dec07031_64.002", 32.36, 30.435, 1e9, 1.5, 0.14},
    };
    for (const RealCase& c : cases) {
        SCOPED_TRACE(c.file);
        detector_frame frame(0, 1.0);
        bool loaded = false;
        capturedStdout([&] { loaded = read_frame(std::string(RUMO_REAL_DATA_DIR) + "/" + c.file, frame); });
        ASSERT_TRUE(loaded);
        std::vector<double> ellipse, errors;
        bool ok = false;
        capturedStdout([&] { ok = tryEstimateEllipse(frame, ellipse, errors); });
        ASSERT_TRUE(ok);
        EXPECT_NEAR(ellipse[3], c.x0, 0.5);
        EXPECT_NEAR(ellipse[4], c.y0, 0.5);
        EXPECT_LT(ellipse[1], c.maxRatio);
        EXPECT_GT(ellipse[1], c.minRatio);
        if (!std::isnan(c.theta))
            EXPECT_NEAR(ellipse[0], c.theta, 0.1);
    }
}
}
