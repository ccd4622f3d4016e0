#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/test_support.h"
#include "numerics/even_spacing.h"

namespace {
const double nan = std::numeric_limits<double>::quiet_NaN();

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
}
