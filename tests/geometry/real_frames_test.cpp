#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "io/format_002.h"
#include "geometry/beam_centre.h"
#include "geometry/ellipse_estimate.h"

namespace {
struct RealCase {
    const char* file;
    double x0, y0;     // beam centre from SOURCES.md
    double minRatio;   // D above this (anisotropic frames only, NaN otherwise: D is at least 1 by form)
    double maxRatio;   // D below this
    double theta;      // long axis of an anisotropic frame, NaN when isotropic
};

// The estimate gives, on these frames, centres within 0.33 px of the recorded beam centres
// (which themselves agree with the data to about 0.4 px), hence the 0.5 px tolerance: a
// centre swapped, shifted by a pixel or taken from the frame's middle fails it.
// Isotropic frames (second azimuthal harmonic below 2-3 %) give D of 1.008 (SILIC010_128),
// 1.009 (P123_10pct), 1.024 (SILIC010_64) and 1.036 (LMOG, very noisy); each bound sits
// about 0.015-0.025 above, below what a squared ratio or a pattern read as elliptic gives.
// The bow-tie Dec07031 gives D = 1.99 at 0.150 rad; its band is D +- 20 %.
TEST(EstimateEllipseOnRealFrames, CentreRatioAndDirection)
{
    if (!realDataAvailable())
        GTEST_SKIP() << "no real frames at " << RUMO_REAL_DATA_DIR;
    const double none = std::nan("");
    const std::vector<RealCase> cases = {
        {"SILIC010_64.002", 33.325, 31.645, none, 1.04, none},
        // Same measurement unbinned, its centre outside [0, 64] but inside the frame.
        {"SILIC010_128.002", 67.15, 63.79, none, 1.025, none},
        {"P123_10pct_64.002", 31.5, 31.5, none, 1.025, none},
        {"P123_10pct_96.002", 47.5, 47.5, none, 1.025, none},
        {"LMOG100254_64.002", 31.5, 31.5, none, 1.06, none},
        // Bow-tie along x, tilted about +8 degrees towards +y.
        {"Dec07031_64.002", 32.36, 30.435, 1.6, 2.4, 0.14},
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
        if (!std::isnan(c.minRatio))
            EXPECT_GT(ellipse[1], c.minRatio);
        if (!std::isnan(c.theta))
            EXPECT_NEAR(ellipse[0], c.theta, 0.1);
    }
}

// The 96 x 96 frame is the 64 x 64 one with 16 more rows and columns on each side: the
// same pattern, so the same ellipse, its centre moved by exactly 16 px.
TEST(EstimateEllipseOnRealFrames, LargerCropMovesOnlyTheCentre)
{
    if (!realDataAvailable())
        GTEST_SKIP() << "no real frames at " << RUMO_REAL_DATA_DIR;
    std::vector<double> small, large, errors;
    for (auto [file, ellipse] : {std::pair{"P123_10pct_64.002", &small}, std::pair{"P123_10pct_96.002", &large}}) {
        detector_frame frame(0, 1.0);
        bool loaded = false, ok = false;
        capturedStdout([&] { loaded = read_frame(std::string(RUMO_REAL_DATA_DIR) + "/" + file, frame); });
        ASSERT_TRUE(loaded) << file;
        capturedStdout([&] { ok = tryEstimateEllipse(frame, *ellipse, errors); });
        ASSERT_TRUE(ok) << file;
    }
    EXPECT_NEAR(large[0], small[0], 1e-6);
    EXPECT_NEAR(large[1], small[1], 1e-6);
    EXPECT_NEAR(large[3], small[3] + 16, 1e-6);
    EXPECT_NEAR(large[4], small[4] + 16, 1e-6);
}

// The beam found in the pattern of the real frames, against their recorded centres (which
// agree with the data to about 0.4 px): within 0.6 px, on beams in the middle, beams near
// an edge, anisotropic frames, raw counts and reduced data with correlation rings. Left
// out: the 33837rear frames, whose pattern is not point-symmetric, and P123_40pct_64, whose
// ring nearly fills the frame: a stretch of background at its edge scores as well as the
// ring's centre there (the search ends about 19 px away).
TEST(FindBeamCentreOnRealFrames, NearTheRecordedCentre)
{
    if (!realDataAvailable())
        GTEST_SKIP() << "no real frames at " << RUMO_REAL_DATA_DIR;
    struct recorded {
        const char* file;
        double x, y;
    };
    const recorded frames[] = {
        {"SILIC010_64.002", 33.325, 31.645},     {"SILIC010_128.002", 67.15, 63.79},
        {"SILIC009_64.002", 52.65, 31.545},      {"SILIC009_128.002", 105.8, 63.59},
        {"Dec07031_64.002", 32.36, 30.435},      {"Dec07031_128.002", 65.22, 61.37},
        {"HiResSAN14_64.002", 6.327, 31.297},    {"HiResSAN14_192.002", 19.981, 94.891},
        {"LMOG100254_64.002", 31.5, 31.5},       {"LMOG100254_96.002", 47.5, 47.5},
        {"P123_10pct_64.002", 31.5, 31.5},       {"P123_10pct_96.002", 47.5, 47.5},
        {"P123_30pct_64.002", 31.5, 31.5},       {"P123_30pct_96.002", 47.5, 47.5},
        {"P123_40pct_96.002", 47.5, 47.5},
    };
    for (const recorded& r : frames) {
        detector_frame frame;
        capturedStdout([&] { read_frame(std::string(RUMO_REAL_DATA_DIR) + "/" + r.file, frame); });
        ASSERT_TRUE(frame.loaded) << r.file;
        const beam_centre_result found = findBeamCentre(frame);
        ASSERT_TRUE(found.found) << r.file << ": " << found.problem;
        EXPECT_NEAR(found.x, r.x, 0.6) << r.file;
        EXPECT_NEAR(found.y, r.y, 0.6) << r.file;
    }
}
}  // namespace
