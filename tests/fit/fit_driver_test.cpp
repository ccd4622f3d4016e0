#include <cmath>
#include <limits>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "common/test_support.h"
#include "fit/fit_driver.h"
#include "fit/porod.h"

namespace {

constexpr double rmin = 5.0;
constexpr double rmax = 25.0;

detector_frame simulatedFrame(const model_template& model, const std::vector<double>& truth, double noise,
                              uint32_t seed)
{
    detector_frame frame(64, 1.0);
    model.simulate(truth, frame, noise, seed);
    return frame;
}

// Counts exactly the model's at truth, errors those of 3 % noise: the mean chi-square is
// 0 at truth and nowhere else near it.
detector_frame noiselessFrame(const model_template& model, const std::vector<double>& truth)
{
    detector_frame frame = simulatedFrame(model, truth, 0.03, 8);
    for (int k = 0; k < frame.dataSize; ++k)
        frame.counts[k] = model.mValue(k % 64, k / 64, truth);
    return frame;
}

// The closing lines of nloptMultiStart and nloptGridSearch.
struct driver_report {
    std::vector<double> best;
    double value = std::nan("");
    int total = -1;
    double mean = std::nan("");
};

// The report at the end of out; the test fails when the closing lines are missing.
driver_report closingReport(const std::string& out)
{
    const std::string number = "(-?inf|nan|[-+]?[0-9]+(\\.[0-9]*)?(e[-+][0-9]+)?)";
    const std::regex closing("found minimum at f\\(([^)]*)\\) = " + number + " \\(Errors\\)\n"
                             "Total number of evaluations : ([0-9]+)\n"
                             "Mean number of evaluations : " + number + "\n$");
    std::smatch match;
    driver_report report;
    EXPECT_TRUE(std::regex_search(out, match, closing)) << out;
    if (match.empty())
        return report;
    std::istringstream entries(std::regex_replace(std::string(match[1]), std::regex(","), " "));
    for (std::string entry; entries >> entry;)
        report.best.push_back(std::stod(entry));
    report.value = std::stod(match[2]);
    report.total = std::stoi(match[5]);
    report.mean = std::stod(match[6]);
    return report;
}

} // namespace

// Tolerances are about five standard deviations of each estimate, taken from the
// chi-square Hessian of these frames (3 % noise, about 1900 window pixels):
// I0 1 %, p 0.004, bg 0.17 (0.35 when isotropic), theta 0.001, isotropy 0.0013,
// centre 0.005.
struct recovery_case {
    const char* what;
    std::vector<double> truth;
    std::vector<double> start;
    double noise;  // 0: counts are the model itself, errors those of 3 % noise
    uint32_t seed;
    std::vector<double> tolerance;  // per parameter; negative: not checked
};

void PrintTo(const recovery_case& c, std::ostream* os) { *os << c.what; }

class FitRecovery : public ::testing::TestWithParam<recovery_case> {};

TEST_P(FitRecovery, ReachesTheMinimumFromAPerturbedStart)
{
    const recovery_case& c = GetParam();
    const porod model(64.0);
    detector_frame frame = simulatedFrame(model, c.truth, c.noise > 0 ? c.noise : 0.03, c.seed);
    if (c.noise == 0)
        for (int k = 0; k < frame.dataSize; ++k)
            frame.counts[k] = model.mValue(k % 64, k / 64, c.truth);

    std::string failure = "stale";
    std::vector<double> fit;
    const std::string out = capturedStdout([&] { fit = nloptFit(model, frame, c.start, rmin, rmax, &failure); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(failure, "");
    ASSERT_EQ(fit.size(), 7u);

    // Unscaled, SLSQP stopped here with I0 still at its start and a mean chi-square
    // near 5 (bg about 7 instead of 20); the minimum lies at or below the truth's.
    const double chi2Fit = model.chiSquare(frame, fit, nullptr, rmin, rmax);
    const double chi2Truth = model.chiSquare(frame, c.truth, nullptr, rmin, rmax);
    if (c.noise > 0) {
        EXPECT_LE(chi2Fit, chi2Truth * (1 + 1e-4)) << c.what;
        EXPECT_NEAR(chi2Fit, 1.0, 0.1) << c.what;
    } else {
        EXPECT_LT(chi2Fit, 1e-8) << c.what;
    }
    EXPECT_NE(fit[0], c.start[0]) << c.what;
    for (size_t i = 0; i < 7; ++i)
        if (c.tolerance[i] >= 0)
            EXPECT_NEAR(fit[i], c.truth[i], c.tolerance[i]) << c.what << ": " << model.parameterNames[i];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FitRecovery,
    ::testing::Values(
        recovery_case{"background 20", {1e6, 3, 20, 0.6, 1.5, 30.5, 33.2}, {4e5, 2.6, 0, 0.5, 1.35, 30, 33.8},
                      0.03, 1, {5e4, 0.02, 1.0, 0.005, 0.007, 0.025, 0.025}},
        recovery_case{"background 20, other noise", {1e6, 3, 20, 0.6, 1.5, 30.5, 33.2},
                      {4e5, 2.6, 0, 0.5, 1.35, 30, 33.8}, 0.03, 12345,
                      {5e4, 0.02, 1.0, 0.005, 0.007, 0.025, 0.025}},
        // theta means nothing when the pattern is round
        recovery_case{"isotropic, background 5", {1e6, 3, 5, 0.6, 1, 30.5, 33.2}, {4e5, 2.6, 0, 0.5, 1, 30, 33.8},
                      0.03, 2, {5e4, 0.02, 2.0, -1, 0.007, 0.025, 0.025}},
        recovery_case{"noiseless", {1e6, 3, 20, 0.6, 1.5, 30.5, 33.2}, {4e5, 2.6, 0, 0.5, 1.35, 30, 33.8}, 0, 7,
                      {100, 1e-4, 0.01, 1e-5, 1e-5, 1e-5, 1e-5}}));

TEST(FitDriver, StartOutsideTheBoundsIsRefusedAndReturnedUnchanged)
{
    const porod model(64.0);
    const detector_frame frame = simulatedFrame(model, {1e6, 3, 20, 0.6, 1.5, 30.5, 33.2}, 0.03, 3);
    struct refusal {
        std::vector<double> start;
        std::string message;
    };
    const std::vector<refusal> cases = {
        {{4e5, 2.6, 0, 0.5, 0.5, 30, 33.8}, "bounds 4 fail 1 <= 0.5 <= inf"},
        {{4e5, 2.6, 0, 0.5, 1.35, 65, 33.8}, "bounds 5 fail 0 <= 65 <= 64"},
    };
    for (const refusal& c : cases) {
        std::string failure;
        std::vector<double> fit;
        // Any evaluation would add interval warnings for the offending entry.
        const std::string out = capturedStdout([&] { fit = nloptFit(model, frame, c.start, rmin, rmax, &failure); });
        EXPECT_EQ(out, "nlopt failed: " + c.message + "\n");
        EXPECT_EQ(failure, c.message);
        EXPECT_EQ(fit, c.start);
    }
}

TEST(FitDriver, DimensionMismatchIsReportedAndTheStartReturned)
{
    const porod model(64.0);
    const detector_frame frame = simulatedFrame(model, {1e6, 3, 20, 0.6, 1.5, 30.5, 33.2}, 0.03, 3);
    const std::vector<double> six = {4e5, 2.6, 0, 0.5, 1.35, 30};
    std::string failure;
    std::vector<double> fit;
    const std::string out = capturedStdout([&] { fit = nloptFit(model, frame, six, rmin, rmax, &failure); });
    EXPECT_EQ(out, "nlopt failed: dimension mismatch\n");
    EXPECT_EQ(failure, "dimension mismatch");
    EXPECT_EQ(fit, six);

    // Without a failure output the report is the same.
    EXPECT_EQ(capturedStdout([&] { nloptFit(model, frame, six, rmin, rmax); }),
              "nlopt failed: dimension mismatch\n");
}

TEST(FitDriver, ObjectiveCountsAndFillsTheGradientOnlyWhenAsked)
{
    const porod model(64.0);
    const std::vector<double> P = {1e6, 3, 20, 0.6, 1.5, 30.5, 33.2};
    const detector_frame frame = simulatedFrame(model, P, 0.03, 4);
    fit_context context{&model, &frame, rmin, rmax, 0};

    std::vector<double> none;
    const double value = chiSquareObjective(P, none, &context);
    EXPECT_TRUE(none.empty());
    std::vector<double> grad(7, 0.0);
    EXPECT_EQ(chiSquareObjective(P, grad, &context), value);
    EXPECT_EQ(context.evaluations, 2);

    std::vector<double> expected;
    EXPECT_EQ(model.chiSquare(frame, P, &expected, rmin, rmax), value);
    EXPECT_EQ(grad, expected);
}

TEST(FitDriver, ParallelFitsGiveTheSameResultsAsSequentialOnes)
{
    const porod model(64.0);
    const std::vector<double> start = {4e5, 2.6, 0, 0.5, 1.35, 30, 33.8};
    std::vector<detector_frame> frames;
    for (uint32_t seed : {21u, 22u, 23u})
        frames.push_back(simulatedFrame(model, {1e6, 3, 20, 0.6, 1.5, 30.5, 33.2}, 0.03, seed));

    std::vector<std::vector<double>> sequential, parallel(frames.size());
    for (const detector_frame& frame : frames)
        sequential.push_back(nloptFit(model, frame, start, rmin, rmax));
    std::vector<std::thread> workers;
    for (size_t i = 0; i < frames.size(); ++i)
        workers.emplace_back([&, i] { parallel[i] = nloptFit(model, frames[i], start, rmin, rmax); });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(parallel, sequential);
}

TEST(FitDriver, MultiStartPrintsProgressAndItsBest)
{
    const porod model(64.0);
    const std::vector<double> truth = {1e6, 3, 20, 0.6, 1.5, 30.5, 33.2};
    const detector_frame frame = simulatedFrame(model, truth, 0.03, 5);
    const std::vector<double> start = {4e5, 2.6, 0, 0.5, 1.35, 30, 33.8};

    const std::regex closing(
        "found minimum at f\\(([-+.e0-9]+, ){6}[-+.e0-9]+\\) = [-+.e0-9]+ \\(Errors\\)\n"
        "Total number of evaluations : ([0-9]+)\n"
        "Mean number of evaluations : ([-+.e0-9]+)\n");

    // Few starts: the three closing lines only.
    std::string out = capturedStdout([&] { nloptMultiStart(model, frame, 3, start, rmin, rmax); });
    std::smatch match;
    ASSERT_TRUE(std::regex_match(out, match, closing)) << out;
    const int total = std::stoi(match[2]);
    EXPECT_GT(total, 0);
    EXPECT_LE(total, 3 * 25);
    EXPECT_DOUBLE_EQ(std::stod(match[3]), total / 3.0);

    // Twenty starts: progress after every second one, then the closing lines.
    out = capturedStdout([&] { nloptMultiStart(model, frame, 20, start, rmin, rmax); });
    std::istringstream lines(out);
    std::string line;
    for (int step = 2; step <= 20; step += 2) {
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line.rfind(std::to_string(step) + " ", 0), 0u) << line;
        EXPECT_NE(line.find(" ("), std::string::npos) << line;
    }
    std::string rest((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(std::regex_match(rest, closing)) << rest;
}

// A finite start is never redrawn: each trial's short fit (at most 25 evaluations) starts
// where the previous one stopped, so the trials form one chain, the same on every run.
// The drivers fit the raw objective, where an amplitude of 1e4 hardly moves, so I0
// starts at its true value.
TEST(FitDriver, MultiStartFromAFiniteStartChainsItsTrialsToTheMinimum)
{
    const porod model(64.0);
    const std::vector<double> truth = {1.5e4, 3, 20, 0.6, 1.5, 30.5, 33.2};
    const detector_frame frame = noiselessFrame(model, truth);
    const std::vector<double> start = {1.5e4, 2.8, 10, 0.5, 1.35, 30, 33.8};

    // One trial: 25 evaluations do not reach the minimum. The value printed is that of
    // the vector printed.
    const driver_report one =
        closingReport(capturedStdout([&] { nloptMultiStart(model, frame, 1, start, rmin, rmax); }));
    ASSERT_EQ(one.best.size(), 7u);
    EXPECT_GT(one.value, 1.0);
    EXPECT_NEAR(model.chiSquare(frame, one.best, nullptr, rmin, rmax), one.value, 1e-8 * one.value);
    EXPECT_LE(one.total, 25);
    EXPECT_EQ(one.mean, one.total);

    // A hundred trials: the chain ends at the minimum. A mean chi-square of 1e-9 leaves each
    // parameter within about 1e-3 of its standard error on this frame.
    const std::string out = capturedStdout([&] { nloptMultiStart(model, frame, 100, start, rmin, rmax); });
    const driver_report many = closingReport(out);
    ASSERT_EQ(many.best.size(), 7u);
    EXPECT_GE(many.value, 0.0);
    EXPECT_LT(many.value, 1e-9);
    const std::vector<double> tolerance = {0.015, 1e-5, 1e-3, 1e-5, 1e-5, 1e-5, 1e-5};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_NEAR(many.best[i], truth[i], tolerance[i]) << model.parameterNames[i];
    EXPECT_LE(many.total, 100 * 25);
    EXPECT_DOUBLE_EQ(many.mean, many.total / 100.0);

    // Nothing is drawn, so a second run prints the same.
    EXPECT_EQ(capturedStdout([&] { nloptMultiStart(model, frame, 100, start, rmin, rmax); }), out);
}

// Only entries whose start is +infinity are drawn, lo + z (min(hi, 20000) - lo) with z
// standard normal, in every trial; the others chain as above.
TEST(FitDriver, MultiStartDrawsOnlyInfiniteStartEntries)
{
    const porod model(64.0);
    const std::vector<double> truth = {1.5e4, 3, 20, 0.6, 1.5, 30.5, 33.2};
    const detector_frame frame = noiselessFrame(model, truth);
    const double inf = std::numeric_limits<double>::infinity();

    // I0 (lo 0) and p (lo 0, hi 10): a negative draw lies outside the bounds and its trial is
    // refused, a positive one is fitted. Twenty trials leave a fitted best whose printed
    // value is the chi-square of the printed vector (to 10 digits).
    for (const size_t drawn : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE(model.parameterNames[drawn]);
        std::vector<double> start = {1.5e4, 2.8, 10, 0.5, 1.35, 30, 33.8};
        start[drawn] = inf;
        const driver_report report =
            closingReport(capturedStdout([&] { nloptMultiStart(model, frame, 20, start, rmin, rmax); }));
        ASSERT_EQ(report.best.size(), 7u);
        EXPECT_TRUE(std::isfinite(report.value));
        // Within the bounds up to the printing to 10 digits (a theta of pi prints above pi).
        std::vector<double> best = report.best;
        for (size_t i = 0; i < 7; ++i) {
            EXPECT_GE(best[i], model.minParameters[i] - 1e-9 * std::fabs(model.minParameters[i])) << i;
            EXPECT_LE(best[i], model.maxParameters[i] + 1e-9 * std::fabs(model.maxParameters[i])) << i;
            best[i] = std::min(std::max(best[i], model.minParameters[i]), model.maxParameters[i]);
        }
        // A wild draw can push the centre to a corner of the bounds, (64, 0), where window
        // pixels lie at distance exactly 5 or 25 and the printed digits move one across the
        // edge: a few percent of the value.
        EXPECT_NEAR(model.chiSquare(frame, best, nullptr, rmin, rmax), report.value, 0.05 * report.value);
    }

    // bg has no lower end: -inf + z * inf is NaN or -inf, so no trial finds anything and the
    // start itself, infinity included, is printed with the value inf.
    const std::vector<double> start = {1.5e4, 2.8, inf, 0.5, 1.35, 30, 33.8};
    const driver_report none =
        closingReport(capturedStdout([&] { nloptMultiStart(model, frame, 5, start, rmin, rmax); }));
    EXPECT_EQ(none.best, start);
    EXPECT_EQ(none.value, inf);
}

struct grid_case {
    const char* what;
    std::vector<double> truth;
    std::vector<double> tolerance;  // on the best vector; 0: exact
    double value;                    // the best value is at most this
};

void PrintTo(const grid_case& c, std::ostream* os) { *os << c.what; }

class GridSearch : public ::testing::TestWithParam<grid_case> {};

// Twenty starts: twenty random starts, then grid starts with I0 = row * 30000 / 20 for rows
// 0 and 10 and p = 2 + 2 column / 20 for columns 0, 2, ..., 18, the other entries those of
// the start. Grid point (10, 10) is I0 15000, p 3; the start holds the truth elsewhere. The
// window is 3 to 32 whatever the caller uses.
TEST_P(GridSearch, FindsTheMinimumNextToAGridPoint)
{
    const grid_case& c = GetParam();
    const porod model(64.0);
    const detector_frame frame = noiselessFrame(model, c.truth);
    std::vector<double> start = c.truth;
    start[0] = 1.2e4;
    start[1] = 2.5;

    const std::string out = capturedStdout([&] { nloptGridSearch(model, frame, 20, start); });
    const driver_report report = closingReport(out);
    ASSERT_EQ(report.best.size(), 7u);
    EXPECT_GE(report.value, 0.0);
    EXPECT_LE(report.value, c.value);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_NEAR(report.best[i], c.truth[i], c.tolerance[i]) << model.parameterNames[i];
    // The vector is printed to 10 digits; away from the exact minimum that moves the
    // chi-square by about 1e-6 of itself.
    if (report.value > 0.0)
        EXPECT_NEAR(model.chiSquare(frame, report.best, nullptr, 3.0, 32.0), report.value, 1e-5 * report.value);

    // 20 random and 20 grid fits of at most 25 evaluations; the mean is taken over 2 S.
    EXPECT_LE(report.total, 40 * 25);
    EXPECT_DOUBLE_EQ(report.mean, report.total / 20.0 * 0.5);
    // Progress: after every second random start, then after every second grid point.
    const std::vector<std::string> lines = linesOf(out);
    ASSERT_EQ(lines.size(), 10u + 10u + 3u);
    for (size_t k = 0; k < 20; ++k) {
        const int step = 2 * static_cast<int>(k < 10 ? k + 1 : k - 9);
        EXPECT_EQ(lines[k].rfind(std::to_string(step) + " ", 0), 0u) << lines[k];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, GridSearch,
    ::testing::Values(
        // The grid start is the minimum itself: the truth is printed, and its value, 0 up to
        // the rounding of the fit's vector logarithm and power against the simulation's.
        grid_case{"minimum on the grid", {1.5e4, 3, 20, 0.6, 1.5, 30.5, 33.2}, {0, 0, 0, 0, 0, 0, 0}, 1e-20},
        // p 0.01 off the grid: 25 evaluations bring the chi-square from the grid point's 0.5 below
        // 1e-3 (1.4e-4 here); I0 hardly moves.
        grid_case{"p next to the grid", {1.5e4, 3.01, 20, 0.6, 1.5, 30.5, 33.2},
                  {0.01, 0.002, 0.01, 1e-4, 1e-3, 1e-3, 1e-3}, 1e-3}));
