#include "support/colour_limits.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double infinite = std::numeric_limits<double>::infinity();

std::vector<double> oneToSixteen()
{
    std::vector<double> values;
    for (int k = 1; k <= 16; ++k)
        values.push_back(k);
    return values;
}

colour_limit limitOf(const std::string& text)
{
    colour_limit limit;
    std::string problem;
    EXPECT_TRUE(parseColourLimit(text, limit, problem)) << text;
    return limit;
}

}  // namespace

TEST(ParseColourLimit, EmptyCountsAndPercentilesAreRead)
{
    struct Case {
        const char* text;
        colour_limit::kind_t kind;
        double value;
    };
    for (const Case& c : std::vector<Case>{{"", colour_limit::extreme, 0},
                                           {"  \t", colour_limit::extreme, 0},
                                           {"350", colour_limit::count, 350},
                                           {" 1e3 ", colour_limit::count, 1000},
                                           {"-2.5", colour_limit::count, -2.5},
                                           {"1%", colour_limit::percentile, 1},
                                           {"99.5 %", colour_limit::percentile, 99.5},
                                           {" 0% ", colour_limit::percentile, 0},
                                           {"100%", colour_limit::percentile, 100}}) {
        SCOPED_TRACE(c.text);
        colour_limit limit;
        limit.kind = colour_limit::count;
        limit.value = -7;
        std::string problem;
        ASSERT_TRUE(parseColourLimit(c.text, limit, problem));
        EXPECT_EQ(limit.kind, c.kind);
        EXPECT_DOUBLE_EQ(limit.value, c.value);
        EXPECT_TRUE(problem.empty());
    }
}

TEST(ParseColourLimit, OtherTextIsRefusedWithAReasonAndLeavesTheLimit)
{
    for (const char* text : {"abc", "%", "1%%", "%5", "101%", "-1%", "1,5", "12 34", "5x", "inf", "nan", "1e999",
                             "0x10", "'1%'"}) {
        SCOPED_TRACE(text);
        colour_limit limit;
        limit.kind = colour_limit::percentile;
        limit.value = 42;
        std::string problem;
        EXPECT_FALSE(parseColourLimit(text, limit, problem));
        EXPECT_FALSE(problem.empty());
        EXPECT_EQ(limit.kind, colour_limit::percentile);
        EXPECT_EQ(limit.value, 42);
    }
}

// A decimal comma locale must not turn "99.5%" into a bad limit.
TEST(ParseColourLimit, ReadsTheDecimalPointUnderAnyLocale)
{
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma installed";
    colour_limit limit;
    std::string problem;
    const bool read = parseColourLimit("99.5%", limit, problem);
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_TRUE(read);
    EXPECT_DOUBLE_EQ(limit.value, 99.5);
}

TEST(PositivePercentile, InterpolatesBetweenRanksOfThePositiveFiniteValues)
{
    // Kept: 1, 2, 3, 4; rank = 3 * p / 100.
    const std::vector<double> values = {4, notANumber, 1, -2, 3, 0, infinite, 2};
    struct Case {
        double percent, expected;
    };
    for (const Case& c : std::vector<Case>{{0, 1}, {100, 4}, {50, 2.5}, {25, 1.75}, {1, 1.03}, {99.5, 3.985}}) {
        SCOPED_TRACE(c.percent);
        EXPECT_NEAR(positivePercentile(values, c.percent), c.expected, 1e-12);
    }
    EXPECT_EQ(positivePercentile({7}, 37), 7);
    EXPECT_TRUE(std::isnan(positivePercentile({}, 50)));
    EXPECT_TRUE(std::isnan(positivePercentile({0, -1, notANumber, infinite}, 50)));
}

TEST(ResolveColourRange, LimitsOnTheCountsOneToSixteen)
{
    struct Case {
        const char* title;
        const char* low;
        const char* high;
        bool logarithmic;
        double lower, upper;
        bool lowDropped, highDropped;
    };
    // Percentiles: rank 15 * p / 100 of 1..16, so 1 % -> 1.15, 99.5 % -> 15.925, 25 % -> 4.75.
    const std::vector<Case> cases = {
        {"extremes", "", "", true, 1, 16, false, false},
        {"percentiles", "1%", "99.5%", true, 1.15, 15.925, false, false},
        {"counts", "3", "12", true, 3, 12, false, false},
        {"one percentile", "25%", "", true, 4.75, 16, false, false},
        {"counts beyond the frame", "0.5", "100", true, 0.5, 100, false, false},
        {"zero on the log scale", "0", "", true, 1, 16, true, false},
        {"zero on the linear scale", "0", "", false, 0, 16, false, false},
        {"negative top on the log scale", "", "-3", true, 1, 16, false, true},
        {"low above the highest count", "20", "", true, 1, 16, true, false},
        {"top below the lowest count", "", "0.5", false, 1, 16, false, true},
        {"crossed limits", "12", "3", true, 1, 16, true, true},
        {"equal limits", "50%", "8.5", true, 1, 16, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const colour_range range = resolveColourRange(oneToSixteen(), limitOf(c.low), limitOf(c.high), c.logarithmic);
        EXPECT_NEAR(range.lower, c.lower, 1e-12);
        EXPECT_NEAR(range.upper, c.upper, 1e-12);
        EXPECT_EQ(!range.lowerProblem.empty(), c.lowDropped) << range.lowerProblem;
        EXPECT_EQ(!range.upperProblem.empty(), c.highDropped) << range.upperProblem;
    }
}

TEST(ResolveColourRange, OnlyTheDrawnCountsCountAndNoneGivesNaN)
{
    // Zero, negative and non-finite counts are not drawn and set no extreme.
    const std::vector<double> values = {0, -5, notANumber, infinite, 2, 8};
    colour_range range = resolveColourRange(values, colour_limit(), colour_limit(), false);
    EXPECT_EQ(range.lower, 2);
    EXPECT_EQ(range.upper, 8);
    range = resolveColourRange(values, limitOf("50%"), limitOf("100%"), true);
    EXPECT_EQ(range.lower, 5);
    EXPECT_EQ(range.upper, 8);

    // One value everywhere: no range to spread the colours over, and no limit to blame.
    range = resolveColourRange({5, 5, 5}, colour_limit(), colour_limit(), true);
    EXPECT_EQ(range.lower, 5);
    EXPECT_EQ(range.upper, 5);
    EXPECT_TRUE(range.lowerProblem.empty());
    EXPECT_TRUE(range.upperProblem.empty());

    range = resolveColourRange({0, -1, notANumber}, limitOf("3"), limitOf("99%"), true);
    EXPECT_TRUE(std::isnan(range.lower));
    EXPECT_TRUE(std::isnan(range.upper));
}
