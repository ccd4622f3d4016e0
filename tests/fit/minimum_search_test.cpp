// The fit's search for the lowest minimum: local fits that go on where they stop short,
// starts in the wrong basin that still reach the truth, and the start grid's numbers.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "fit/fit_driver.h"
#include "fit/minimum_search.h"
#include "fit/porod.h"
#include "fit/frame_processing.h"
#include "fit/start_grid.h"
#include "io/format_002.h"

namespace {

const double pi = std::acos(-1.0);

detector_frame simulatedFrame(const std::vector<double>& truth, uint32_t seed)
{
    const porod model(1e9);
    detector_frame frame(64, 1.0);
    capturedStdout([&] { model.simulate(truth, frame, 0.02, seed); });
    frame.loaded = true;
    return frame;
}

// The processing's bounds around a start: the model's intervals, the centre within 5 px.
struct search_setup {
    porod model{64.0};
    fit_limits limits;
    window_pixels window;

    search_setup(const detector_frame& frame, const std::vector<double>& start)
    {
        limits.lower = model.minParameters;
        limits.upper = model.maxParameters;
        for (size_t i : {5u, 6u}) {
            limits.lower[i] = std::max(limits.lower[i], start[i] - 5.0);
            limits.upper[i] = std::min(limits.upper[i], start[i] + 5.0);
        }
        limits.relativeTolerance = processing_settings().relativeTolerance;
        window = gatherForLimits(frame, 5.0, 25.0, limits, 7);
        limits.window = &window;
    }
};

minimum_search_result searched(const detector_frame& frame, const std::vector<double>& start,
                               const minimum_search_settings& settings = minimum_search_settings())
{
    const search_setup s(frame, start);
    minimum_search_result r;
    capturedStdout([&] { r = searchMinimum(s.model, frame, start, 5.0, 25.0, s.limits, settings); });
    return r;
}

// One local fit with its restarts, as the search's first step makes it.
minimum_search_result polished(const detector_frame& frame, const std::vector<double>& start)
{
    const search_setup s(frame, start);
    minimum_search_result r;
    capturedStdout([&] { r.run = polishedFit(s.model, frame, start, 5.0, 25.0, s.limits, &r.trace); });
    return r;
}

// Standard errors at a fit, from the chi-square Hessian as the processing takes them.
std::vector<double> standardErrors(const detector_frame& frame, const std::vector<double>& fit)
{
    const porod model(64.0);
    int32_t pixels = 0;
    std::vector<double> hessian;
    double chi2 = 0;
    capturedStdout([&] {
        chi2 = model.chiSquare(frame, fit, nullptr, 5.0, 25.0, &pixels);
        hessian = model.chiSquareHessian(frame, fit, 5.0, 25.0);
    });
    const std::vector<double> covariance = covarianceFromHessian(hessian, 7, chi2, pixels);
    std::vector<double> errors(7);
    for (size_t i = 0; i < 7; ++i)
        errors[i] = std::sqrt(covariance[i * 8]);
    return errors;
}

// theta compared on its period.
double angleApart(double a, double b)
{
    const double d = std::fmod(std::fabs(a - b), pi);
    return std::min(d, pi - d);
}

void expectTruthWithinThreeErrors(const detector_frame& frame, const std::vector<double>& fit,
                                  const std::vector<double>& truth)
{
    const std::vector<double> errors = standardErrors(frame, fit);
    for (size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(std::isfinite(errors[i]));
        const double apart = i == 3 ? angleApart(fit[i], truth[i]) : std::fabs(fit[i] - truth[i]);
        EXPECT_LE(apart, 3.0 * errors[i]) << fit[i] << " against " << truth[i];
    }
}

const std::vector<double> tilted = {1e6, 3.2, 50, 0.5, 1.6, 31.3, 32.6};

}  // namespace

// Each way a local fit goes on where the optimiser stops short, on a start that needs it.
TEST(LocalFitRestarts, EachTakenWhereTheOptimiserStopsShort)
{
    struct restart_case {
        const char* what;
        std::vector<double> truth, start;
        uint32_t seed;
        int32_t search_trace::*taken;
    };
    const restart_case cases[] = {
        // The optimiser runs theta onto pi; the same pattern lies on from 0.
        {"theta on pi", {1e6, 3.2, 50, 0.05, 1.6, 31.3, 32.6}, {1e6, 3.2, 50, pi - 0.1, 1.6, 31.3, 32.6}, 8,
         &search_trace::thetaWraps},
        // Stretched across the pattern's axis, the isotropy goes to 1 and the angle means
        // nothing there; the slope finds the direction of the stretch.
        {"isotropy on 1", {1e6, 3.2, 50, 0.5, 1.05, 31.3, 32.6}, {1e6, 3.2, 50, 0.5 + pi / 2, 1.0, 31.3, 32.6}, 7,
         &search_trace::isotropyStretches},
        {"long run", {1e6, 3.2, 50, 0.5, 1.2, 31.3, 32.6}, {1e6, 3.2, 50, 0.5, 1.0, 31.3, 32.6}, 7,
         &search_trace::freshStarts},
    };
    for (const restart_case& c : cases) {
        SCOPED_TRACE(c.what);
        const detector_frame frame = simulatedFrame(c.truth, c.seed);
        const minimum_search_result r = polished(frame, c.start);
        EXPECT_GE(r.trace.*c.taken, 1);
        EXPECT_LT(r.run.value, 1.1);
        expectTruthWithinThreeErrors(frame, r.run.parameters, c.truth);
    }
}

// A fit that already describes the frame to its noise is taken as found: the same numbers
// as the one local fit, no more evaluations.
TEST(MinimumSearch, FitAtTheNoiseIsTakenAsFound)
{
    const detector_frame frame = simulatedFrame(tilted, 7);
    const minimum_search_result local = polished(frame, tilted);
    const minimum_search_result r = searched(frame, tilted);
    EXPECT_FALSE(r.trace.searched);
    EXPECT_EQ(r.localFits, 1);
    EXPECT_EQ(r.run.parameters, local.run.parameters);
    EXPECT_EQ(r.run.evaluations, local.run.evaluations);
    EXPECT_LT(r.run.value, minimum_search_settings().acceptedChi2);
}

// Starts whose local fit ends in another basin: the search reaches the truth.
TEST(MinimumSearch, WrongBasinStartsReachTheTruth)
{
    struct start_case {
        const char* what;
        std::vector<double> truth, start;
    };
    const start_case cases[] = {
        {"angle 40 degrees off, round", {1e6, 3.2, 50, 0.5, 1.4, 31.3, 32.6}, {1e6, 3.2, 50, 2.8, 1.0, 31.3, 32.6}},
        {"isotropy 1 along the axis", {1e6, 3.2, 50, 0.5, 1.4, 31.3, 32.6}, {1e6, 3.2, 50, 0.5, 1.0, 31.3, 32.6}},
        {"far from everything", tilted, {1e4, 1.0, 500, 1.0, 5.0, 28, 35}},
    };
    for (const start_case& c : cases) {
        SCOPED_TRACE(c.what);
        const detector_frame frame = simulatedFrame(c.truth, 7);
        // The start's own fit stops far above the noise ...
        EXPECT_GT(polished(frame, c.start).run.value, 50.0);
        // ... the search goes on to the truth.
        const minimum_search_result r = searched(frame, c.start);
        EXPECT_TRUE(r.trace.searched);
        EXPECT_LT(r.run.value, 1.1);
        expectTruthWithinThreeErrors(frame, r.run.parameters, c.truth);
    }
    // Without the grid's starts the far start stays where it is.
    minimum_search_settings alone;
    alone.gridStarts = 0;
    EXPECT_GT(searched(simulatedFrame(tilted, 7), cases[2].start, alone).run.value, 50.0);
}

// Signal below the background over most of the regression window: the start line is
// nearly flat and its fit ends in the flat basin; a grid minimum leads to the truth.
TEST(MinimumSearch, SignalBelowTheBackgroundReachesTheTruth)
{
    const std::vector<double> truth = {1e6, 4, 200, 0.8, 1.4, 30.6, 33.1};
    const detector_frame frame = simulatedFrame(truth, 9);
    processing_result r;
    capturedStdout([&] { r = processFrame(porod(64.0), frame); });
    EXPECT_GT(r.chi2Start, 10.0);
    EXPECT_TRUE(r.search.bestFromGrid);
    EXPECT_EQ(r.status, statusOk);
    EXPECT_LT(r.chi2Fit, 1.1);
    for (size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const double apart = i == 3 ? angleApart(r.fit[i], truth[i]) : std::fabs(r.fit[i] - truth[i]);
        EXPECT_LE(apart, 3.0 * r.fitStdErrors[i]);
    }
}

// Fits on the window's pixels held fixed, chosen again where the centre got to: a start 4 px
// from the beam needs more than one set of pixels.
TEST(MinimumSearch, FixedPixelsChosenAgainUntilTheyStay)
{
    const detector_frame frame = simulatedFrame(tilted, 11);
    const std::vector<double> start = {1e6, 3.2, 50, 0.5, 1.6, 27.3, 32.6};
    const search_setup s(frame, start);
    search_trace trace;
    fit_run run, once;
    capturedStdout([&] {
        run = polishedOnFixedPixels(s.model, frame, start, 5.0, 25.0, s.limits, 6, &trace);
        once = polishedOnFixedPixels(s.model, frame, start, 5.0, 25.0, s.limits, 1);
    });
    EXPECT_GE(trace.fixedRounds, 1);
    EXPECT_LT(run.value, 1.1);
    EXPECT_GT(once.value, run.value);
    // The value is the window's own chi-square at the point reached.
    double own = 0;
    capturedStdout([&] { own = s.model.chiSquare(frame, run.parameters, nullptr, 5.0, 25.0); });
    EXPECT_DOUBLE_EQ(run.value, own);
}

// The amplitude and background of counts c = I0 t + bg, worked by hand.
TEST(StartGrid, LinearAmplitudes)
{
    // t = 1, 2, 3 with weights 1: c = 2 t + 3 exactly.
    const double t[] = {1, 2, 3}, c[] = {5, 7, 9};
    double s1 = 0, st = 0, stt = 0, sc = 0, sct = 0;
    for (int i = 0; i < 3; ++i) {
        s1 += 1;
        st += t[i];
        stt += t[i] * t[i];
        sc += c[i];
        sct += c[i] * t[i];
    }
    double i0 = 0, bg = 0;
    linearAmplitudes(s1, st, stt, sc, sct, i0, bg);
    EXPECT_NEAR(i0, 2.0, 1e-12);
    EXPECT_NEAR(bg, 3.0, 1e-12);
    // Counts falling with t want a negative amplitude: held at 0, the background is the mean.
    linearAmplitudes(s1, st, stt, 21.0, 9 * 1 + 7 * 2 + 5 * 3, i0, bg);
    EXPECT_EQ(i0, 0.0);
    EXPECT_DOUBLE_EQ(bg, 7.0);
    // A flat shape cannot tell the two apart.
    linearAmplitudes(3, 3, 3, 21, 21, i0, bg);
    EXPECT_EQ(i0, 0.0);
    EXPECT_DOUBLE_EQ(bg, 7.0);
}

// The grid's best point lies next to the truth, with the grid's own chi-square and the
// least-squares amplitude and background of its shape.
TEST(StartGrid, BestPointLiesNextToTheTruth)
{
    const detector_frame frame = simulatedFrame(tilted, 12);
    const search_setup s(frame, tilted);
    const start_grid_settings grid;
    const std::vector<grid_start> starts = gridStarts(s.window, {{tilted[5], tilted[6]}}, grid, 3);
    ASSERT_FALSE(starts.empty());
    const std::vector<double>& best = starts.front().parameters;
    EXPECT_LE(std::fabs(best[1] - tilted[1]), gridExponentStep / 2 + 1e-12);
    EXPECT_LE(angleApart(best[3], tilted[3]), pi / grid.angles / 2 + 1e-12);
    EXPECT_EQ(best[4], 1.6);
    EXPECT_EQ(best[5], tilted[5]);
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_LE(starts[i - 1].chi2, starts[i].chi2);
    double chi2 = 0;
    capturedStdout([&] { chi2 = s.model.chiSquare(frame, best, nullptr, 5.0, 25.0); });
    EXPECT_NEAR(starts.front().chi2, chi2, 1e-9 * chi2);
    // No centre with pixels, no start.
    EXPECT_TRUE(gridStarts(s.window, {{1e6, 1e6}}, grid, 3).empty());
}

namespace {

detector_frame realFrameNamed(const std::string& name)
{
    detector_frame frame(0, 1.0);
    capturedStdout([&] { read_frame(std::string(RUMO_REAL_DATA_DIR) + "/" + name, frame); });
    return frame;
}

processing_result processedWith(const detector_frame& frame, const processing_settings& settings)
{
    processing_result r;
    capturedStdout([&] { r = processFrame(frame, settings); });
    return r;
}

}  // namespace

// Giving up a grid basin whose fixed-pixel rounds end far above the best saves evaluations
// without raising the minimum: real frames (where the search runs its whole course),
// against the search that takes every basin to its bottom.
TEST(MinimumSearch, AbandonedBasinsKeepTheMinimumOfRealFrames)
{
    const char* const names[] = {"33837rear_72bin.002", "33837rear_64crop.002", "SILIC010_64.002",
                                 "SILIC009_64.002", "HiResSAN14_64.002"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const detector_frame frame = realFrameNamed(name);
        ASSERT_TRUE(frame.loaded);
        processing_settings every;
        every.search.abandonAbove = 1e300;
        const processing_result all = processedWith(frame, every);
        const processing_result some = processedWith(frame, processing_settings());
        ASSERT_EQ(all.status, statusOk);
        ASSERT_EQ(some.status, statusOk);
        EXPECT_TRUE(some.search.searched);
        EXPECT_LE(some.chi2Fit, all.chi2Fit * 1.005);
        EXPECT_LE(some.evaluations, all.evaluations);
    }
}

TEST(MinimumSearch, AbandoningShareMustBeAtLeastZero)
{
    for (double share : {-0.1, std::nan(""), HUGE_VAL}) {
        minimum_search_settings s;
        s.abandonAbove = share;
        EXPECT_FALSE(searchSettingsProblem(s).empty()) << share;
    }
    minimum_search_settings s;
    s.abandonAbove = 0.0;
    EXPECT_TRUE(searchSettingsProblem(s).empty());
}
