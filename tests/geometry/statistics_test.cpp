/*
 * Checks linearRegression and varianceCovariance on inputs small enough to work out by hand. The
 * regression tests read a result of intercept, slope and their two uncertainties, the moment tests
 * one of var x, covariance, var y, mean x and mean y. Both functions drop unusable points and give
 * NaN when none remain, but they treat a NaN y differently: the regression counts it, the moments
 * skip its pair. Unequal lengths end the process with a message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "common/test_support.h"
#include "geometry/statistics.h"

namespace {
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

TEST(LinearRegression, ExactLineGivesInterceptSlopeAndSmaxScaledErrors)
{
    const std::vector<double> r = linearRegression({1, 2, 3}, {2, 4, 6}, {0.1, 0.2, 0.3}, 0, 10);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_NEAR(r[0], 0.0, 1e-12);
    EXPECT_NEAR(r[1], 2.0, 1e-12);
    // With smax = 0.3, n = 3, mean x = 2 and population variance 2/3, the intercept error is
    // sqrt(0.03 * 7) = 0.458 and the slope error below sqrt(0.045) = 0.212.
    EXPECT_NEAR(r[2], std::sqrt(0.03 * (4 / (2.0 / 3) + 1)), 1e-12);
    EXPECT_NEAR(r[3], std::sqrt(0.09 / 3 / (2.0 / 3)), 1e-12);
}

TEST(LinearRegression, PointsOutsideStrictBoundsOrMaskedOrInfiniteAreIgnored)
{
    // Only (1,2) and (2,5) remain in each case: slope 3, intercept -1, smax 0.2.
    const double expectedSlopeError = std::sqrt(0.04 / 2 / 0.25);
    // The kept x have mean 1.5 (squared 2.25) and variance 0.25, so this is sqrt(0.02 * 10) =
    // 0.447.
    const double expectedInterceptError = std::sqrt(0.04 / 2 * (2.25 / 0.25 + 1));
    struct Case {
        const char* name;
        std::vector<double> x, y, s;
        double xmin, xmax;
    };
    // Each dropped point also carries a larger or NaN error where possible, so letting it into
    // smax would change the uncertainties even if the line stayed right.
    const std::vector<Case> cases = {
        {"upper bound strict", {1, 2, 3}, {2, 5, 100}, {0.1, 0.2, 0.3}, 0, 3},
        {"lower bound strict", {0, 1, 2}, {100, 2, 5}, {0.3, 0.1, 0.2}, 0, 10},
        {"masked error", {1, 2, 3}, {2, 5, 100}, {0.1, 0.2, 1e10}, 0, 10},
        {"NaN error", {1, 2, 3}, {2, 5, 100}, {0.1, 0.2, nan}, 0, 10},
        {"NaN x", {1, 2, nan}, {2, 5, 100}, {0.1, 0.2, 0.3}, -inf, inf},
        {"infinite y", {1, 2, 3}, {2, 5, -inf}, {0.1, 0.2, 0.3}, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> r = linearRegression(c.x, c.y, c.s, c.xmin, c.xmax);
        EXPECT_NEAR(r[0], -1.0, 1e-12);
        EXPECT_NEAR(r[1], 3.0, 1e-12);
        EXPECT_NEAR(r[2], expectedInterceptError, 1e-12);
        EXPECT_NEAR(r[3], expectedSlopeError, 1e-12);
    }
}

TEST(LinearRegression, NanYIsUsedAndNoUsablePointGivesNan)
{
    // The NaN point counts (n = 3): the line is NaN, the uncertainties come from x and s alone.
    const std::vector<double> r = linearRegression({1, 2, 3}, {2, nan, 6}, {0.1, 0.2, 0.3}, 0, 10);
    EXPECT_TRUE(std::isnan(r[0]));
    EXPECT_TRUE(std::isnan(r[1]));
    EXPECT_NEAR(r[2], std::sqrt(0.03 * (4 / (2.0 / 3) + 1)), 1e-12);
    EXPECT_NEAR(r[3], std::sqrt(0.09 / 3 / (2.0 / 3)), 1e-12);
    for (double v : linearRegression({1, 2, 3}, {2, 4, 6}, {0.1, 0.2, 0.3}, 5, 10))
        EXPECT_TRUE(std::isnan(v));
    for (double v : linearRegression({}, {}, {}, 0, 10))
        EXPECT_TRUE(std::isnan(v));
}

TEST(LinearRegressionDeathTest, DifferentLengthsEndTheProcess)
{
    const char* message = "linearRegression : Both three vectors must have same dimensions!";
    EXPECT_EXIT_WITH_MESSAGE(linearRegression({1, 2, 3}, {1, 2, 3}, {1, 2}, 0, 10), message);
    // Here y and s agree with each other, so only a comparison with x catches the mismatch.
    EXPECT_EXIT_WITH_MESSAGE(linearRegression({1, 2, 3}, {1, 2}, {1, 2}, 0, 10), message);
}

TEST(VarianceCovariance, PopulationMomentsSkippingNanPairs)
{
    // x = 0, 2 has variance (1 + 1) / 2 = 1; dividing by n - 1 would give 2.
    const std::vector<double> expected = {1, 0, 0, 1, 1};
    EXPECT_EQ(varianceCovariance({0, 2}, {1, 1}), expected);
    EXPECT_EQ(varianceCovariance({0, 2, nan}, {1, 1, 5}), expected);
    // The whole pair goes: keeping the 7 would move mean x from 1 to 3.
    EXPECT_EQ(varianceCovariance({0, 2, 7}, {1, 1, nan}), expected);

    // x = 1..4, y = 2x + 1: var x 1.25, cov 2.5, var y 5, means 2.5 and 6.
    const std::vector<double> m = varianceCovariance({1, 2, 3, 4}, {3, 5, 7, 9});
    EXPECT_DOUBLE_EQ(m[0], 1.25);
    EXPECT_DOUBLE_EQ(m[1], 2.5);
    EXPECT_DOUBLE_EQ(m[2], 5.0);
    EXPECT_DOUBLE_EQ(m[3], 2.5);
    EXPECT_DOUBLE_EQ(m[4], 6.0);
}

TEST(VarianceCovariance, NoPairGivesFiveNan)
{
    // In the second call each vector holds a number, but no pair is complete.
    for (const auto& m : {varianceCovariance({}, {}), varianceCovariance({nan, 1}, {1, nan})}) {
        ASSERT_EQ(m.size(), 5u);
        for (double v : m)
            EXPECT_TRUE(std::isnan(v));
    }
}

TEST(VarianceCovarianceDeathTest, DifferentLengthsNameBothSizes)
{
    // The parentheses are escaped because the message is matched as a regular expression.
    EXPECT_EXIT_WITH_MESSAGE(varianceCovariance(std::vector<double>(12, 1.0), std::vector<double>(13, 1.0)),
                             "varianceCovariance : X\\(12\\) and Y\\(13\\) must be of same sizes;");
}
}
