#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "common/test_support.h"
#include "frame/detector_frame.h"
#include "geometry/ellipse_estimate.h"
#include "numerics/even_spacing.h"

namespace {
const double nan = std::numeric_limits<double>::quiet_NaN();

// Frame whose count at (x, y) is intensity(elliptic radius), the radius measured
// with the long axis along theta and the short axis shorter by ratio; errors 1.
detector_frame ellipticFrame(int side, double x0, double y0, double theta, double ratio,
                             const std::function<double(double)>& intensity)
{
    detector_frame frame(side, 1.0);
    const double c = std::cos(theta), s = std::sin(theta);
    for (int k = 0; k < side * side; ++k) {
        const double dx = k % side - x0, dy = k / side - y0;
        const double u = c * dx + s * dy, v = c * dy - s * dx;
        frame.counts[static_cast<size_t>(k)] = intensity(std::sqrt(u * u + ratio * ratio * v * v));
        frame.errors[static_cast<size_t>(k)] = 1.0;
    }
    frame.loaded = true;
    return frame;
}

double powerLaw(double rho) { return 1e4 * std::pow(1 + rho * rho / 25, -1.5); }

// Distance between two directions of a line, in [0, pi/2].
double angleBetweenAxes(double a, double b)
{
    const double d = std::fmod(std::fabs(a - b), M_PI);
    return std::min(d, M_PI - d);
}

// Frame of side 40 with the listed (column, row, count, error) pixels, all others 0.
detector_frame sparseFrame(int side, const std::vector<std::vector<double>>& pixels)
{
    detector_frame frame(side, 1.0);
    for (const auto& p : pixels) {
        const size_t k = static_cast<size_t>(p[1] * side + p[0]);
        frame.counts[k] = p[2];
        frame.errors[k] = p[3];
    }
    return frame;
}

bool allNan(const std::vector<double>& values)
{
    for (double v : values)
        if (!std::isnan(v))
            return false;
    return true;
}

TEST(EllipticRadii, LongAxisKeepsDistanceShortAxisIsStretched)
{
    const std::vector<double> along = ellipticRadii(100, 10, 1.0, {0, 2, 1, 0, 0});
    ASSERT_EQ(along.size(), 100u);
    EXPECT_DOUBLE_EQ(along[3], 3.0);
    EXPECT_DOUBLE_EQ(along[30], 6.0);
    EXPECT_DOUBLE_EQ(along[0], 0.0);

    const std::vector<double> turned = ellipticRadii(100, 10, 1.0, {M_PI / 2, 2, 1, 0, 0});
    EXPECT_NEAR(turned[30], 3.0, 1e-12);
    EXPECT_NEAR(turned[3], 6.0, 1e-12);

    // Only the ratio of indices 1 and 2 counts; pixel size and centre shift the coordinates:
    // pixel 23 lies at (1.5, 1.0), offset (0.5, -1) from (1, 2): sqrt(0.25 + 9 * 1).
    const std::vector<double> scaled = ellipticRadii(40, 10, 0.5, {0, 6, 2, 1, 2});
    ASSERT_EQ(scaled.size(), 40u);
    EXPECT_NEAR(scaled[23], std::sqrt(0.25 + 9.0), 1e-12);
    // Along 45 degrees: pixel 11 at (1, 1) from the origin lies on the long axis.
    EXPECT_NEAR(ellipticRadii(20, 10, 1.0, {M_PI / 4, 3, 1, 0, 0})[11], std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(ellipticRadii(20, 10, 1.0, {3 * M_PI / 4, 3, 1, 0, 0})[11], 3 * std::sqrt(2.0), 1e-12);
}

TEST(RingMean, UsesValidPositivePixelsStrictlyInsideTheBand)
{
    const detector_frame frame = sparseFrame(40, {
        {35, 20, 4, 1},      // distance 15
        {20, 35, 8, 1},      // distance 15
        {35, 21, 6, 1},      // distance 15.03
        {34, 20, 1000, 1},   // distance exactly 14
        {36, 20, 1000, 1},   // distance exactly 16
        {29, 32, 0, 1},      // distance 15, count 0
        {32, 29, -5, 1},     // distance 15, negative count
        {11, 8, 1000, 1e10}, // distance 15, masked
        {20, 20, 1000, 1},   // the centre
    });
    EXPECT_DOUBLE_EQ(frame.ringMean(20, 20, 15), 6.0);
    EXPECT_TRUE(std::isnan(frame.ringMean(20, 20, 30)));
    EXPECT_TRUE(std::isnan(detector_frame(0, 1.0).ringMean(0, 0, 15)));
}

// The ring's mean by its definition: every pixel, in index order.
double ringMeanOfEveryPixel(const detector_frame& frame, double cx, double cy, double r)
{
    double sum = 0, used = 0;
    for (int k = 0; k < frame.dataSize; ++k) {
        const double dx = (k % frame.size) * frame.pixelSize - cx, dy = (k / frame.size) * frame.pixelSize - cy;
        const double d = std::sqrt(dx * dx + dy * dy);
        const size_t i = static_cast<size_t>(k);
        if (frame.counts[i] > 0 && frame.errors[i] < maskedError && d > r - 1 && d < r + 1) {
            sum += frame.counts[i];
            used += 1;
        }
    }
    return sum / used;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// A noisy elliptic pattern on 45 x 45 pixels of 0.37, with some pixels masked or NaN: rows
// that the scan's blocks of pixels do not divide, and sums that round, so that a pixel
// left out, added or taken out of order changes the last bits.
detector_frame noisyPattern(double pixelSize = 0.37)
{
    const detector_frame unit = ellipticFrame(45, 21.3, 23.8, 0.6, 1.8, powerLaw);
    detector_frame frame(45, pixelSize);
    for (size_t k = 0; k < frame.counts.size(); ++k) {
        frame.counts[k] = unit.counts[k] * (1 + 0.08 * std::sin(1.7 * static_cast<double>(k)));
        frame.errors[k] = k % 7 == 3 ? maskedError : 1;
        if (k % 11 == 5)
            frame.counts[k] = nan;
    }
    return frame;
}

// Whole counts from 0 to 11 in elliptic steps: many pixels equal to the levels 1 to 10.
detector_frame steppedPattern()
{
    detector_frame frame = ellipticFrame(40, 18.6, 20.2, 2.1, 1.5, [](double rho) {
        return std::floor(std::max(0.0, 12 - rho / 1.6));
    });
    frame.pixelSize = 0.37;
    return frame;
}

// Pixels exactly at distance r - 1 and r + 1 (3-4-5 triangles around (20, 20) at r = 15 and
// r = 4), masked and non-positive ones, the rest 1 to 3.
detector_frame ringTestFrame(double pixelSize)
{
    detector_frame frame(40, pixelSize);
    for (size_t k = 0; k < frame.counts.size(); ++k) {
        frame.counts[k] = 1 + static_cast<double>(k % 3);
        frame.errors[k] = k % 13 == 0 ? maskedError : 1;
        if (k % 17 == 0)
            frame.counts[k] = k % 2 ? 0 : -2;
    }
    return frame;
}

TEST(RingMean, SameAsAPassOverEveryPixel)
{
    struct Case {
        const char* name;
        detector_frame frame;
        double cx, cy, r;
    };
    detector_frame partial = ringTestFrame(1.0);
    partial.dataSize -= 25;
    const std::vector<Case> cases = {
        {"pixels at r - 1 and r + 1", ringTestFrame(1.0), 20, 20, 15},
        {"small ring", ringTestFrame(1.0), 20, 20, 4},
        {"pixel size 2.5", ringTestFrame(2.5), 50, 50, 15},
        {"pixel size 0.37, centre off the grid", ringTestFrame(0.37), 7.31, 6.02, 3.3},
        {"centre outside the frame", ringTestFrame(1.0), -10, 45, 30},
        {"ring beyond the frame", ringTestFrame(1.0), 20, 20, 60},
        {"radius below 1", ringTestFrame(1.0), 20.5, 20, 0.5},
        {"radius 1", ringTestFrame(1.0), 20, 20, 1},
        {"radius 0", ringTestFrame(1.0), 20, 20, 0},
        {"last row cut short", partial, 20, 37, 5},
        {"noisy pattern with NaN counts", noisyPattern(), 8, 8.5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double expected = ringMeanOfEveryPixel(c.frame, c.cx, c.cy, c.r);
        EXPECT_TRUE(sameBits(c.frame.ringMean(c.cx, c.cy, c.r), expected))
            << c.frame.ringMean(c.cx, c.cy, c.r) << " instead of " << expected;
    }
}

TEST(LevelEllipse, NoPixelAboveTheLevelGivesNanForm)
{
    const detector_frame frame = ellipticFrame(32, 15, 16, 0, 2, powerLaw);
    const std::vector<double> above = levelEllipse(frame, 1e9);
    ASSERT_EQ(above.size(), 6u);
    EXPECT_TRUE(allNan(above));
    EXPECT_TRUE(allNan(levelEllipse(detector_frame(0, 1.0), 0.0)));
    // Masked bright pixels do not count either.
    detector_frame masked = frame;
    for (double& e : masked.errors)
        e = 1e10;
    EXPECT_TRUE(allNan(levelEllipse(masked, 0.0)));
}

TEST(LevelEllipse, OutliersLeaveTheMomentsButNotTheConstant)
{
    // A 7 x 7 block around (10, 10) plus one far bright pixel at (30, 10).
    detector_frame frame(40, 1.0);
    for (int y = 7; y <= 13; ++y)
        for (int x = 7; x <= 13; ++x)
            frame.counts[static_cast<size_t>(y * 40 + x)] = 10;
    frame.counts[10 * 40 + 30] = 10;
    const std::vector<double> g = levelEllipse(frame, 5);
    ASSERT_EQ(g.size(), 6u);
    // Inlier moments of the block: variance 4 in x and y, no covariance, mean (10, 10).
    EXPECT_NEAR(g[0], 4.0, 1e-9);
    EXPECT_NEAR(g[1], 0.0, 1e-9);
    EXPECT_NEAR(g[2], 4.0, 1e-9);
    EXPECT_NEAR(g[3], -80.0, 1e-9);
    EXPECT_NEAR(g[4], -80.0, 1e-9);
    // G is the outlier's 4 * 20^2 = 1600: F = 4 * 100 + 4 * 100 - 1600.
    EXPECT_NEAR(g[5], 800.0 - 1600.0, 1e-6);
}

// The estimate's levels rise, and each selects among the pixels of the one before; any
// other list of levels selects among all pixels above the lowest. Either way each form must
// be the one of a selection over the whole frame.
TEST(LevelEllipses, SameFormsAsOneSelectionPerLevel)
{
    struct Case {
        const char* name;
        detector_frame frame;
        std::vector<double> levels;
    };
    const double inf = std::numeric_limits<double>::infinity();
    detector_frame partial = noisyPattern();
    partial.dataSize -= 30;
    const std::vector<Case> cases = {
        {"noisy pattern", noisyPattern(), mapInterval(150, 3000, 10)},
        {"last row cut short", partial, mapInterval(150, 3000, 10)},
        {"counts equal to the levels", steppedPattern(), mapInterval(1, 10, 10)},
        {"repeated levels", steppedPattern(), {2, 2, 5, 5, 5, 9}},
        {"falling, NaN and infinite levels", steppedPattern(), {10, 3, 3, nan, 4, -inf, 8, inf, 6}},
        {"no pixels", detector_frame(0, 1.0), {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::vector<double>> forms = levelEllipses(c.frame, c.levels);
        ASSERT_EQ(forms.size(), c.levels.size());
        for (size_t k = 0; k < forms.size(); ++k)
            EXPECT_TRUE(sameBits(forms[k], levelEllipse(c.frame, c.levels[k]))) << "level " << c.levels[k];

        // The scan passes over blocks of pixels below the lowest level: masked pixels
        // above every level in their place must leave each form as it is.
        double lowest = inf;
        for (double level : c.levels)
            lowest = std::isnan(level) ? -inf : std::min(lowest, level);
        detector_frame twin = c.frame;
        for (size_t k = 0; k < twin.counts.size(); ++k) {
            if (!(twin.counts[k] > lowest)) {
                twin.counts[k] = 1e300;
                twin.errors[k] = maskedError;
            }
        }
        const std::vector<std::vector<double>> twinForms = levelEllipses(twin, c.levels);
        for (size_t k = 0; k < forms.size(); ++k)
            EXPECT_TRUE(sameBits(twinForms[k], forms[k])) << "level " << c.levels[k] << " with masked pixels";
    }
}

struct SimulatedCase {
    const char* name;
    double theta, ratio;
};

// Power-law patterns on a 128 x 128 frame, centre off the middle and off the pixel grid.
// The ten levels lie between the ring means at 15 and 30 around (64, 64), so every
// level region is an ellipse with a short semi-axis of at least about 10 pixels and
// several hundred pixels, well inside the frame. Pixelisation of its boundary moves
// the second moments by a few tenths of a percent and the mean position by a few
// hundredths of a pixel, hence 1 % on D, 0.01 rad on theta and 0.1 pixel on the centre.
TEST(EstimateEllipse, SimulatedPatternsGiveLongAxisRatioAndCentre)
{
    const double x0 = 66.3, y0 = 61.7;
    const std::vector<SimulatedCase> cases = {
        {"elongated along x", 0.0, 2.0},
        {"elongated along y", M_PI / 2, 2.0},
        {"turned by 30 degrees", M_PI / 6, 2.0},
        {"turned by 120 degrees", 2 * M_PI / 3, 2.0},
        {"turned by 30 degrees, ratio 3", M_PI / 6, 3.0},
    };
    for (const SimulatedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const detector_frame frame = ellipticFrame(128, x0, y0, c.theta, c.ratio, powerLaw);
        std::vector<double> errors;
        double sigmaMin = 0, sigmaMax = 0;
        const std::vector<double> e = estimateEllipse(frame, errors, &sigmaMin, &sigmaMax);
        ASSERT_EQ(e.size(), 5u);
        EXPECT_GT(e[0], 0.0);
        EXPECT_LE(e[0], M_PI);
        EXPECT_LT(angleBetweenAxes(e[0], c.theta), 0.01);
        EXPECT_NEAR(e[1], c.ratio, 0.01 * c.ratio);
        EXPECT_EQ(e[2], 1.0);
        EXPECT_NEAR(e[3], x0, 0.1);
        EXPECT_NEAR(e[4], y0, 0.1);
        EXPECT_GT(sigmaMin, 0.0);
        EXPECT_GT(sigmaMax, sigmaMin);
        ASSERT_EQ(errors.size(), 5u);
        EXPECT_EQ(errors[2], 0.0);
        EXPECT_EQ(errors[3], 0.5);
        EXPECT_EQ(errors[4], 0.5);
    }
}

TEST(EstimateEllipse, IsotropicPatternGivesRatioNearOne)
{
    const detector_frame frame = ellipticFrame(128, 66.3, 61.7, 0.0, 1.0, powerLaw);
    std::vector<double> errors;
    const std::vector<double> e = estimateEllipse(frame, errors);
    EXPECT_GE(e[1], 1.0);
    EXPECT_LT(e[1], 1.01);
    EXPECT_NEAR(e[3], 66.3, 0.1);
    EXPECT_NEAR(e[4], 61.7, 0.1);
    // D close to 1: the direction is barely defined and its uncertainty large.
    EXPECT_GT(errors[0], 1.0);
}

TEST(EstimateEllipse, TryVariantAgreesOnAGoodFrame)
{
    const detector_frame frame = ellipticFrame(128, 66.3, 61.7, M_PI / 6, 2.0, powerLaw);
    std::vector<double> errors, tryErrors, ellipse;
    double sMin = 0, sMax = 0, tMin = 0, tMax = 0;
    const std::vector<double> e = estimateEllipse(frame, errors, &sMin, &sMax);
    std::string output;
    bool ok = false;
    output = capturedStdout([&] { ok = tryEstimateEllipse(frame, ellipse, tryErrors, &tMin, &tMax); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(output, "");
    EXPECT_EQ(ellipse, e);
    EXPECT_EQ(tryErrors, errors);
    EXPECT_EQ(tMin, sMin);
    EXPECT_EQ(tMax, sMax);
}

// 41 x 41: no pixel lies farther than 29 from (20.5, 20.5), so the ring of radius 30 is
// empty and the levels must come from the 40th and 70th percentiles of the counts. The
// counts are 10 outside an ellipse S1, 20 inside it and 50 inside a smaller ellipse S2,
// both along y with ratio 1.5: the percentiles are 10 and 20, nine levels select S1 and
// the top level (20, strict) selects S2.
TEST(EstimateEllipse, SmallFrameFallsBackToPercentileLevels)
{
    const double r1 = 19.5, r2 = 12.0;
    const detector_frame frame = ellipticFrame(41, 20.3, 19.6, M_PI / 2, 1.5, [&](double rho) {
        return rho < r2 ? 50.0 : rho < r1 ? 20.0 : 10.0;
    });
    int outside = 0, inner = 0;
    for (double c : frame.counts) {
        outside += c == 10.0;
        inner += c == 50.0;
    }
    ASSERT_GT(outside, 672);  // rank (4 * 1681) / 10 holds 10
    ASSERT_LE(outside, 1176); // rank (7 * 1681) / 10 holds 20
    ASSERT_LT(inner, 1681 - 1176);

    std::vector<double> errors;
    double sigmaMin = 0, sigmaMax = 0;
    const std::vector<double> e = estimateEllipse(frame, errors, &sigmaMin, &sigmaMax);
    EXPECT_NEAR(e[0], M_PI / 2, 0.02);
    EXPECT_NEAR(e[1], 1.5, 0.03);
    EXPECT_NEAR(e[3], 20.3, 0.15);
    EXPECT_NEAR(e[4], 19.6, 0.15);
    // A filled ellipse with short semi-axis b has standard deviation b / 2 across it.
    EXPECT_NEAR(sigmaMin, r2 / 1.5 / 2, 0.15);
    EXPECT_NEAR(sigmaMax, r1 / 1.5 / 2, 0.15);
    // dtheta = (p/2) / sigmaMin / D / (D^2 - 1); the averaged form has s2 = 1 / D,
    // so dD = (D + 1) * D / sigmaMin / 2.
    const double D = e[1];
    EXPECT_NEAR(errors[0], 0.5 / sigmaMin / D / (D * D - 1), 1e-9);
    EXPECT_NEAR(errors[1], (D + 1) * D / sigmaMin / 2, 1e-6);
}

// Two nested blocks of pixels on a flat background of 1: the outer block holds 2.2, the
// inner one 100. A block of n consecutive pixels has the spread sqrt((n^2 - 1) / 12)
// pixels, and the two blocks are chosen with the same ratio of long to short spread.
// The inner block reaches the ring of radius 15 around the frame's middle and the outer
// one stays inside the ring of radius 30, so the levels run from 1 (ring 30) to a
// ring-15 mean between 2.2 and 100: the lowest levels select the outer block, the others
// the inner one. Hence, known before the estimate: sigmaMin is the inner block's short
// spread, sigmaMax the outer one's, and every level, and so the average, has the ratio D.
struct block_case {
    const char* name;
    double pixelSize;
    enum { alongX, alongY, diagonal } orientation;
    int column, row;                  // middle pixel of both blocks
    int innerLong, innerShort;        // pixels along and across the long axis
    int outerLong, outerShort;
    double theta;                     // long axis, in (0, pi]
};

detector_frame nestedBlocksFrame(const block_case& c)
{
    detector_frame frame(64, c.pixelSize);
    frame.counts.assign(frame.counts.size(), 1.0);
    frame.errors.assign(frame.errors.size(), 1.0);
    auto fill = [&](int nLong, int nShort, double count) {
        for (int i = -(nLong - 1) / 2; i <= (nLong - 1) / 2; ++i)
            for (int j = -(nShort - 1) / 2; j <= (nShort - 1) / 2; ++j) {
                // Diagonal: pixel steps (1, -1) along the long axis and (1, 1) across it,
                // every second pixel, with sqrt(2) times the spreads.
                int dx = i + j, dy = j - i;
                if (c.orientation == block_case::alongX) {
                    dx = i;
                    dy = j;
                } else if (c.orientation == block_case::alongY) {
                    dx = j;
                    dy = i;
                }
                frame.counts[static_cast<size_t>((c.row + dy) * 64 + c.column + dx)] = count;
            }
    };
    fill(c.outerLong, c.outerShort, 2.2);
    fill(c.innerLong, c.innerShort, 100.0);
    frame.loaded = true;
    return frame;
}

TEST(EstimateEllipse, UncertaintiesFromAKnownSpreadAndRatio)
{
    const std::vector<block_case> cases = {
        // sigmaMin sqrt(2), sigmaMax 2, D sqrt(35)
        {"along x", 1.0, block_case::alongX, 32, 32, 29, 5, 41, 7, M_PI},
        // sigmaMin 2 sqrt(2), sigmaMax 2 sqrt(14), D sqrt(5); rings around the coordinate (32, 32)
        {"along y, pixel size 2", 2.0, block_case::alongY, 16, 24, 11, 5, 29, 13, M_PI / 2},
        // sigmaMin sqrt(4/3), sigmaMax sqrt(20), D sqrt(3)
        {"diagonal", 1.0, block_case::diagonal, 45, 32, 5, 3, 19, 11, 3 * M_PI / 4},
    };
    for (const block_case& c : cases) {
        SCOPED_TRACE(c.name);
        const double p = c.pixelSize;
        const double stretch = c.orientation == block_case::diagonal ? std::sqrt(2.0) : 1.0;
        auto spread = [&](int n) { return stretch * p * std::sqrt((n * n - 1) / 12.0); };
        const double sigmaMin = spread(c.innerShort);
        const double sigmaMax = spread(c.outerShort);
        const double D = spread(c.innerLong) / spread(c.innerShort);
        ASSERT_NEAR(spread(c.outerLong) / spread(c.outerShort), D, 1e-12 * D);

        std::vector<double> errors;
        double sMin = 0, sMax = 0;
        const std::vector<double> e = estimateEllipse(nestedBlocksFrame(c), errors, &sMin, &sMax);
        ASSERT_EQ(e.size(), 5u);
        EXPECT_NEAR(sMin, sigmaMin, 1e-9 * sigmaMin);
        EXPECT_NEAR(sMax, sigmaMax, 1e-9 * sigmaMax);
        EXPECT_NEAR(e[0], c.theta, 1e-9);
        EXPECT_NEAR(e[1], D, 1e-9 * D);
        EXPECT_NEAR(e[3], c.column * p, 1e-9);
        EXPECT_NEAR(e[4], c.row * p, 1e-9);

        // Every level's form, normalised to [theta, D, 1], converts back to [theta', 1, 1 / D],
        // so the averaged form's second semi-axis w is 1 / D:
        // dtheta = (p / 2) / sigmaMin / D / (D^2 - 1), dD = (D + 1) / w / sigmaMin * p / 2.
        ASSERT_EQ(errors.size(), 5u);
        const std::vector<double> expected = {(p / 2) / sigmaMin / D / (D * D - 1), (D + 1) * D / sigmaMin * p / 2, 0,
                                              p / 2, p / 2};
        for (size_t i = 0; i < 5; ++i)
            EXPECT_NEAR(errors[i], expected[i], 1e-9 * expected[i]) << i;
    }
}

TEST(EstimateEllipse, PixelSizeScalesCentreAndUncertainties)
{
    detector_frame frame(128, 0.5);
    const detector_frame unit = ellipticFrame(128, 66.3, 61.7, M_PI / 6, 2.0, powerLaw);
    frame.counts = unit.counts;
    frame.errors = unit.errors;
    std::vector<double> errors;
    const std::vector<double> e = estimateEllipse(frame, errors);
    EXPECT_LT(angleBetweenAxes(e[0], M_PI / 6), 0.01);
    EXPECT_NEAR(e[1], 2.0, 0.02);
    EXPECT_NEAR(e[3], 66.3 * 0.5, 0.05);
    EXPECT_NEAR(e[4], 61.7 * 0.5, 0.05);
    EXPECT_EQ(errors[3], 0.25);
    EXPECT_EQ(errors[4], 0.25);
}

// Frame with equal start levels: every count the same.
detector_frame flatFrame()
{
    detector_frame frame(64, 1.0);
    for (size_t k = 0; k < frame.counts.size(); ++k) {
        frame.counts[k] = 5;
        frame.errors[k] = 1;
    }
    return frame;
}

// Frame whose only bright pixels lie in row 32: their covariance matrix is singular.
detector_frame oneRowFrame()
{
    detector_frame frame(64, 1.0);
    for (int x = 0; x < 64; ++x) {
        frame.counts[static_cast<size_t>(32 * 64 + x)] = 100.0 / (1 + std::abs(x - 32));
        frame.errors[static_cast<size_t>(32 * 64 + x)] = 1;
    }
    return frame;
}

// Rings of 10 (radius 15) and 5 (radius 30) around (32, 32) and one pixel of 100 at the
// centre: the top level 10 leaves that single pixel.
detector_frame singlePixelFrame()
{
    detector_frame frame(64, 1.0);
    for (size_t k = 0; k < frame.counts.size(); ++k) {
        const double d = std::hypot(static_cast<double>(k % 64) - 32, static_cast<double>(k / 64) - 32);
        frame.counts[k] = d == 0 ? 100 : (d > 14 && d < 16) ? 10 : (d > 29 && d < 31) ? 5 : 0;
        frame.errors[k] = 1;
    }
    return frame;
}

TEST(TryEstimateEllipse, FrameWithoutEllipseIsReportedNotFatal)
{
    struct Case {
        const char* name;
        detector_frame frame;
        const char* message;
    };
    // Checked before the numeric steps that would end the process: nothing is printed, and
    // the problem says what failed.
    const std::vector<Case> cases = {
        {"equal start levels", flatFrame(),
         "the mean counts on the rings at 15 and 30 pixels around (32, 32) are equal (5)"},
        {"bright pixels in one row", oneRowFrame(), "the pixels above the level 3.22581 (outliers left out) lie on one line"},
        {"single pixel above the top level", singlePixelFrame(),
         "the pixels above the level 10 (outliers left out) lie on one line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> ellipse, errors;
        std::string problem;
        bool ok = true;
        const std::string output = capturedStdout([&] {
            ok = tryEstimateEllipse(c.frame, ellipse, errors, nullptr, nullptr, defaultInnerLevelRing,
                                    defaultOuterLevelRing, std::nan(""), std::nan(""), &problem);
        });
        EXPECT_FALSE(ok);
        EXPECT_EQ(output, "");
        EXPECT_EQ(problem, c.message);
    }
}

TEST(EstimateEllipseDeathTest, FrameWithoutEllipseEndsTheProcess)
{
    std::vector<double> errors;
    EXPECT_EXIT_WITH_MESSAGE(estimateEllipse(flatFrame(), errors), "Cannot map null interval;");
    EXPECT_EXIT_WITH_MESSAGE(estimateEllipse(oneRowFrame(), errors),
                             "Error : An ellipse must verify B\\^2-4AC<0 in its general form\\.");
}

TEST(EstimateEllipse, EmptyFrameAndEmptyTopLevelGiveNanWithoutMessage)
{
    // A plateau of the maximum covers the ring of radius 15: nothing lies above the top level.
    const detector_frame plateau = ellipticFrame(64, 31.5, 32.5, 0, 1.0, [](double rho) {
        return rho < 20 ? 100.0 : 2000.0 / rho;
    });
    struct Case {
        const char* name;
        detector_frame frame;
    };
    const std::vector<Case> cases = {{"size 0", detector_frame(0, 1.0)}, {"empty top level", plateau}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> ellipse, errors;
        bool ok = false;
        const std::string output = capturedStdout([&] { ok = tryEstimateEllipse(c.frame, ellipse, errors); });
        EXPECT_TRUE(ok);
        EXPECT_EQ(output, "");
        ASSERT_EQ(ellipse.size(), 5u);
        EXPECT_TRUE(std::isnan(ellipse[1]));
        EXPECT_TRUE(std::isnan(ellipse[3]));
        EXPECT_TRUE(std::isnan(ellipse[4]));
        std::vector<double> direct = estimateEllipse(c.frame, errors);
        EXPECT_TRUE(std::isnan(direct[1]));
    }
}
}
