// rumo-batch on EDF images whose header states the geometry (fabio writes them): the fit is
// in q, so Porod's exponent and amplitude come back as the field defines them, I0 the counts
// at q = 1/Å, over a table of seeds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "batch/json_value.h"
#include "batch/tool_run.h"
#include "common/test_support.h"
#include "geometry/q_scale.h"
#include "io/python_fixture.h"

namespace {

const json_value& member(const json_value& object, const std::string& path)
{
    return memberAt(object, path);
}

// I0 q^-p + bg at the flat detector's q of each pixel about (x0, y0), as Poisson counts.
void writePorodEdf(const std::string& path, const detector_geometry& g, double I0, double p, double bg, double x0,
                   double y0, unsigned seed)
{
    constexpr int side = 128;
    std::mt19937 random(seed);
    std::string values = std::to_string(side) + " " + std::to_string(side) + "\n";
    for (int k = 0; k < side * side; ++k) {
        const double q = qOfRadius(g, std::hypot(k % side - x0, k / side - y0));
        std::poisson_distribution<long long> counts(I0 * std::pow(q, -p) + bg);
        values += std::to_string(counts(random)) + "\n";
    }
    writeText(path + ".values", values);
    const script_run run = runScript("write_detector_images.py",
                                     {"edf-header", path, path + ".values", "PSize_1=172e-6", "PSize_2=172e-6",
                                      "SampleDistance=2", "WaveLength=6e-10"});
    ASSERT_TRUE(run.ok()) << run.output << " (python3-fabio is needed)";
    std::remove((path + ".values").c_str());
}

}  // namespace

TEST(BatchQFit, EdfWithAGeometryGivesPAndI0InQ)
{
    TempDir dir;
    const std::string folder = dir.file("frames");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    detector_geometry g;
    g.pixelSize = 172e-6;
    g.distance = 2.0;
    g.wavelength = 6.0;
    // 2000 counts at q = 0.002 1/Å, 20 px from the beam; 3 of background.
    const double p = 3.5, I0 = 2000.0 * std::pow(0.002, 3.5), bg = 3.0, x0 = 63.2, y0 = 64.7;
    constexpr unsigned seeds = 8;
    for (unsigned seed = 1; seed <= seeds; ++seed)
        writePorodEdf(folder + "/f" + std::to_string(seed) + ".edf", g, I0, p, bg, x0, y0, seed);
    const tool_run run = runTool({"--quiet", "--json", "-", "--output", dir.file("t.txt"), "--beam-centre", "63:65",
                                  "--fit-window", "6:60", "--regression-window", "8:40", folder});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<json_value> lines = parseJsonLines(run.out);
    ASSERT_EQ(lines.size(), seeds);
    double meanP = 0.0, meanI0 = 0.0;
    for (const json_value& line : lines) {
        SCOPED_TRACE(member(line, "file").text);
        ASSERT_EQ(member(line, "status").text, "ok");
        EXPECT_EQ(member(line, "geometry.source").text, "file");
        // Counted events: the Poisson deviance, in q as in pixels.
        EXPECT_EQ(member(line, "statistic").text, "poisson");
        EXPECT_EQ(member(line, "verdict").text, "good");
        const json_value& fit = member(line, "fit");
        const json_value& errors = member(line, "fitStdErrors");
        const double pullP = (fit.items[1].value - p) / errors.items[1].value;
        const double pullI0 = (fit.items[0].value - I0) / errors.items[0].value;
        EXPECT_LT(std::fabs(pullP), 3.0) << fit.items[1].value << " +- " << errors.items[1].value;
        EXPECT_LT(std::fabs(pullI0), 3.0) << fit.items[0].value << " +- " << errors.items[0].value;
        EXPECT_EQ(member(line, "geometry.I0q").value, fit.items[0].value);
        meanP += pullP / seeds;
        meanI0 += pullI0 / seeds;
    }
    // Eight unit pulls' mean spreads by 0.35.
    EXPECT_LT(std::fabs(meanP), 1.1);
    EXPECT_LT(std::fabs(meanI0), 1.1);
}
