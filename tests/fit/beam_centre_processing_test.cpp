// Where the ellipse estimate's rings are drawn: the beam centre from the command line or
// the configuration, the file, the pattern, or the middle, in that order of precedence,
// and what a well-placed centre does for a frame whose beam is far from the middle.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "fit/frame_processing.h"
#include "fit/porod.h"

namespace {

// A Porod pattern (I0, p, bg, theta, isotropy, x0, y0) with 3 % noise and a masked beam stop.
detector_frame patternFrame(int side, const std::vector<double>& truth, uint32_t seed = 11)
{
    detector_frame frame(side, 1.0);
    porod(side).simulate(truth, frame, 0.03, seed);
    for (int k = 0; k < frame.dataSize; ++k) {
        const double dx = k % side - truth[5], dy = k / side - truth[6];
        if (dx * dx + dy * dy < 9.0)
            frame.errors[size_t(k)] = maskedError;
    }
    frame.loaded = true;
    frame.sampleName = "simulated";
    return frame;
}

processing_result processed(const detector_frame& frame, const processing_settings& settings)
{
    processing_result r;
    capturedStdout([&] { r = processFrame(porod(frame.size), frame, settings); });
    return r;
}

TEST(BeamCentreChoice, PrecedenceOfTheSources)
{
    const std::vector<double> truth = {1e6, 3.2, 2.0, 0.7, 1.4, 70.4, 52.7};
    struct choice_case {
        const char* what;
        beam_centre_rule rule;
        double givenX, givenY;       // the settings' centre (with rule given)
        const char* givenBy;
        bool fileCentre;             // the frame's file states (71, 53)
        bool fromImage;
        const char* source;          // expected
        double x, y;                 // expected centre; NaN: the truth within 0.3 px
    };
    const double nan = std::nan("");
    const choice_case cases[] = {
        {"command line over the file", beam_centre_rule::given, 60.5, 50.5, "command line", true, true, "command line",
         60.5, 50.5},
        {"config", beam_centre_rule::given, 66.0, 55.0, "config", false, false, "config", 66.0, 55.0},
        {"the file's own", beam_centre_rule::standard, nan, nan, "", true, true, "file", 71.0, 53.0},
        {"an image without one: found", beam_centre_rule::standard, nan, nan, "", false, true, "automatic", nan, nan},
        {"a .002 frame: the middle", beam_centre_rule::standard, nan, nan, "", false, false, "middle", 64.0, 64.0},
        {"auto on a .002 frame", beam_centre_rule::automatic, nan, nan, "", false, false, "automatic", nan, nan},
        {"auto keeps the file's", beam_centre_rule::automatic, nan, nan, "", true, false, "file", 71.0, 53.0},
        {"middle over the file", beam_centre_rule::middle, nan, nan, "", true, true, "middle", 64.0, 64.0},
        {"given outside: the next source", beam_centre_rule::given, 200.0, 10.0, "command line", true, false, "file",
         71.0, 53.0},
    };
    for (const choice_case& c : cases) {
        detector_frame frame = patternFrame(128, truth);
        frame.geometry.fromImage = c.fromImage;
        if (c.fileCentre) {
            frame.geometry.beamCentreX = 71.0;
            frame.geometry.beamCentreY = 53.0;
        }
        processing_settings settings;
        settings.beamCentre = c.rule;
        settings.beamCentreX = c.givenX;
        settings.beamCentreY = c.givenY;
        settings.beamCentreGivenBy = c.givenBy;
        const processing_result r = processed(frame, settings);
        EXPECT_EQ(r.beamCentreSource, c.source) << c.what;
        const double x = std::isnan(c.x) ? truth[5] : c.x, y = std::isnan(c.y) ? truth[6] : c.y;
        const double tolerance = std::isnan(c.x) ? 0.3 : 0.0;
        EXPECT_NEAR(r.beamCentreX, x, tolerance) << c.what;
        EXPECT_NEAR(r.beamCentreY, y, tolerance) << c.what;
        EXPECT_EQ(r.beamCentreProblem.empty(), std::string(c.what).rfind("given outside", 0) != 0) << c.what;
        // Wherever the rings went, the fit finds this pattern.
        EXPECT_EQ(r.status, statusOk) << c.what;
    }
}

// Poisson counts (uncertainty sqrt(max(count, 1)), as images are read), a masked beam
// stop and a masked module gap.
detector_frame countedFrame(int side, const std::vector<double>& truth, int gapColumn, uint32_t seed = 5)
{
    detector_frame frame(side, 1.0);
    porod(side).simulate(truth, frame, 0.0, seed);
    std::mt19937_64 random(seed);
    for (int k = 0; k < frame.dataSize; ++k) {
        const double c = double(std::poisson_distribution<long long>(frame.counts[size_t(k)])(random));
        frame.counts[size_t(k)] = c;
        frame.errors[size_t(k)] = std::sqrt(std::max(c, 1.0));
        const double dx = k % side - truth[5], dy = k / side - truth[6];
        if (dx * dx + dy * dy < 9.0 || (k % side >= gapColumn && k % side < gapColumn + 4))
            frame.errors[size_t(k)] = maskedError;
    }
    frame.loaded = true;
    return frame;
}

// A large frame whose beam lies 45 pixels from the middle: the rings around the middle
// miss it, their levels lie in the background, the estimate leans to the middle and the
// fit, whose centre may move only a few pixels, ends far from the pattern. Found in the
// pattern, the beam gives the rings and the start, and the fit returns the pattern.
TEST(BeamCentreChoice, AFarBeamIsFittedWhereItIs)
{
    const std::vector<double> truth = {1e6, 3.2, 2.0, 0.6, 1.6, 224.2, 289.7};
    const detector_frame frame = countedFrame(512, truth, 240);
    processing_settings settings;
    settings.profilePoints = false;
    const processing_result middle = processed(frame, settings);
    EXPECT_EQ(middle.beamCentreSource, "middle");
    EXPECT_GT(std::fabs(middle.fit[1] - 3.2), 0.5);

    settings.beamCentre = beam_centre_rule::automatic;
    const processing_result found = processed(frame, settings);
    ASSERT_EQ(found.beamCentreSource, "automatic");
    EXPECT_NEAR(found.beamCentreX, truth[5], 0.3);
    EXPECT_NEAR(found.beamCentreY, truth[6], 0.3);
    ASSERT_EQ(found.status, statusOk);
    EXPECT_NEAR(found.fit[1], 3.2, 0.05);
    EXPECT_NEAR(found.fit[4], 1.6, 1.6 * 0.02);
    EXPECT_NEAR(found.fit[5], truth[5], 0.2);
    EXPECT_NEAR(found.fit[6], truth[6], 0.2);
}

}  // namespace
