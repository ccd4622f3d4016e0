/*
 * Checks invertMatrix on small square matrices held as flat vectors of n * n entries. Results are
 * compared with known inverses, and input without a usable inverse must give false and an output
 * filled with NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "numerics/matrix_inverse.h"

namespace {
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Inverses worked out by hand (adjugate over determinant); the first needs a row swap.
TEST(InvertMatrix, KnownInverses)
{
    struct known_case {
        const char* name;
        size_t n;
        std::vector<double> a, inverse;
    };
    // For {4, 7, 2, 6} the determinant is 4 * 6 - 7 * 2 = 10 and the adjugate {6, -7, -2, 4},
    // which gives {0.6, -0.7, -0.2, 0.4}.
    const known_case cases[] = {
        {"2 x 2 with a zero pivot", 2, {0, 2, 4, 0}, {0, 0.25, 0.5, 0}},
        {"2 x 2", 2, {4, 7, 2, 6}, {0.6, -0.7, -0.2, 0.4}},
        {"3 x 3", 3, {2, 0, 0, 0, 3, 4, 0, 5, 6}, {0.5, 0, 0, 0, -3, 2, 0, 2.5, -1.5}},
        {"1 x 1", 1, {-8}, {-0.125}},
    };
    for (const known_case& c : cases) {
        std::vector<double> inverse;
        ASSERT_TRUE(invertMatrix(c.a, c.n, inverse)) << c.name;
        ASSERT_EQ(inverse.size(), c.inverse.size()) << c.name;
        for (size_t k = 0; k < inverse.size(); ++k)
            EXPECT_NEAR(inverse[k], c.inverse[k], 1e-14) << c.name << ", entry " << k;
    }
}

TEST(InvertMatrix, SingularNonFiniteOrMisSizedGiveFalseAndNan)
{
    struct bad_case {
        const char* name;
        size_t n;
        std::vector<double> a;
    };
    const bad_case cases[] = {
        {"singular", 2, {1, 2, 2, 4}},
        {"zero", 2, {0, 0, 0, 0}},
        {"NaN entry", 2, {1, nan, 0, 1}},
        {"infinite entry", 2, {inf, 0, 0, 1}},
        {"too few entries", 2, {1, 0, 0}},
    };
    for (const bad_case& c : cases) {
        std::vector<double> inverse;
        EXPECT_FALSE(invertMatrix(c.a, c.n, inverse)) << c.name;
        // The output is sized from n and not from the input: three entries with n = 2 still give
        // four NaN values, so no stale numbers remain for a caller who ignores the result.
        ASSERT_EQ(inverse.size(), c.n * c.n) << c.name;
        for (double v : inverse)
            EXPECT_TRUE(std::isnan(v)) << c.name;
    }
}
}  // namespace
