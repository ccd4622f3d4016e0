// The fit against an independent, slow and exhaustive search (scripts/best-minimum.py: a
// dense grid over centre box, exponent and shape, then Nelder-Mead from its best points on
// the windowed chi-square itself): within 2 % of the lowest minimum it finds.
#include <cstdlib>
#include <string>

#include "common/child_run.h"
#include "common/test_support.h"
#include "io/format_002.h"
#include "io/python_fixture.h"
#include "fit/porod.h"
#include "fit/frame_processing.h"

namespace {

double exhaustiveChi2(const std::string& path, double x0, double y0)
{
    const std::string command = std::string(debianPython()) + " " +
                                shellQuoted(std::string(RUMO_SOURCE_DIR) + "/scripts/best-minimum.py") + " " +
                                shellQuoted(path) + " --centre " + std::to_string(x0) + ":" + std::to_string(y0);
    const child_run run = runShell(command);
    if (run.status != 0)
        return -1;
    const std::string& output = run.out;
    const size_t at = output.find("\"chi2\": ");
    return at == std::string::npos ? -1 : std::strtod(output.c_str() + at + 8, nullptr);
}

}  // namespace

// Each frame needs a part of the search: the beam 4 px from the start at the frame's edge
// (a grid minimum at another centre), Bragg peaks at the window's edge (the centre's
// staircase), and a valley running off towards the logarithmic profile.
TEST(BestMinimumCheck, WithinTwoPercentOfAnExhaustiveSearch)
{
    if (!realDataAvailable())
        GTEST_SKIP() << "no real frames at " << RUMO_REAL_DATA_DIR;
    struct check_case {
        const char* file;
        bool search_trace::*needs;
        int32_t search_trace::*taken;
    };
    const check_case cases[] = {
        {"HiResSAN14_64.002", &search_trace::bestFromGrid, nullptr},
        {"33837rear_72bin.002", nullptr, &search_trace::centreMoves},
        {"Dec07031_64.002", nullptr, &search_trace::valleySteps},
    };
    const porod model(64.0);
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string(RUMO_REAL_DATA_DIR) + "/" + c.file;
        detector_frame frame(0, 1.0);
        processing_result r;
        capturedStdout([&] {
            read_frame(path, frame);
            r = processFrame(model, frame);
        });
        ASSERT_EQ(r.status, statusOk);
        if (c.needs)
            EXPECT_TRUE(r.search.*c.needs);
        if (c.taken)
            EXPECT_GE(r.search.*c.taken, 1);
        const double lowest = exhaustiveChi2(path, r.start[5], r.start[6]);
        ASSERT_GT(lowest, 0.0) << "the exhaustive search did not run";
        EXPECT_LE(r.chi2Fit, lowest * 1.02) << "exhaustive search: " << lowest;
    }
}
