// A fit must not depend on where a pattern lies in its frame or which way the frame is
// turned: the same pixels give the same answer, moved by whole pixels or turned by 90
// degrees. Built from a real frame, so that the minimum is as shallow as real data make it.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/square_symmetries.h"
#include "common/test_support.h"
#include "io/format_002.h"
#include "fit/porod.h"
#include "fit/frame_processing.h"

namespace {

detector_frame realFrame(const std::string& name)
{
    detector_frame frame(0, 1.0);
    capturedStdout([&] { read_frame(std::string(RUMO_REAL_DATA_DIR) + "/" + name, frame); });
    return frame;
}

// The frame's pixels at (column + dx, row + dy) of a side x side frame, the rest masked.
detector_frame movedInto(const detector_frame& frame, int side, int dx, int dy)
{
    detector_frame moved(side, frame.pixelSize);
    moved.counts.assign(static_cast<size_t>(side) * side, 0.0);
    moved.errors.assign(static_cast<size_t>(side) * side, maskedError);
    for (int row = 0; row < frame.size; ++row) {
        for (int column = 0; column < frame.size; ++column) {
            const size_t from = static_cast<size_t>(row) * frame.size + column;
            const size_t to = static_cast<size_t>(row + dy) * side + (column + dx);
            moved.counts[to] = frame.counts[from];
            moved.errors[to] = frame.errors[from];
        }
    }
    moved.loaded = true;
    return moved;
}

processing_result processed(const detector_frame& frame)
{
    const porod model(64.0);
    processing_result r;
    capturedStdout([&] { r = processFrame(model, frame); });
    return r;
}

struct variant {
    const char* what;
    detector_frame frame;
    bool turned;
};

// p within 0.01, isotropy and mean chi-square within 1 %, the angle turned with the frame.
void expectSameFit(const processing_result& reference, const variant& v, double angleTolerance)
{
    SCOPED_TRACE(v.what);
    const processing_result r = processed(v.frame);
    ASSERT_EQ(r.status, "ok");
    EXPECT_NEAR(r.fit[1], reference.fit[1], 0.01);
    EXPECT_NEAR(r.fit[4] / reference.fit[4], 1.0, 0.01);
    EXPECT_NEAR(r.chi2Fit / reference.chi2Fit, 1.0, 0.01);
    EXPECT_LT(angleDistance(r.fit[3], reference.fit[3] + (v.turned ? M_PI / 2 : 0.0)), angleTolerance);
}

std::vector<variant> variantsOf(const detector_frame& frame)
{
    return {
        {"moved into a 160-pixel frame at column 50, row 5", movedInto(frame, 160, 50, 5), false},
        {"padded by 7 pixels all round", movedInto(frame, frame.size + 14, 7, 7), false},
        {"turned by 90 degrees", turned(frame), true},
    };
}

}  // namespace

// The moves keep the pixels; only their place changes. The estimated start may differ with
// the padding, so the fit has to find the same minimum from elsewhere.
TEST(FitInvariance, RealFrameMovedOrTurned)
{
    if (!realDataAvailable())
        GTEST_SKIP() << "no real frames at " << RUMO_REAL_DATA_DIR;
    // Nearly isotropic: the angle is poorly defined (isotropy 1.01), so it gets 0.05 rad.
    for (const char* name : {"LMOG100254_96.002", "LMOG100254_64.002"}) {
        SCOPED_TRACE(name);
        const detector_frame frame = realFrame(name);
        const processing_result reference = processed(frame);
        ASSERT_EQ(reference.status, "ok");
        for (const variant& v : variantsOf(frame))
            expectSameFit(reference, v, 0.05);
    }
    // Strongly anisotropic (isotropy 3.7): the angle must turn by a right angle.
    const detector_frame lamellar = realFrame("Dec07031_64.002");
    expectSameFit(processed(lamellar), {"turned by 90 degrees", turned(lamellar), true}, 0.02);
}

// The same on a simulated anisotropic frame, which needs no real data: here the minimum
// is sharp, so the answers agree far closer than the limits above.
TEST(FitInvariance, SimulatedFrameMovedOrTurned)
{
    const porod model(64.0);
    detector_frame frame(64, 1.0);
    model.simulate({2e5, 3.2, 4.0, 0.6, 1.8, 31.3, 32.6}, frame, 0.02, 11);
    frame.loaded = true;
    const processing_result reference = processed(frame);
    ASSERT_EQ(reference.status, "ok");
    for (const variant& v : variantsOf(frame)) {
        expectSameFit(reference, v, 0.005);
        const processing_result r = processed(v.frame);
        EXPECT_NEAR(r.fit[1], reference.fit[1], 1e-3) << v.what;
        EXPECT_NEAR(r.chi2Fit / reference.chi2Fit, 1.0, 1e-4) << v.what;
    }
}

// The eight symmetries of the square give the same lowest minimum: mean chi-square within
// 1 % of the lowest of the eight; exponent within 0.02 and isotropy within 1 % where the
// exponent's standard error is below 0.05; the angle turned and mirrored with the frame
// where the pattern is clearly anisotropic. Frames chosen for what they need of the search:
// a beam at the frame's edge (grid), Bragg peaks at the window's edge (centre scans), a
// valley towards the logarithmic profile, a round pattern and a peaked one.
TEST(FitInvariance, RealFramesUnderTheSquaresSymmetries)
{
    if (!realDataAvailable())
        GTEST_SKIP() << "no real frames at " << RUMO_REAL_DATA_DIR;
    for (const char* name : {"HiResSAN14_64.002", "33837rear_72bin.002", "33837rear_64crop.002", "Dec07031_64.002",
                             "SILIC010_64.002", "P123_40pct_64.002"}) {
        SCOPED_TRACE(name);
        const detector_frame frame = realFrame(name);
        int anglesCompared = 0;
        std::vector<processing_result> results;
        for (int k = 0; k < 8; ++k)
            results.push_back(processed(symmetric(frame, k)));
        size_t lowest = 0;
        for (size_t k = 0; k < results.size(); ++k) {
            ASSERT_EQ(results[k].status, "ok") << k;
            if (results[k].chi2Fit < results[lowest].chi2Fit)
                lowest = k;
        }
        const processing_result& best = results[lowest];
        for (int k = 0; k < 8; ++k) {
            SCOPED_TRACE(k);
            const processing_result& r = results[k];
            EXPECT_LE(r.chi2Fit, best.chi2Fit * 1.01);
            if (r.fitStdErrors[1] < 0.05 && best.fitStdErrors[1] < 0.05) {
                EXPECT_NEAR(r.fit[1], best.fit[1], 0.02);
                EXPECT_NEAR(r.fit[4] / best.fit[4], 1.0, 0.01);
            }
            if (best.fit[4] > 1.1 && best.fitStdErrors[3] < 0.05) {
                ++anglesCompared;
                EXPECT_LT(angleDistance(angleBack(r.fit[3], k), angleBack(best.fit[3], static_cast<int>(lowest))),
                          0.02);
            }
        }
        // The anisotropic ones: two lobes, Bragg peaks.
        const std::string anisotropic[] = {"33837rear_72bin.002", "33837rear_64crop.002", "Dec07031_64.002"};
        if (std::find(std::begin(anisotropic), std::end(anisotropic), std::string(name)) != std::end(anisotropic))
            EXPECT_EQ(anglesCompared, 8);
    }
}
