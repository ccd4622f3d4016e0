#include <cmath>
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
