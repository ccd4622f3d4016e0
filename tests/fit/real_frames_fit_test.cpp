// Every real frame through the whole processing: no start refused, no centre running off,
// and the parameters that the data push against a bound named as such.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "io/format_002.h"
#include "fit/porod.h"
#include "fit/frame_processing.h"

namespace {

struct real_case {
    const char* file;
    std::vector<std::string> atBounds;
    // Names that may be held too: with I0 at 0 the model is flat, its isotropy means
    // nothing, and the centre goes where the window holds the quietest pixels.
    std::vector<std::string> mayHold = {};
};

// Where a bound holds and why:
// - I0 at 0: the pattern rises with the radius (a correlation peak, or two lobes) where a
//   power law can only fall, and a flat background is the lowest minimum of the model;
// - isotropy at 1: an isotropic pattern whose best stretch is none.
const std::vector<std::string> flat = {"isotropy", "x0", "y0"};
const real_case realCases[] = {
    {"33837rear_128.002", {}},
    {"33837rear_64crop.002", {}},
    {"33837rear_72bin.002", {}},
    {"Dec07031_128.002", {"I0"}, flat},
    {"Dec07031_64.002", {}},
    {"HiResSAN14_192.002", {}},
    {"HiResSAN14_64.002", {}},
    {"LMOG100254_64.002", {}},
    {"LMOG100254_96.002", {}},
    {"P123_10pct_64.002", {}},
    {"P123_10pct_96.002", {}},
    {"P123_30pct_64.002", {"I0"}, flat},
    {"P123_30pct_96.002", {"I0"}, flat},
    {"P123_40pct_64.002", {"I0"}, flat},
    {"P123_40pct_96.002", {"I0"}, flat},
    {"SILIC009_128.002", {}},
    {"SILIC009_64.002", {}},
    {"SILIC010_128.002", {}},
    {"SILIC010_64.002", {}},
};

}  // namespace

TEST(RealFrameFits, StartAcceptedCentreKeptBoundsNamed)
{
    // CI has the folder; a checkout without it has nothing to fit.
    if (!realDataAvailable())
        GTEST_SKIP() << "no real frames at " << RUMO_REAL_DATA_DIR;
    const porod model(64.0);
    const processing_settings settings;
    for (const real_case& c : realCases) {
        SCOPED_TRACE(c.file);
        detector_frame frame(0, 1.0);
        std::string out = capturedStdout([&] { read_frame(std::string(RUMO_REAL_DATA_DIR) + "/" + c.file, frame); });
        ASSERT_TRUE(frame.loaded);
        processing_result r;
        out = capturedStdout([&] { r = processFrame(model, frame, settings); });

        EXPECT_EQ(r.status, "ok");
        EXPECT_EQ(out.find("nlopt failed"), std::string::npos);
        EXPECT_GT(r.evaluations, 0);
        // An isotropy held at 1 ends on the bound or a hair above it (1e-7 of it is the
        // rounding of the optimiser's last steps); the other names exactly.
        std::vector<std::string> named = r.atBounds, expected = c.atBounds;
        const auto isotropy = std::find(expected.begin(), expected.end(), "isotropy");
        if (isotropy != expected.end()) {
            expected.erase(isotropy);
            named.erase(std::remove(named.begin(), named.end(), "isotropy"), named.end());
            EXPECT_LE(r.fit[4], 1.0 + 1e-6);
        }
        for (const std::string& name : c.mayHold)
            named.erase(std::remove(named.begin(), named.end(), name), named.end());
        EXPECT_EQ(named, expected);
        // The centre bound is the frame's side, so no start centre is out of bounds.
        const double side = frame.size * frame.pixelSize;
        for (size_t i : {5u, 6u}) {
            EXPECT_GE(r.start[i], 0.0);
            EXPECT_LE(r.start[i], side);
            EXPECT_LE(std::fabs(r.fit[i] - r.start[i]), settings.fitMinRadius + 1e-9);
            EXPECT_GE(r.fit[i], 0.0);
            EXPECT_LE(r.fit[i], side);
        }
        EXPECT_TRUE(std::isfinite(r.chi2Fit));
        EXPECT_EQ(r.resultText, r.fitResultLine);
    }
}
