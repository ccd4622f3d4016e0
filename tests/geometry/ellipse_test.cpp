#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/test_support.h"
#include "geometry/ellipse.h"

namespace {
void expectNear(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "index " << i;
}

TEST(CanonicalToGeneral, AxisAlignedEllipse)
{
    // b^2 (x - x0)^2 + a^2 (y - y0)^2 = a^2 b^2 with a = 2, b = 1.
    expectNear(canonicalToGeneral({0, 2, 1, 0, 0}), {1, 0, 4, 0, 0, -4}, 1e-15);
    // Shifted to (3, -1): (x - 3)^2 + 4 (y + 1)^2 - 4 = x^2 + 4y^2 - 6x + 8y + 9.
    expectNear(canonicalToGeneral({0, 2, 1, 3, -1}), {1, 0, 4, -6, 8, 9}, 1e-14);
}

TEST(GeneralToCanonical, SemiAxesOfTheFormNormalisedToOne)
{
    // x^2 + 4y^2 = 4 gives the semi-axes of x^2 + 4y^2 = 1.
    expectNear(generalToCanonical({1, 0, 4, 0, 0, -4}), {0, 1, 0.5, 0, 0}, 1e-15);
    // x^2 + 4y^2 - 6x + 8y + 9 = 0: centre (3, -1).
    expectNear(generalToCanonical({1, 0, 4, -6, 8, 9}), {0, 1, 0.5, 3, -1}, 1e-14);
    // A > C: the longer axis lies along y.
    expectNear(generalToCanonical({4, 0, 1, 0, 0, -4}), {M_PI / 2, 1, 0.5, 0, 0}, 1e-15);
}

TEST(GeneralToCanonical, CircleAndTinyBAreDecidedByComparingAAndC)
{
    expectNear(generalToCanonical({1, 0, 1, 0, 0, -1}), {M_PI / 4, 1, 1, 0, 0}, 1e-15);
    // |B| = 1e-15 counts as zero; with the arctangent it would be about pi/2 and 0.
    EXPECT_EQ(generalToCanonical({1, 1e-15, 1, 0, 0, -1})[0], M_PI / 4);
    EXPECT_EQ(generalToCanonical({1, 1e-15, 2, 0, 0, -1})[0], 0.0);
    EXPECT_EQ(generalToCanonical({2, -1e-15, 1, 0, 0, -1})[0], M_PI / 2);
    // Just above the threshold the arctangent decides: the smaller eigenvalue's
    // direction (1, -1), negative angle turned by pi.
    EXPECT_NEAR(generalToCanonical({1, 2e-14, 1, 0, 0, -1})[0], 3 * M_PI / 4, 1e-12);
}

TEST(GeneralToCanonical, RoundTripKeepsDirectionOfLongerAxisCentreAndRatio)
{
    struct Case {
        std::vector<double> canonical, expected;
    };
    const std::vector<Case> cases = {
        {{0.5, 3, 1, 10, 20}, {0.5, 1, 1.0 / 3, 10, 20}},
        {{0.5, 1, 3, 10, 20}, {0.5 + M_PI / 2, 1, 1.0 / 3, 10, 20}},
        // Angles outside [0, pi) come back reduced.
        {{-0.5, 3, 1, 0, 0}, {M_PI - 0.5, 1, 1.0 / 3, 0, 0}},
        {{2.5, 1, 3, -4, 7}, {2.5 + M_PI / 2 - M_PI, 1, 1.0 / 3, -4, 7}},
        {{0.5 + 2 * M_PI, 2, 1, 1, 1}, {0.5, 1, 0.5, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.canonical[0]);
        expectNear(generalToCanonical(canonicalToGeneral(c.canonical)), c.expected, 1e-9);
    }
}

TEST(GeneralToCanonical, NanCoefficientsPassAndGiveNan)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> c = generalToCanonical({nan, nan, nan, nan, nan, nan});
    ASSERT_EQ(c.size(), 5u);
    EXPECT_TRUE(std::isnan(c[1]));
    EXPECT_TRUE(std::isnan(c[3]));
}

TEST(EllipseDeathTest, WrongLengthsAndNonEllipticConics)
{
    EXPECT_EXIT_WITH_MESSAGE(canonicalToGeneral({0, 2, 1, 0}),
                             "Error : An ellipse must have 5 parameters in its canonical form\\.");
    EXPECT_EXIT_WITH_MESSAGE(generalToCanonical({1, 0, 4, 0, 0, -4, 0}),
                             "Error : An ellipse must have 6 parameters in its general form\\.");
    // The length test comes first, whatever the coefficients.
    EXPECT_EXIT_WITH_MESSAGE(generalToCanonical({1, 2, 1, 0, 0, -1, 0}),
                             "Error : An ellipse must have 6 parameters in its general form\\.");
    EXPECT_EXIT_WITH_MESSAGE(generalToCanonical({1, 2, 1, 0, 0, -1}),
                             "Error : An ellipse must verify B\\^2-4AC<0 in its general form\\.");
    EXPECT_EXIT_WITH_MESSAGE(generalToCanonical({1, 0, -1, 0, 0, -1}),
                             "Error : An ellipse must verify B\\^2-4AC<0 in its general form\\.");
}
}
