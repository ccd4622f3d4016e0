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
    EXPECT_NEAR(r[2], std::sqrt(0.03 * (4 / (2.0 / 3) + 1)), 1e-12);
    EXPECT_NEAR(r[3], std::sqrt(0.09 / 3 / (2.0 / 3)), 1e-12);
}

TEST(LinearRegression, PointsOutsideStrictBoundsOrMaskedOrInfiniteAreIgnored)
{
    // Only (1,2) and (2,5) remain in each case: slope 3, intercept -1, smax 0.2.
    const double expectedSlopeError = std::sqrt(0.04 / 2 / 0.25);
    const double expectedInterceptError = std::sqrt(0.04 / 2 * (2.25 / 0.25 + 1));
    struct Case {
        const char* name;
        std::vector<double> x, y, s;
        double xmin, xmax;
    };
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
    EXPECT_EXIT_WITH_MESSAGE(linearRegression({1, 2, 3}, {1, 2}, {1, 2}, 0, 10), message);
}

TEST(VarianceCovariance, PopulationMomentsSkippingNanPairs)
{
    const std::vector<double> expected = {1, 0, 0, 1, 1};
    EXPECT_EQ(varianceCovariance({0, 2}, {1, 1}), expected);
    EXPECT_EQ(varianceCovariance({0, 2, nan}, {1, 1, 5}), expected);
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
    for (const auto& m : {varianceCovariance({}, {}), varianceCovariance({nan, 1}, {1, nan})}) {
        ASSERT_EQ(m.size(), 5u);
        for (double v : m)
            EXPECT_TRUE(std::isnan(v));
    }
}

TEST(VarianceCovarianceDeathTest, DifferentLengthsNameBothSizes)
{
    EXPECT_EXIT_WITH_MESSAGE(varianceCovariance(std::vector<double>(12, 1.0), std::vector<double>(13, 1.0)),
                             "varianceCovariance : X\\(12\\) and Y\\(13\\) must be of same sizes;");
}

TEST(MapInterval, EvenlySpacedFromTheSmallerEnd)
{
    EXPECT_EQ(mapInterval(5, 1, 5), (std::vector<double>{1, 2, 3, 4, 5}));
    EXPECT_EQ(mapInterval(1, 5, 2), (std::vector<double>{1, 5}));
    // Multiplying before dividing: 7 * 1 / 9 rounds to ...778, 7 * (1 / 9) to ...777.
    const std::vector<double> v = mapInterval(1, 0, 10);
    ASSERT_EQ(v.size(), 10u);
    EXPECT_EQ(v[0], 0.0);
    EXPECT_EQ(v[7], 0.7777777777777778);
    EXPECT_EQ(v[9], 1.0);
    // A NaN end is never equal to the other; its values are NaN.
    for (double x : mapInterval(nan, 1, 3))
        EXPECT_TRUE(std::isnan(x));
}

TEST(MapIntervalDeathTest, NullIntervalAndTooFewValues)
{
    EXPECT_EXIT_WITH_MESSAGE(mapInterval(3, 3, 10), "Cannot map null interval;");
    EXPECT_EXIT_WITH_MESSAGE(mapInterval(1, 2, 1), "Cannot map interval with less than 2 values;");
    // The null test comes first.
    EXPECT_EXIT_WITH_MESSAGE(mapInterval(3, 3, 0), "Cannot map null interval;");
}

TEST(SortIndices, AscendingPermutation)
{
    EXPECT_EQ(sortIndices({3.0, 1.0, 2.0}), (std::vector<int32_t>{1, 2, 0}));
    EXPECT_TRUE(sortIndices({}).empty());
    EXPECT_EQ(sortIndices({-inf, inf, 0.0}), (std::vector<int32_t>{0, 2, 1}));
}

TEST(SortIndices, NanValuesGoLastAndNumbersStayOrdered)
{
    // Many NaN values mixed in: with an invalid ordering the standard sort may read
    // outside the range or leave numbers unordered.
    std::vector<double> values;
    for (int i = 0; i < 200; ++i)
        values.push_back(i % 3 == 0 ? nan : static_cast<double>((i * 37) % 101));
    const std::vector<int32_t> order = sortIndices(values);
    ASSERT_EQ(order.size(), values.size());

    std::vector<bool> seen(values.size(), false);
    for (int32_t i : order) {
        ASSERT_GE(i, 0);
        ASSERT_LT(i, static_cast<int32_t>(values.size()));
        EXPECT_FALSE(seen[static_cast<size_t>(i)]);
        seen[static_cast<size_t>(i)] = true;
    }
    const size_t numbers = 133;  // 200 minus the 67 multiples of 3 below 200
    for (size_t k = 0; k < order.size(); ++k) {
        const double v = values[static_cast<size_t>(order[k])];
        EXPECT_EQ(std::isnan(v), k >= numbers) << "rank " << k;
        if (k > 0 && k < numbers)
            EXPECT_LE(values[static_cast<size_t>(order[k - 1])], v) << "rank " << k;
    }
    EXPECT_EQ(sortIndices({nan, 2.0, nan, 1.0}), (std::vector<int32_t>{3, 1, 0, 2}));
}

// The order a comparison sort gives when the index breaks ties (-0 and +0 tie), on sets
// large enough for every digit of the keys to matter: ties, both signs, both zeros,
// infinities, NaN values and numbers over many magnitudes.
TEST(SortIndices, SameOrderAsAComparisonSortWithTiesByIndex)
{
    const auto reference = [](const std::vector<double>& values) {
        std::vector<int32_t> order(values.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](int32_t i, int32_t j) {
            const double a = values[size_t(i)], b = values[size_t(j)];
            if (std::isnan(a) != std::isnan(b))
                return std::isnan(b);
            if (!std::isnan(a) && a != b)
                return a < b;
            return i < j;
        });
        return order;
    };
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-300, 300), few(0, 9), kind(0, 19);
    struct value_set {
        const char* name;
        std::function<double()> next;
    };
    const value_set sets[] = {
        {"radii of a frame", [&] { return 1500.0 * (uniform(random) + 1.0); }},
        {"few distinct values", [&] { return double(few(random)) - 4.0; }},
        {"specials among wide magnitudes", [&] {
             switch (kind(random)) {
             case 0: return nan;
             case 1: return -nan;
             case 2: return inf;
             case 3: return -inf;
             case 4: return 0.0;
             case 5: return -0.0;
             case 6: return std::numeric_limits<double>::denorm_min() * few(random);
             default: return std::ldexp(uniform(random), exponent(random));
             }
         }},
    };
    for (const value_set& set : sets)
        for (size_t n : {size_t(1), size_t(2), size_t(1000), size_t(200000)}) {
            std::vector<double> values(n);
            for (double& v : values)
                v = set.next();
            EXPECT_EQ(sortIndices(values), reference(values)) << set.name << ", " << n << " values";
        }
}
}
