// The whole processing of one frame, as the window and the batch tool run it.
#include <cmath>

#include "common/test_support.h"
#include "support/messages.h"
#include "fit/porod.h"
#include "fit/frame_processing.h"
#include "geometry/ellipse_estimate.h"
#include "geometry/statistics.h"

namespace {

detector_frame simulatedFrame(const model_template& model, const std::vector<double>& truth, double noise,
                              uint32_t seed)
{
    detector_frame frame(64, 1.0);
    model.simulate(truth, frame, noise, seed);
    frame.loaded = true;
    return frame;
}

processing_result quietly(const model_template& model, const detector_frame& frame)
{
    processing_result result;
    capturedStdout([&] { result = processFrame(model, frame); });
    return result;
}

// Theta is defined modulo pi; for an isotropic pattern it is not defined at all.
double angleDistance(double a, double b)
{
    const double d = std::fmod(std::fabs(a - b), M_PI);
    return std::min(d, M_PI - d);
}

struct recovery_case {
    const char* what;
    std::vector<double> truth;  // I0, p, bg, theta, isotropy, x0, y0
};

void PrintTo(const recovery_case& c, std::ostream* os) { *os << c.what; }

class ProcessingRecovery : public ::testing::TestWithParam<recovery_case> {};

}  // namespace

// 2 % noise on about 1900 window pixels: the fit's own uncertainties are below 1 % for
// I0, 0.01 for p, 0.3 counts for bg, a few mrad for theta and 0.02 px for the centre.
// The tolerances allow several of those, plus the small bias of the start that a
// local fit may keep where the minimum is shallow.
TEST_P(ProcessingRecovery, RecoversTheSimulatedParameters)
{
    const recovery_case& c = GetParam();
    const porod model(64.0);
    const detector_frame frame = simulatedFrame(model, c.truth, 0.02, 7);
    const processing_result r = quietly(model, frame);

    ASSERT_EQ(r.status, "ok");
    ASSERT_EQ(r.fit.size(), 7u);
    EXPECT_NEAR(r.fit[0] / c.truth[0], 1.0, 0.05);
    EXPECT_NEAR(r.fit[1], c.truth[1], 0.03);
    EXPECT_NEAR(r.fit[2], c.truth[2], 1.0);
    if (c.truth[4] > 1.05)
        EXPECT_LT(angleDistance(r.fit[3], c.truth[3]), 0.02);
    EXPECT_NEAR(r.fit[4], c.truth[4], 0.02);
    EXPECT_NEAR(r.fit[5], c.truth[5], 0.1);
    EXPECT_NEAR(r.fit[6], c.truth[6], 0.1);
    EXPECT_NEAR(r.chi2Fit, 1.0, 0.1);
    EXPECT_LE(r.chi2Fit, r.chi2Start);

    // The start comes from the ellipse estimate and the regression: close, not exact.
    EXPECT_NEAR(r.start[5], c.truth[5], 1.0);
    EXPECT_NEAR(r.start[6], c.truth[6], 1.0);
    EXPECT_NEAR(r.start[4], c.truth[4], 0.15 * c.truth[4]);
    // The truth lies within five standard errors of the fit: over the 38 parameters of the
    // six frames a miss at 5 sigma has odds below 1e-4, and standard errors too small by a
    // factor of a few would miss.
    for (size_t k = 0; k < 7; ++k) {
        if (c.truth[4] == 1.0 && (k == 3 || k == 4))  // round: no orientation, isotropy on its bound
            continue;
        ASSERT_TRUE(std::isfinite(r.fitStdErrors[k])) << k;
        const double miss = k == 3 ? angleDistance(r.fit[k], c.truth[k]) : std::fabs(r.fit[k] - c.truth[k]);
        EXPECT_LT(miss, 5 * r.fitStdErrors[k]) << model.parameterNames[k];
    }
}

INSTANTIATE_TEST_SUITE_P(
    SimulatedFrames, ProcessingRecovery,
    ::testing::Values(recovery_case{"isotropic p3", {2e6, 3.0, 0.0, 0.5, 1.0, 30.4, 33.6}},
                      recovery_case{"isotropic p4 background", {5e7, 4.0, 10.0, 0.5, 1.0, 33.2, 30.7}},
                      recovery_case{"along x p3", {1e6, 3.0, 0.0, 0.05, 2.0, 31.3, 32.8}},
                      recovery_case{"turned 30 p3 background", {1e6, 3.0, 20.0, M_PI / 6, 1.8, 32.6, 31.1}},
                      recovery_case{"turned 120 p4", {3e7, 4.0, 0.0, 2 * M_PI / 3, 2.2, 30.8, 33.4}},
                      recovery_case{"along y p3.5", {5e6, 3.5, 5.0, M_PI / 2, 1.6, 33.9, 30.2}}));

TEST(Processing, TextsAndDrawingDataOfAProcessedFrame)
{
    const porod model(64.0);
    const detector_frame frame = simulatedFrame(model, {1e6, 3.0, 20.0, 0.6, 1.5, 30.5, 33.2}, 0.02, 3);
    const processing_result r = quietly(model, frame);
    ASSERT_EQ(r.status, "ok");
    EXPECT_EQ(r.parameterText, "I0; p; bg; theta; isotropy; x0; y0");
    EXPECT_EQ(r.chi2FitText, formatNumber(r.chi2Fit, 5));
    EXPECT_LE(r.chi2FitText.size(), 7u);
    EXPECT_EQ(r.resultText, r.fitResultLine);
    EXPECT_EQ(r.resultText.rfind("Porod ", 0), 0u);
    EXPECT_EQ(r.profileX.size(), 4096u);
    EXPECT_EQ(r.profileY.size(), 4096u);
    // The red line is the fitted power law, whatever the regression said.
    ASSERT_EQ(r.lineX.size(), 2u);
    EXPECT_DOUBLE_EQ(r.lineX[0], std::log(10.0));
    EXPECT_DOUBLE_EQ(r.lineY[1], std::log(r.fit[0]) - r.fit[1] * std::log(20.0));
    // Uncertainties follow sqrt(|chi2 - 1| / H(k, k)), H(k, k) here the second difference
    // of the mean chi-square itself (not of the code's Hessian). The amplitude, exponent
    // and background leave the window where it is, so the chi-square is smooth in them;
    // steps of 1e-3 of their scale leave a truncation error far below the 1e-4 asked.
    for (size_t k : {0u, 1u, 2u}) {
        const double step = 1e-3 * std::max(1.0, std::fabs(r.fit[k]));
        std::vector<double> up = r.fit, down = r.fit;
        up[k] += step;
        down[k] -= step;
        double chi2Up = 0, chi2Down = 0;
        capturedStdout([&] {
            chi2Up = model.chiSquare(frame, up, nullptr, 5.0, 25.0);
            chi2Down = model.chiSquare(frame, down, nullptr, 5.0, 25.0);
        });
        const double second = (chi2Up - 2 * r.chi2Fit + chi2Down) / (step * step);
        EXPECT_NEAR(r.fitErrors[k] / std::sqrt(std::fabs(r.chi2Fit - 1) / second), 1.0, 1e-4) << k;
    }
    // The start's background and its uncertainty are zero.
    EXPECT_EQ(r.start[2], 0.0);
    EXPECT_EQ(r.startErrors[2], 0.0);
}

TEST(Processing, PixelsAtOrBelowTheBackgroundHaveNoProfileOrdinate)
{
    const porod model(64.0);
    detector_frame frame = simulatedFrame(model, {1e6, 3.0, 20.0, 0.6, 1.5, 30.5, 33.2}, 0.02, 5);
    frame.counts[0] = 1.0;  // far corner, well below the fitted background of about 20
    const processing_result r = quietly(model, frame);
    ASSERT_TRUE(r.processed());
    EXPECT_TRUE(std::isnan(r.profileY[0]));
}

// Without the profile's points (the batch tool) every number is the same, and the start
// line's regression equals the one over the whole frame's arrays, pixel for pixel.
TEST(Processing, ProfilePointsLeftOutChangeNoNumber)
{
    const porod model(64.0);
    detector_frame frame = simulatedFrame(model, {1e6, 3.0, 20.0, 0.6, 1.5, 30.5, 33.2}, 0.02, 7);
    frame.errors[100] = maskedError;
    frame.counts[200] = -3.0;
    const processing_result full = quietly(model, frame);
    processing_settings settings;
    settings.profilePoints = false;
    processing_result bare;
    capturedStdout([&] { bare = processFrame(model, frame, settings); });
    ASSERT_EQ(full.status, "ok");
    EXPECT_TRUE(bare.profileX.empty());
    EXPECT_TRUE(bare.profileY.empty());
    EXPECT_EQ(bare.fit, full.fit);
    EXPECT_EQ(bare.fitErrors, full.fitErrors);
    EXPECT_EQ(bare.resultText, full.resultText);

}

// The start line's regression takes only the pixels near its band, row by row: the same
// numbers as over the whole frame's arrays, for ellipses stretched along either axis or
// turned, and centres near an edge.
TEST(Processing, StartRegressionEqualsTheWholeFrames)
{
    const porod model(64.0);
    const std::vector<std::vector<double>> truths = {
        {1e6, 3.0, 20.0, 0.6, 1.5, 30.5, 33.2},
        {1e6, 3.0, 20.0, 0.0, 3.0, 32.2, 31.7},
        {1e6, 3.0, 20.0, 1.5707963, 3.0, 32.2, 31.7},
        {1e6, 2.5, 5.0, 2.2, 2.0, 6.3, 57.1},
    };
    for (const std::vector<double>& truth : truths) {
        SCOPED_TRACE(truth[3]);
        detector_frame frame = simulatedFrame(model, truth, 0.02, 7);
        frame.errors[100] = maskedError;
        frame.counts[200] = -3.0;
        const processing_result full = quietly(model, frame);
        ASSERT_EQ(full.ellipse.size(), 5u);
        std::vector<double> logRadii = ellipticRadii(frame.dataSize, frame.size, frame.pixelSize, full.ellipse);
        std::vector<double> logCounts(logRadii.size(), std::nan("")), relative(logRadii.size(), std::nan(""));
        for (size_t i = 0; i < logRadii.size(); ++i) {
            logRadii[i] = std::log(logRadii[i]);
            if (frame.counts[i] > 0) {
                logCounts[i] = std::log(frame.counts[i]);
                relative[i] = frame.errors[i] < maskedError ? frame.errors[i] / frame.counts[i] : std::nan("");
            }
        }
        EXPECT_EQ(full.regression, linearRegression(logRadii, logCounts, relative, std::log(10.0), std::log(20.0)));
    }
}

TEST(Processing, MaskedPixelsStayOutOfTheRegression)
{
    const porod model(64.0);
    detector_frame frame = simulatedFrame(model, {1e6, 3.0, 0.0, 0.0, 1.0, 32.3, 31.6}, 0.01, 11);
    const processing_result clean = quietly(model, frame);
    // Mask a ring inside the regression window and give it absurd counts: masked
    // pixels must not pull the line. A whole ring keeps the ellipse estimate as it was.
    for (int k = 0; k < frame.dataSize; ++k) {
        const double dx = k % 64 - 32.3, dy = k / 64 - 31.6;
        const double d = std::sqrt(dx * dx + dy * dy);
        if (d > 12 && d < 18) {
            frame.counts[k] = 1e9;
            frame.errors[k] = 1e10;
        }
    }
    const processing_result masked = quietly(model, frame);
    ASSERT_EQ(masked.regression.size(), 4u);
    EXPECT_NEAR(masked.regression[1], clean.regression[1], 0.05);
    EXPECT_NEAR(masked.regression[0], clean.regression[0], 0.2);
}

TEST(Processing, FramesThatCannotBeProcessed)
{
    const porod model(64.0);

    detector_frame notLoaded(4, 1.0);
    processing_result r = quietly(model, notLoaded);
    EXPECT_EQ(r.status, "not loaded");
    EXPECT_EQ(r.resultText, "No correct data");

    detector_frame empty(0, 1.0);
    empty.loaded = true;
    r = quietly(model, empty);
    EXPECT_EQ(r.status, "no ellipse");
    EXPECT_EQ(r.resultText, "No correct data");

    // All counts equal: the start levels coincide. The frame is reported with what failed,
    // nothing printed (the front end names the file), instead of the process ending.
    detector_frame flat(16, 1.0);
    flat.counts.assign(256, 5.0);
    flat.errors.assign(256, 1.0);
    flat.loaded = true;
    const std::string out = capturedStdout([&] { r = processFrame(model, flat); });
    EXPECT_EQ(r.status, "no ellipse");
    EXPECT_EQ(r.resultText, "No correct data");
    EXPECT_EQ(out, "");
    EXPECT_EQ(r.reason, "the 40th and 70th percentiles of the counts are equal (5)");
    EXPECT_EQ(unprocessedLine(r, "flat.002"),
              "No ellipse : the 40th and 70th percentiles of the counts are equal (5) in flat.002");
    EXPECT_FALSE(r.processed());
    // So it is with every model tried by "auto": one reason, no line per model.
    processing_settings automatic;
    automatic.model = "auto";
    const std::string outAuto = capturedStdout([&] { r = processFrame(flat, automatic); });
    EXPECT_EQ(outAuto, "");
    EXPECT_EQ(r.status, "no ellipse");
    EXPECT_EQ(r.reason, "the 40th and 70th percentiles of the counts are equal (5)");
    // A fitted frame has no reason, and no line.
    EXPECT_EQ(unprocessedLine(processing_result(), "a.002"), "");
}

TEST(ResultsTable, HeaderAndLine)
{
    const porod model(64.0);
    EXPECT_EQ(resultsHeader(model),
              "#samplename filename model chi2 I0(val) I0(err) p(val) p(err) bg(val) bg(err) theta(val) "
              "theta(err) isotropy(val) isotropy(err) x0(val) x0(err) y0(val) y0(err) ");
    EXPECT_EQ(resultsLine("sample_A", "/a.002", "No correct data"), "sample_A /a.002 No correct data");
}
