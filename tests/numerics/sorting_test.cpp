/*
 * Checks that sortIndices returns the indices that put values in ascending order, with NaN last
 * and equal values in index order. Hand-made cases fix the basic rules, and larger random sets are
 * compared with a plain std::sort written in the test.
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
#include "numerics/sorting.h"

namespace {
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();


TEST(SortIndices, AscendingPermutation)
{
    // The result lists positions, not ranks: the smallest value, 1.0, stands at index 1, so 1
    // comes first.
    EXPECT_EQ(sortIndices({3.0, 1.0, 2.0}), (std::vector<int32_t>{1, 2, 0}));
    EXPECT_TRUE(sortIndices({}).empty());
    EXPECT_EQ(sortIndices({-inf, inf, 0.0}), (std::vector<int32_t>{0, 2, 1}));
}

TEST(SortIndices, NanValuesGoLastAndNumbersStayOrdered)
{
    // Many NaN values mixed in: with an invalid ordering the standard sort may read
    // outside the range or leave numbers unordered.
    std::vector<double> values;
    // The products modulo 101 scatter the numbers and also repeat some: i = 2 and i = 103 both
    // give 74.
    for (int i = 0; i < 200; ++i)
        values.push_back(i % 3 == 0 ? nan : static_cast<double>((i * 37) % 101));
    const std::vector<int32_t> order = sortIndices(values);
    ASSERT_EQ(order.size(), values.size());

    // With the size right and each index in range, finding no index twice proves that the order is
    // a permutation.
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
    // NaN values keep their input order among themselves, index 0 before index 2.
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
            // When just one of the two is NaN, the number goes first. Two NaN values, or equal
            // numbers, fall through to the index, so no two elements tie and std::sort, though not
            // stable, has a single possible result.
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
             // Seven of the twenty kinds are special; case 6 gives zero or one of the smallest
             // subnormals. NaN comes with both signs, since a negative one must also go last and
             // not before -inf.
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
