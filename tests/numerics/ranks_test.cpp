// Partial selection must give the values a full sort gives at the same ranks.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "common/test_support.h"
#include "numerics/sorting.h"

namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expectAsSorted(const std::vector<double>& values, const std::vector<size_t>& ranks)
{
    const std::vector<int32_t> order = sortIndices(values);
    const std::vector<double> selected = valuesAtRanks(values, ranks);
    ASSERT_EQ(selected.size(), ranks.size());
    for (size_t i = 0; i < ranks.size(); ++i) {
        const double sorted = values[static_cast<size_t>(order[ranks[i]])];
        EXPECT_TRUE(sameBits(selected[i], sorted)) << "rank " << ranks[i] << ": " << selected[i] << " instead of "
                                                   << sorted;
    }
}

}  // namespace

TEST(ValuesAtRanks, SmallCases)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    expectAsSorted({5.0}, {0, 0});
    expectAsSorted({3.0, 1.0, 2.0}, {0, 1, 2});
    expectAsSorted({3.0, 1.0, 2.0}, {2, 0});
    expectAsSorted({2.0, 2.0, 2.0, 2.0}, {1, 3});
    expectAsSorted({nan, 1.0, -nan, 0.0, -inf, inf}, {0, 3, 4, 5});
    expectAsSorted({-0.0, 0.0, -0.0, 0.0}, {0, 1, 2, 3});
    EXPECT_TRUE(valuesAtRanks({}, {}).empty());
}

// Quartiles and percentiles as the ellipse estimate asks for them, on data with ties and NaN.
TEST(ValuesAtRanks, RandomDataWithTiesAndNaN)
{
    std::mt19937_64 random(99);
    for (int trial = 0; trial < 300; ++trial) {
        const size_t n = 1 + random() % 500;
        std::vector<double> values(n);
        for (double& v : values) {
            const int kind = static_cast<int>(random() % 10);
            v = kind == 0 ? std::nan("") : kind < 4 ? static_cast<double>(random() % 5) : std::ldexp(random() >> 11, -40);
            if (random() % 2)
                v = -v;
        }
        expectAsSorted(values, {n / 4, (3 * n) / 4});
        expectAsSorted(values, {(4 * n) / 10, (7 * n) / 10});
        expectAsSorted(values, {n - 1, 0, n / 2});
    }
}

// Frames' worth of values: integer counts with many ties, and numbers over many
// magnitudes and both signs, so that selection takes several passes to narrow them down.
TEST(ValuesAtRanks, LargeSetsOfCountsAndMagnitudes)
{
    std::mt19937_64 random(7);
    for (size_t n : {4096, 16384, 65537}) {
        std::vector<double> counts(n), spread(n);
        for (size_t i = 0; i < n; ++i) {
            counts[i] = static_cast<double>(random() % 200);
            spread[i] = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 120) - 90) *
                        (random() % 3 ? 1.0 : -1.0);
        }
        for (const std::vector<double>* values : {&counts, &spread}) {
            expectAsSorted(*values, {(4 * n) / 10, (7 * n) / 10});
            expectAsSorted(*values, {0, n / 4, n / 2, (3 * n) / 4, n - 1});
        }
    }
}

// Data on which a pass around a pivot from a sample of the values splits off nothing (most
// values the smallest) or leaves every rank on one side, and data already in order.
TEST(ValuesAtRanks, SkewedAndOrderedData)
{
    struct Case {
        const char* name;
        std::function<double(size_t, size_t)> value;  // of index i among n
    };
    const std::vector<Case> cases = {
        {"mostly the smallest", [](size_t i, size_t) { return i % 23 == 4 ? 1.0 + static_cast<double>(i) : -1.0; }},
        {"mostly the largest", [](size_t i, size_t) { return i % 23 == 4 ? -1.0 - static_cast<double>(i) : 1.0; }},
        {"ascending", [](size_t i, size_t) { return 0.5 * static_cast<double>(i); }},
        {"descending", [](size_t i, size_t n) { return static_cast<double>(n - i); }},
        {"two values", [](size_t i, size_t) { return i % 3 ? 7.0 : 2.0; }},
        {"signed zeros among NaN", [](size_t i, size_t) { return i % 5 == 0 ? std::nan("") : i % 2 ? -0.0 : 0.0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t n : {72, 73, 200, 1001}) {
            std::vector<double> values(n);
            for (size_t i = 0; i < n; ++i)
                values[i] = c.value(i, n);
            for (const std::vector<size_t>& ranks :
                 std::vector<std::vector<size_t>>{{n / 4, (3 * n) / 4}, {0, 1}, {n - 2, n - 1}, {n / 10, n / 9},
                                                  {n - 1, n / 2, n / 2, 0}, {n / 3, n - 1, 1, (2 * n) / 3}})
                expectAsSorted(values, ranks);
        }
    }
}
