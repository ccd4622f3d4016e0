/*
 * Checks the Porod model from its formula to its printed output: values against hand calculations,
 * the gradient against differences of those same values, then range warnings, result texts and the
 * exit on a wrong parameter count. Parameter vectors hold I0, p, bg, theta in radians, isotropy,
 * x0 and y0, in that order. Each test builds its own model with 64, which comes back as the upper
 * limit of the centre in the warnings. These go to standard output, so the tests that compare them
 * capture it.
 */
#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include "common/test_support.h"
#include "fit/porod.h"

namespace {
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
}

// The expected numbers follow I0 * m^(-p/2) + bg with m = u^2 + (isotropy * v)^2, where u and v
// are the offsets from the centre turned by theta.
struct value_case {
    std::vector<double> P;
    double x, y;
    double expected;
};

TEST(Porod, IntensityMatchesHandValues)
{
    const porod model(64.0);
    const std::vector<value_case> cases = {
        // u = 3, v = 4, m = 4*16 + 9
        {{1000, 2, 5, 0, 2, 0, 0}, 3, 4, 1000.0 / 73 + 5},
        // turned by 90 degrees: u = 4, v = -3, m = 4*9 + 16
        {{1000, 2, 5, M_PI / 2, 2, 0, 0}, 3, 4, 1000.0 / 52 + 5},
        // isotropic, off-origin centre: m = 25, m^(-3/2) = 1/125
        {{500, 3, -1, 1.1, 1, 10, 20}, 13, 24, 500.0 / 125 - 1},
        // p = 0: I0 + bg everywhere off the centre
        {{7, 0, 2, 0.4, 1.7, 1, 1}, 5, 9, 9},
        {{7, 0, 2, 0.4, 1.7, 1, 1}, 40, 3, 9},
    };
    // The tolerance is purely relative, so a case with an expected value of 0 would demand an
    // exact match.
    for (const value_case& c : cases)
        EXPECT_NEAR(model.mValue(c.x, c.y, c.P), c.expected, 1e-12 * std::fabs(c.expected))
            << "theta " << c.P[3] << " at " << c.x << "," << c.y;
}

// Ties mGradient to mValue, so changing the formula in only one of them fails here. No point
// coincides with a centre, where m is 0 and ln m is not finite. The sets also stay inside their
// intervals after a step: isotropy 1.05 drops by only about 1e-6.
TEST(Porod, GradientMatchesCentralDifferences)
{
    const porod model(64.0);
    const std::vector<std::vector<double>> parameterSets = {
        {1e5, 2.5, 3, 0.7, 1.4, 30.2, 31.7},
        {2e6, 4, -10, 2.8, 3.0, 10, 60},
        {50, 1, 0, 0.1, 1.05, 32, 32},
        {1e6, 3, 20, 1.6, 1.5, 30.5, 33.2},
    };
    const std::vector<std::pair<double, double>> points = {{40, 25}, {12, 50}, {33, 31}, {0, 0}};
    for (const auto& P : parameterSets)
        for (auto [x, y] : points) {
            const std::vector<double> g = model.mGradient(x, y, P);
            ASSERT_EQ(g.size(), 7u);
            const double f = model.mValue(x, y, P);
            for (size_t i = 0; i < 7; ++i) {
                // The step grows with the parameter but has a floor: I0 = 1e5 gets h = 0.1, bg = 0
                // gets h = 1e-6. The rounding part of the tolerance follows it, 1e-8 * |f| in the
                // first case and 1e-3 * |f| in the second.
                const double h = 1e-6 * std::max(1.0, std::fabs(P[i]));
                std::vector<double> plus = P, minus = P;
                plus[i] += h;
                minus[i] -= h;
                const double numeric = (model.mValue(x, y, plus) - model.mValue(x, y, minus)) / (2 * h);
                // Truncation is relative to the slope, rounding relative to the value over the step.
                const double tolerance = 1e-6 * std::fabs(numeric) + 1e-9 * std::fabs(f) / h;
                EXPECT_NEAR(g[i], numeric, tolerance) << "parameter " << i << " of set with I0 " << P[0]
                                                      << " at " << x << "," << y;
            }
        }
}

TEST(Porod, GradientEdgeCases)
{
    const porod model(64.0);
    // Isotropic: no dependence on the angle at all.
    const std::vector<double> iso = {1e4, 2.5, 1, 0.9, 1.0, 20, 20};
    // The first element spells out the pair type because bare braces alone would give the loop
    // nothing to deduce it from.
    for (auto [x, y] : {std::pair<double, double>{25, 31}, {3, 4}, {20, 40}})
        EXPECT_EQ(model.mGradient(x, y, iso)[3], 0.0);

    // p = 0: d/dp = -0.5 ln m I0, the shape derivatives vanish.
    const std::vector<double> flat = {8, 0, 2, 0.0, 2.0, 0, 0};
    const std::vector<double> g = model.mGradient(3, 4, flat);  // m = 73
    EXPECT_DOUBLE_EQ(g[0], 1.0);
    EXPECT_DOUBLE_EQ(g[1], -0.5 * std::log(73.0) * 8);
    EXPECT_EQ(g[2], 1.0);
    // Theta, isotropy and the centre act only through m, so their derivatives carry the factor p
    // and drop out at p = 0.
    for (size_t i = 3; i < 7; ++i)
        EXPECT_EQ(g[i], 0.0) << i;
}

TEST(Porod, OutsideTheRecommendedIntervalWarnsAndGoesOn)
{
    const porod model(64.0);
    const std::vector<double> steep = {1000, 12, 5, 0, 1, 0, 0};
    double value = 0;
    std::string out = capturedStdout([&] { value = model.mValue(3, 4, steep); });
    EXPECT_EQ(out, "Parameters outside recommanded interval : 12 0 10\n");
    // The exponent 12 is used as given: clamping it to the limit 10 would give 25^(-5) instead of
    // 25^(-6).
    EXPECT_DOUBLE_EQ(value, 1000 * std::pow(25.0, -6) + 5);

    // One line per offending parameter, in parameter order; NaN never warns.
    const std::vector<double> several = {NaN, 2, 5, 4, 0.5, 65, 30};
    out = capturedStdout([&] { model.mGradient(3, 4, several); });
    EXPECT_EQ(out,
              "Parameters outside recommanded interval : 4 0 3.14159\n"
              "Parameters outside recommanded interval : 0.5 1 inf\n"
              "Parameters outside recommanded interval : 65 0 64\n");

    out = capturedStdout([&] { model.mValue(3, 4, {1000, 2, -1e6, M_PI, 1, 64, 0}); });
    EXPECT_EQ(out, "");  // the ends of the intervals are inside
}

struct results_case {
    std::vector<double> values;
    std::vector<double> errors;
    double chi2;
    std::string valuesText;
    std::string errorsText;
    std::string resultLine;  // empty: not checked beyond its field count
};

// GoogleTest finds this overload by argument type and shows the text in failure messages, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const results_case& c, std::ostream* os) { *os << c.valuesText; }

class PorodResults : public ::testing::TestWithParam<results_case> {};

TEST_P(PorodResults, FormatsThreeTexts)
{
    const results_case& c = GetParam();
    const porod model(64.0);
    // The old contents must be replaced, so an implementation that appends to its output arguments
    // fails the comparisons.
    std::string values = "old", errors = "old", line = "old";
    const std::string out = capturedStdout([&] { model.printResults(c.values, c.errors, c.chi2, values, errors, line); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(values, c.valuesText);
    EXPECT_EQ(errors, c.errorsText);
    if (!c.resultLine.empty())
        EXPECT_EQ(line, c.resultLine);

    std::istringstream fields(line);
    std::vector<std::string> items;
    for (std::string item; fields >> item;)
        items.push_back(item);
    // Sixteen fields are the model name, chi2 and seven pairs of value and error. Stopping here
    // also keeps items[0] and line.back() from being read on an empty line.
    ASSERT_EQ(items.size(), 16u) << line;
    EXPECT_EQ(items[0], "Porod");
    // Reading with >> swallows repeated blanks, so the single-space separation needs its own
    // check.
    EXPECT_EQ(line.back() != ' ' && line.find("  ") == std::string::npos, true) << line;
}

// Angles are printed in degrees, with 180 subtracted above 90: 2 rad is 114.6 and becomes -65.4.
// Isotropy is printed as its inverse, its error divided by the square: 1.25 with error 0.5 gives
// 0.8 and 0.5 / 1.5625 = 0.32.
INSTANTIATE_TEST_SUITE_P(
    Cases, PorodResults,
    ::testing::Values(
        // theta = pi/2 is 90; 1/iso and siso/iso^2; exponent notation
        results_case{{1.5e5, 3.14159, -2.5, M_PI / 2, 2.0, 30.26, 33.2},
                     {1234.5, 0.0123, 0.5, 0.01, 0.2, 0.05, 1e-5},
                     1.23456,
                     "1.5e+05, 3.14, -2.5, 90, 0.5, 30.3, 33.2",
                     "1.23e+03, 0.0123, 0.5, 0.573, 0.05, 0.05, 1e-05",
                     "Porod 1.23 1.5e+05 1.23e+03 3.14 0.0123 -2.5 0.5 90 0.573 0.5 0.05 30.3 0.05 33.2 1e-05"},
        // just above pi/2 turns into just above -90
        results_case{{123.4, 0, 0, M_PI / 2 + 0.01, 4, 0, 64},
                     {0, 0, 0, 0, 0.4, 0, 0},
                     1e-7,
                     "123, 0, 0, -89.4, 0.25, 0, 64",
                     "0, 0, 0, 0, 0.025, 0, 0",
                     "Porod 1e-07 123 0 0 0 0 0 -89.4 0 0.25 0.025 0 0 64 0"},
        // pi is 0; trailing zeros dropped; 0.99951 rounds to 1
        results_case{{2.0, 10, 1e-5, M_PI, 1, 0.001, 0.0001},
                     {1e3, 0.12345, 2e-5, 0.1, 0.3, 12345, 0.99951},
                     100,
                     "2, 10, 1e-05, 0, 1, 0.001, 0.0001",
                     "1e+03, 0.123, 2e-05, 5.73, 0.3, 1.23e+04, 1",
                     ""},
        // an angle below pi/2 is kept, one above is turned
        results_case{{5e-5, 4, -1e4, 2, 1.25, 12.3456, 50.56},
                     {1e-6, 0.004, 99.96, 0.001, 0.5, 0.0123456, 100},
                     2.5,
                     "5e-05, 4, -1e+04, -65.4, 0.8, 12.3, 50.6",
                     "1e-06, 0.004, 100, 0.0573, 0.32, 0.0123, 100",
                     ""},
        // NaN and infinity as the C library writes them
        results_case{{NaN, 3, inf, 1.0, inf, 10, 10},
                     {inf, NaN, -inf, 0.02, 2, 0.5, 0.5},
                     NaN,
                     "nan, 3, inf, 57.3, 0, 10, 10",
                     "inf, nan, -inf, 1.15, 0, 0.5, 0.5",
                     "Porod nan nan inf 3 nan inf -inf 57.3 1.15 0 0 10 0.5 10 0.5"}));

TEST(Porod, ResultsWarnAboutValuesOutsideTheirInterval)
{
    const porod model(64.0);
    std::string values, errors, line;
    const std::string out = capturedStdout([&] {
        model.printResults({1e5, 3, 0, 4, 1.5, 10, 70}, {1, 1, 1, 1, 1, 1, 1}, 1, values, errors, line);
    });
    // The warning quotes the angle in radians as passed in, while the text below has it converted:
    // 4 rad is 229.2, less 180 is 49.2. The centre 70 is printed unclamped.
    EXPECT_EQ(out,
              "Parameters outside recommanded interval : 4 0 3.14159\n"
              "Parameters outside recommanded interval : 70 0 64\n");
    EXPECT_EQ(values, "1e+05, 3, 0, 49.2, 0.667, 10, 70");
}

using PorodDeathTest = ::testing::Test;

// GoogleTest runs suites whose names end in DeathTest before the others, which is what the alias
// provides.
TEST_F(PorodDeathTest, WrongLengthsEndTheProcess)
{
    const porod model(64.0);
    const std::vector<double> seven = {1e5, 3, 0, 0.5, 1.5, 10, 10};
    const std::vector<double> six = {1e5, 3, 0, 0.5, 1.5, 10};
    std::string a, b, c;
    // Values and errors are each given the wrong length once, so checking just one of the two
    // vectors is not enough.
    EXPECT_EXIT_WITH_MESSAGE(model.printResults(seven, six, 1.0, a, b, c),
                             "porod::printResults : Wrong number of parameters for Porod");
    EXPECT_EXIT_WITH_MESSAGE(model.printResults(six, seven, 1.0, a, b, c),
                             "porod::printResults : Wrong number of parameters for Porod");
    // The anchor requires the message to start with these words, without the function name that
    // printResults puts in front.
    EXPECT_EXIT_WITH_MESSAGE(model.mValue(1, 2, six), "^Wrong number of parameters for Porod");
    EXPECT_EXIT_WITH_MESSAGE(model.mGradient(1, 2, six), "^Wrong number of parameters for Porod");
}
