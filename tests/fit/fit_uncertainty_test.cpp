// The standard errors of the fit against numbers worked out by hand and against the
// spread of fits over many noise realisations of one simulated pattern.
#include <algorithm>
#include <cmath>
#include <vector>

#include "common/test_support.h"
#include "fit/porod.h"
#include "fit/frame_processing.h"

namespace {

struct covariance_case {
    const char* what;
    std::vector<double> hessian;  // of the mean chi-square, row-major
    double chi2;
    int32_t pixels;
    std::vector<double> expected;  // NaN entries: no covariance
};

void PrintTo(const covariance_case& c, std::ostream* os) { *os << c.what; }

const double nan = std::nan("");

// 2 (k H)^-1 k chi2 / (k - n) = 2 chi2 / (k - n) H^-1:
// - diag(2, 8), k 12, chi2 1.2: 2.4 / 10 = 0.24 times diag(1/2, 1/8);
// - [[2, 1], [1, 2]], k 6, chi2 2: 4 / 4 = 1 times [[2, -1], [-1, 2]] / 3;
// - entries many orders apart, as the Porod Hessian's are: diag(1e-12, 1e6) with an
//   off-diagonal of correlation 0.5, k 102, chi2 1: 2 / 100 times the inverse, whose
//   diagonal is (1 / (1 - 0.25)) / diag and off-diagonal -0.5 / 0.75 / sqrt(1e-12 1e6).
const covariance_case covarianceCases[] = {
    {"diagonal", {2, 0, 0, 8}, 1.2, 12, {0.12, 0, 0, 0.03}},
    {"correlated", {2, 1, 1, 2}, 2.0, 6, {2.0 / 3, -1.0 / 3, -1.0 / 3, 2.0 / 3}},
    {"scales far apart",
     {1e-12, 0.5e-3, 0.5e-3, 1e6},
     1.0,
     102,
     {0.02 / 0.75 * 1e12, -0.02 * 0.5 / 0.75 * 1e3, -0.02 * 0.5 / 0.75 * 1e3, 0.02 / 0.75 * 1e-6}},
    {"no more pixels than parameters", {2, 0, 0, 8}, 1.0, 2, {nan, nan, nan, nan}},
    {"singular", {1, 1, 1, 1}, 1.0, 10, {nan, nan, nan, nan}},
    {"negative diagonal", {-1, 0, 0, 1}, 1.0, 10, {nan, nan, nan, nan}},
};

class CovarianceFromHessian : public ::testing::TestWithParam<covariance_case> {};

}  // namespace

TEST_P(CovarianceFromHessian, MatchesTheHandWorkedMatrix)
{
    const covariance_case& c = GetParam();
    const std::vector<double> covariance = covarianceFromHessian(c.hessian, 2, c.chi2, c.pixels);
    ASSERT_EQ(covariance.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        if (std::isnan(c.expected[i]))
            EXPECT_TRUE(std::isnan(covariance[i])) << i;
        else
            EXPECT_NEAR(covariance[i], c.expected[i], 1e-12 * std::fabs(c.expected[i]) + 1e-300) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Matrices, CovarianceFromHessian, ::testing::ValuesIn(covarianceCases));

// 30 noise realisations of each of two stretched patterns, one turned and with a
// background. (Near isotropy 1 the bound makes the spread of I0, p and bg smaller than
// the linearised errors, by about 0.6: those stay on the safe side.) The standard deviation of 30 values is itself uncertain by about
// 1 / sqrt(2 * 29) = 13 %, so agreement is asked within 35 % (2.7 of those); the
// uncertainties of the results table (sqrt(|chi2 - 1| / H(k, k))) miss by factors of 2 to 5
// here, and a covariance that left out the factor 2 or the reduced chi-square would too.
TEST(FitStandardErrors, MatchTheSpreadOverNoiseRealisations)
{
    const porod model(64.0);
    const std::vector<std::vector<double>> patterns = {
        {2e6, 3.8, 0.0, 1.4, 1.4, 31.4, 32.6},
        {1e6, 3.3, 20.0, 0.6, 1.8, 32.3, 31.2},
    };
    const int realisations = 30;
    for (const std::vector<double>& truth : patterns) {
        std::vector<double> sum(7, 0.0), sumSquares(7, 0.0);
        std::vector<std::vector<double>> stdErrors(7);
        for (int i = 0; i < realisations; ++i) {
            detector_frame frame(64, 1.0);
            model.simulate(truth, frame, 0.05, 2000 + i);
            frame.loaded = true;
            processing_result r;
            capturedStdout([&] { r = processFrame(model, frame); });
            ASSERT_EQ(r.status, "ok");
            ASSERT_EQ(r.fitStdErrors.size(), 7u);
            for (size_t k = 0; k < 7; ++k) {
                sum[k] += r.fit[k];
                sumSquares[k] += r.fit[k] * r.fit[k];
                stdErrors[k].push_back(r.fitStdErrors[k]);
            }
        }
        for (size_t k = 0; k < 7; ++k) {
            const double mean = sum[k] / realisations;
            const double spread = std::sqrt((sumSquares[k] - realisations * mean * mean) / (realisations - 1));
            std::vector<double>& e = stdErrors[k];
            std::nth_element(e.begin(), e.begin() + e.size() / 2, e.end());
            const double ratio = spread / e[e.size() / 2];
            EXPECT_GT(ratio, 1 / 1.35) << model.parameterNames[k];
            EXPECT_LT(ratio, 1.35) << model.parameterNames[k];
        }
    }
}
