// Where the fit may go and what it reports about how it ended: the centre bounded by the
// frame's side and kept near its start, starts brought into the bounds, the optimiser's
// result deciding the status, and the settings that steer all of it.
#include <cmath>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "support/messages.h"
#include "fit/porod.h"
#include "fit/frame_processing.h"

namespace {

detector_frame simulatedFrame(const std::vector<double>& truth, int side, uint32_t seed)
{
    const porod model(1e9);
    detector_frame frame(side, 1.0);
    capturedStdout([&] { model.simulate(truth, frame, 0.02, seed); });
    frame.loaded = true;
    return frame;
}

processing_result processed(const detector_frame& frame, const processing_settings& settings,
                            std::string* output = nullptr)
{
    const porod model(64.0);
    processing_result r;
    const std::string out = capturedStdout([&] { r = processFrame(model, frame, settings); });
    if (output)
        *output = out;
    return r;
}

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    for (const std::string& n : names)
        if (n == name)
            return true;
    return false;
}

const std::vector<double> tilted = {1e6, 3.0, 5.0, 0.6, 1.6, 31.3, 32.6};

// Pixels of the window rmin..rmax around the centre of the parameters.
int32_t windowPixels(const detector_frame& frame, const std::vector<double>& parameters, double rmin, double rmax)
{
    int32_t k = 0;
    porod(64.0).chiSquare(frame, parameters, nullptr, rmin, rmax, &k);
    return k;
}

}  // namespace

// The beam past pixel 64 of a 128-pixel frame: refused outright under a fixed bound of 64.
TEST(CentreBound, IsTheSideOfTheFrameFitted)
{
    const detector_frame frame = simulatedFrame({1e6, 3.0, 0.0, 0.4, 1.3, 76.9, 61.3}, 128, 4);
    std::string out;
    const processing_result r = processed(frame, processing_settings(), &out);
    ASSERT_EQ(r.status, "ok");
    EXPECT_EQ(out.find("nlopt failed"), std::string::npos);
    EXPECT_EQ(out.find("Parameters outside recommanded interval"), std::string::npos) << out.substr(0, 300);
    EXPECT_NEAR(r.fit[5], 76.9, 0.2);
    EXPECT_NEAR(r.fit[6], 61.3, 0.2);
    EXPECT_TRUE(r.atBounds.empty());

    // A fixed bound still works, and the warnings follow it: the centre starts on the
    // bound instead of being refused.
    processing_settings fixed;
    fixed.centreBound = 64.0;
    const processing_result bounded = processed(frame, fixed, &out);
    EXPECT_EQ(bounded.status, "ok");
    EXPECT_EQ(bounded.upperBounds[5], 64.0);
    EXPECT_EQ(bounded.lowerBounds[5], 59.0);
    EXPECT_LE(bounded.fit[5], 64.0);
    EXPECT_GT(bounded.evaluations, 1);
    EXPECT_NE(out.find("Parameters outside recommanded interval : " + formatG(bounded.start[5]) + " 0 64\n"),
              std::string::npos);
}

// Counts that rise with the radius give a negative start exponent. The fit starts from 0
// instead of being refused; the start is still reported as estimated.
TEST(StartOutsideTheBounds, IsBroughtInForTheOptimiserOnly)
{
    const detector_frame frame = simulatedFrame({1.0, -1.0, 10.0, 0.3, 1.2, 32.2, 31.7}, 64, 6);
    std::string out;
    const processing_result r = processed(frame, processing_settings(), &out);
    ASSERT_LT(r.start[1], 0.0);
    EXPECT_EQ(r.status, "ok");
    EXPECT_EQ(out.find("nlopt failed"), std::string::npos);
    EXPECT_GT(r.evaluations, 1);
    EXPECT_GE(r.fit[1], 0.0);
    std::vector<double> broughtIn = r.start;
    broughtIn[1] = 0.0;
    const porod model(64.0);
    EXPECT_LT(r.chi2Fit, model.chiSquare(frame, broughtIn, nullptr, 5.0, 25.0));
    // The start keeps its own numbers: values, chi-square and the warning about it.
    EXPECT_EQ(r.chi2Start, model.chiSquare(frame, r.start, nullptr, 5.0, 25.0));
    EXPECT_EQ(r.startValuesText.find(formatNumber(r.start[1], 3)), r.startValuesText.find(", ") + 2);
    EXPECT_NE(out.find("Parameters outside recommanded interval : " + formatG(r.start[1]) + " 0 10\n"),
              std::string::npos);
}

// The centre may move at most the travel from its start, inside [0, side].
TEST(CentreTravel, BoxAroundTheStart)
{
    const detector_frame frame = simulatedFrame(tilted, 64, 8);
    struct travel_case {
        double fitMinRadius, centreTravel, expectedHalfWidth;
    };
    for (const travel_case& c : {travel_case{5.0, -1.0, 5.0}, travel_case{3.0, -1.0, 3.0}, travel_case{5.0, 2.0, 2.0}}) {
        processing_settings settings;
        settings.fitMinRadius = c.fitMinRadius;
        settings.centreTravel = c.centreTravel;
        const processing_result r = processed(frame, settings);
        ASSERT_EQ(r.status, "ok");
        for (size_t i : {5u, 6u}) {
            EXPECT_DOUBLE_EQ(r.lowerBounds[i], r.start[i] - c.expectedHalfWidth);
            EXPECT_DOUBLE_EQ(r.upperBounds[i], r.start[i] + c.expectedHalfWidth);
        }
    }
    // A travel past the frame stops at its edges.
    processing_settings wide;
    wide.centreTravel = 100.0;
    const processing_result r = processed(frame, wide);
    EXPECT_EQ(r.lowerBounds[5], 0.0);
    EXPECT_EQ(r.upperBounds[6], 64.0);
    // No travel at all: the centre stays where it starts, on both its bounds.
    processing_settings fixed;
    fixed.centreTravel = 0.0;
    const processing_result still = processed(frame, fixed);
    EXPECT_EQ(still.fit[5], still.start[5]);
    EXPECT_EQ(still.fit[6], still.start[6]);
    EXPECT_TRUE(contains(still.atBounds, "x0") && contains(still.atBounds, "y0"));
}

TEST(FitStatus, FollowsTheOptimisersResult)
{
    const detector_frame frame = simulatedFrame(tilted, 64, 9);
    const processing_result ok = processed(frame, processing_settings());
    EXPECT_EQ(ok.status, "ok");
    EXPECT_TRUE(ok.nloptResult == "FTOL_REACHED" || ok.nloptResult == "SUCCESS" || ok.nloptResult == "XTOL_REACHED")
        << ok.nloptResult;
    EXPECT_TRUE(ok.atBounds.empty());
    EXPECT_EQ(ok.fitPixels, windowPixels(frame, ok.fit, 5.0, 25.0));

    // Stopped by the cap: the values are kept and the table shows them.
    processing_settings capped;
    capped.maxEvaluations = 12;
    const processing_result stopped = processed(frame, capped);
    EXPECT_EQ(stopped.status, "fit stopped: evaluation limit");
    EXPECT_EQ(stopped.nloptResult, "MAXEVAL_REACHED");
    EXPECT_EQ(stopped.evaluations, 12);
    EXPECT_TRUE(stopped.processed());
    EXPECT_EQ(stopped.resultText, stopped.fitResultLine);
    EXPECT_LT(stopped.chi2Fit, stopped.chi2Start);

    // No usable pixel: the table line says so instead of holding numbers.
    detector_frame zeroErrors = frame;
    zeroErrors.errors.assign(zeroErrors.errors.size(), 0.0);
    const processing_result failed = processed(zeroErrors, processing_settings());
    EXPECT_EQ(failed.status.rfind("fit failed: ", 0), 0u) << failed.status;
    EXPECT_TRUE(failed.processed());
    EXPECT_EQ(failed.resultText, "Fit failed");
    EXPECT_EQ(resultsLine("s", "/f.002", failed.resultText), "s /f.002 Fit failed");
    EXPECT_EQ(failed.fitResultLine.rfind("Porod ", 0), 0u);
    // Not a thousand evaluations of NaN: the fit does not start.
    EXPECT_EQ(failed.evaluations, 0);
    EXPECT_EQ(failed.nloptResult, "");
}

// The points of the profile graph and its line share the fitted geometry: on a pattern
// without background and with 1e-4 noise every window pixel lies on the line within a few
// times that. Under the estimated ellipse instead, a centre off by 0.1 px alone moves the
// inner points by about p * 0.1 / 5 = 0.06.
TEST(ProfileGraph, PointsLieOnTheFittedLine)
{
    const porod model(64.0);
    detector_frame frame(64, 1.0);
    model.simulate({1e6, 3.2, 0.0, 0.7, 1.7, 31.6, 32.3}, frame, 1e-4, 1);
    frame.loaded = true;
    const processing_result r = processed(frame, processing_settings());
    ASSERT_EQ(r.status, "ok");
    const double slope = (r.lineY[1] - r.lineY[0]) / (r.lineX[1] - r.lineX[0]);
    int checked = 0;
    for (size_t i = 0; i < r.profileX.size(); ++i) {
        if (!(r.profileX[i] > std::log(5.0) && r.profileX[i] < std::log(25.0)) || !std::isfinite(r.profileY[i]))
            continue;
        EXPECT_NEAR(r.profileY[i], r.lineY[0] + slope * (r.profileX[i] - r.lineX[0]), 1e-3) << i;
        ++checked;
    }
    EXPECT_GT(checked, 1000);
}

TEST(ProcessingSettings, DefaultsAndWindows)
{
    const processing_settings defaults;
    EXPECT_EQ(settingsProblem(defaults), "");
    // The regression window is ln 10 to ln 20 to the last bit.
    const detector_frame frame = simulatedFrame(tilted, 64, 12);
    const processing_result r = processed(frame, defaults);
    EXPECT_EQ(r.lineX[0], 2.302585092994046);
    EXPECT_EQ(r.lineX[1], 2.995732273553991);
    EXPECT_EQ(r.fitPixels, windowPixels(frame, r.fit, 5.0, 25.0));

    // Other windows reach the regression and the fit.
    processing_settings other;
    other.regressionMinRadius = 8.0;
    other.regressionMaxRadius = 16.0;
    other.fitMinRadius = 6.0;
    other.fitMaxRadius = 20.0;
    const processing_result o = processed(frame, other);
    EXPECT_EQ(o.lineX[0], std::log(8.0));
    EXPECT_NE(o.regression[1], r.regression[1]);
    EXPECT_EQ(o.fitPixels, windowPixels(frame, o.fit, 6.0, 20.0));
    EXPECT_LT(o.fitPixels, r.fitPixels);
}

TEST(ProcessingSettings, UnusableOnesAreNamed)
{
    struct bad_case {
        const char* what;
        void (*spoil)(processing_settings&);
        const char* problem;
    };
    const bad_case cases[] = {
        {"fit window reversed", [](processing_settings& s) { s.fitMinRadius = 30; }, "fit window"},
        {"fit window negative", [](processing_settings& s) { s.fitMinRadius = -1; }, "fit window"},
        {"fit window infinite", [](processing_settings& s) { s.fitMaxRadius = INFINITY; }, "fit window"},
        {"regression window empty", [](processing_settings& s) { s.regressionMaxRadius = 10; }, "regression window"},
        {"regression window NaN", [](processing_settings& s) { s.regressionMinRadius = NAN; }, "regression window"},
        {"ring zero", [](processing_settings& s) { s.ellipseInnerRing = 0; }, "ellipse rings"},
        {"no evaluations", [](processing_settings& s) { s.maxEvaluations = 0; }, "evaluation limit"},
        {"tolerance negative", [](processing_settings& s) { s.relativeTolerance = -1e-8; }, "tolerance"},
        {"Hessian step zero", [](processing_settings& s) { s.hessianStep = 0; }, "Hessian step"},
        {"centre bound NaN", [](processing_settings& s) { s.centreBound = NAN; }, "centre bound"},
        {"grid without exponents", [](processing_settings& s) { s.search.grid.exponents = 0; }, "search: grid"},
        {"grid isotropy below 1", [](processing_settings& s) { s.search.grid.isotropies = {0.5}; }, "search: grid"},
        {"accepted chi-square NaN", [](processing_settings& s) { s.search.acceptedChi2 = NAN; }, "search: needs"},
        {"centre spread past the box", [](processing_settings& s) { s.search.centreSpread = 1.5; }, "search: needs"},
        {"no evaluations per local fit", [](processing_settings& s) { s.search.localEvaluations = 0; },
         "search: needs"},
        {"basin distance infinite", [](processing_settings& s) { s.search.sameBasin.shape = INFINITY; },
         "search: same basin"},
        {"centre scan step zero", [](processing_settings& s) { s.search.centreScan.fineStep = 0; },
         "search: centre scan"},
        {"valley factor 1", [](processing_settings& s) { s.search.valley.factor = 1; }, "search: valley"},
    };
    for (const bad_case& c : cases) {
        processing_settings s;
        c.spoil(s);
        EXPECT_EQ(settingsProblem(s).rfind(c.problem, 0), 0u) << c.what << ": " << settingsProblem(s);
    }
    // Handing them to the processing is a caller's mistake.
    processing_settings reversed;
    reversed.fitMinRadius = 30;
    const detector_frame frame = simulatedFrame(tilted, 64, 13);
    EXPECT_EXIT_WITH_MESSAGE(processFrame(porod(64.0), frame, reversed), "processFrame : unusable settings, fit window");
}

// A negative background leaves the outer pixels with tiny uncertainties: the start's mean
// chi-square is 2e7 and SLSQP breaks off at once on it ("bug: more than iter SQP
// iterations"). The fit is run again on the chi-square relative to its start. (Its
// minimum is a poor one, chi-square 1500: with relative errors of a model that goes
// negative, the frame is hardly a fair one; what counts here is that it is fitted.)
TEST(FitStatus, HugeStartChiSquareStillFits)
{
    const std::vector<double> truth = {488955, 3.4, -6.2, 2.9, 1.2, 38, 26.1};
    const porod model(64.0);
    detector_frame frame(64, 1.0);
    capturedStdout([&] { model.simulate(truth, frame, 0.02, 5); });
    frame.loaded = true;
    const processing_result r = processed(frame, processing_settings());
    ASSERT_GT(r.chi2Start, 1e6);
    // SLSQP breaks off on such a chi-square; the fit on the relative chi-square goes on.
    EXPECT_GE(r.search.relativeRetries, 1);
    EXPECT_EQ(r.status, "ok");
    EXPECT_GT(r.evaluations, 10);
    EXPECT_LT(r.chi2Fit, r.chi2Start * 1e-3);
}
