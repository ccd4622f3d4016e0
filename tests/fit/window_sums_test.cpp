// The window sums and the Porod model's shared evaluation against the plain
// pixel-by-pixel arithmetic: the same pixels and messages, and the same numbers up to the
// rounding of vector logarithms and powers and of the order of the sums (1e-13 of the sum
// of the terms' magnitudes). The reference repeats the chi-square Hessian's formula; the
// formula itself is checked against differences of the gradient in model_template_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "common/test_support.h"
#include "fit/model_template.h"
#include "fit/porod.h"
#include "fit/model_kernel_widths.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expectSameBits(const std::vector<double>& actual, const std::vector<double>& expected, const char* what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_TRUE(sameBits(actual[i], expected[i])) << what << "[" << i << "]: " << actual[i] << " instead of "
                                                     << expected[i];
}

// Within relative * scale[i] of the expected value; NaN where NaN is expected, the same
// infinity where one is.
void expectClose(double actual, double expected, double scale, double relative, const std::string& what)
{
    if (std::isnan(expected) || std::isinf(expected) || std::isnan(scale) || std::isinf(scale)) {
        EXPECT_TRUE(sameBits(actual, expected) || (std::isnan(actual) && std::isnan(expected)))
            << what << ": " << actual << " instead of " << expected;
        return;
    }
    EXPECT_LE(std::fabs(actual - expected), relative * scale)
        << what << ": " << actual << " instead of " << expected << " (scale " << scale << ")";
}

void expectClose(const std::vector<double>& actual, const std::vector<double>& expected,
                 const std::vector<double>& scale, double relative, const char* what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i)
        expectClose(actual[i], expected[i], scale[i], relative, std::string(what) + "[" + std::to_string(i) + "]");
}

// The window test and the sums written out pixel by pixel over the whole frame, with
// mValue, mGradient and mHessian called at each pixel.
struct reference_sums {
    double chi2;
    std::vector<double> gradient;
    std::vector<double> hessian;
    int32_t count;
    // The means of the terms' magnitudes: the scale of each sum's rounding.
    std::vector<double> gradientScale, hessianScale;
};

reference_sums referenceSums(const model_template& model, const detector_frame& frame, const std::vector<double>& P,
                             double rmin, double rmax, bool withHessian)
{
    const size_t n = model.nParameters;
    reference_sums r{0.0, std::vector<double>(n, 0.0), std::vector<double>(n * n, 0.0), 0,
                     std::vector<double>(n, 0.0), std::vector<double>(n * n, 0.0)};
    const size_t pixels =
        std::min({static_cast<size_t>(std::max(frame.dataSize, 0)), frame.counts.size(), frame.errors.size()});
    for (size_t k = 0; k < pixels && frame.size > 0; ++k) {
        const double x = static_cast<double>(k % static_cast<size_t>(frame.size)) * frame.pixelSize;
        const double y = static_cast<double>(k / static_cast<size_t>(frame.size)) * frame.pixelSize;
        const double d = std::sqrt((x - P[n - 2]) * (x - P[n - 2]) + (y - P[n - 1]) * (y - P[n - 1]));
        const double c = frame.counts[k], e = frame.errors[k];
        if (!(e > 0.0 && e < maskedError && c > 0.0 && rmin < d && d < rmax))
            continue;
        ++r.count;
        const double f = model.mValue(x, y, P);
        const std::vector<double> g = model.mGradient(x, y, P);
        const double res = c - f;
        r.chi2 += res * res / e / e;
        for (size_t j = 0; j < n; ++j) {
            r.gradient[j] += (-2.0 * res / e / e) * g[j];
            r.gradientScale[j] += std::fabs((-2.0 * res / e / e) * g[j]);
        }
        if (!withHessian)
            continue;
        const std::vector<double> m = model.mHessian(x, y, P, 1e-5);
        for (size_t a = 0; a < n; ++a)
            for (size_t b = 0; b < n; ++b) {
                r.hessian[a * n + b] += 2.0 * g[a] * g[b] / e / e + 2.0 * (f - c) / e / e * m[a * n + b];
                // The model Hessian's central differences carry the rounding of the
                // gradients they subtract, divided by the step.
                const double gradientSize = std::max(std::fabs(g[a]), std::fabs(g[b]));
                r.hessianScale[a * n + b] += 2.0 * std::fabs(g[a] * g[b]) / e / e +
                                             2.0 * std::fabs((f - c) / e / e) * (std::fabs(m[a * n + b]) + gradientSize / 1e-5);
            }
    }
    const double k = static_cast<double>(r.count);
    r.chi2 /= k;
    for (double& g : r.gradient)
        g /= k;
    for (double& h : r.hessian)
        h /= k;
    for (double& g : r.gradientScale)
        g /= k;
    for (double& h : r.hessianScale)
        h /= k;
    return r;
}

detector_frame noisyFrame(int side, const std::vector<double>& truth, uint32_t seed)
{
    detector_frame frame(side, 1.0);
    porod(1e6).simulate(truth, frame, 0.03, seed);
    // A few masked, negative and error-free pixels, as real frames have them.
    for (int k = 0; k < frame.dataSize; k += 13)
        frame.errors[static_cast<size_t>(k)] = maskedError;
    for (int k = 5; k < frame.dataSize; k += 17)
        frame.counts[static_cast<size_t>(k)] = -1.0;
    for (int k = 7; k < frame.dataSize; k += 19)
        frame.errors[static_cast<size_t>(k)] = 0.0;
    frame.loaded = true;
    return frame;
}

struct sums_case {
    const char* what;
    int side;
    std::vector<double> parameters;  // I0, p, bg, theta, isotropy, x0, y0
    double rmin, rmax;
};

void PrintTo(const sums_case& c, std::ostream* os) { *os << c.what; }

class WindowSums : public ::testing::TestWithParam<sums_case> {};

}  // namespace

TEST_P(WindowSums, EqualThePixelByPixelSums)
{
    const sums_case& c = GetParam();
    const porod model(64.0);
    const detector_frame frame = noisyFrame(c.side, {1e6, 3.0, 2.0, 0.7, 1.4, 0.5 * c.side - 0.3, 0.5 * c.side + 0.6}, 5);

    // chiSquare evaluates value and gradient at each pixel, chiSquareHessian also the model Hessian.
    reference_sums expected;
    const std::string expectedOut = capturedStdout([&] {
        referenceSums(model, frame, c.parameters, c.rmin, c.rmax, false);
        expected = referenceSums(model, frame, c.parameters, c.rmin, c.rmax, true);
    });

    std::vector<double> gradient;
    int32_t count = -1;
    double chi2 = 0;
    std::vector<double> hessian;
    const std::string out = capturedStdout([&] {
        chi2 = model.chiSquare(frame, c.parameters, &gradient, c.rmin, c.rmax, &count);
        hessian = model.chiSquareHessian(frame, c.parameters, c.rmin, c.rmax);
    });

    constexpr double relative = 1e-13;
    EXPECT_EQ(count, expected.count);
    expectClose(chi2, expected.chi2, expected.chi2, relative, "chi2");
    expectClose(gradient, expected.gradient, expected.gradientScale, relative, "gradient");
    expectClose(hessian, expected.hessian, expected.hessianScale, relative, "hessian");
    EXPECT_EQ(out, expectedOut);

    // The fit's evaluation from pixels gathered for a box of centres round this one: the
    // same pixels and sums, without a message more.
    const size_t n = model.nParameters;
    const double x0 = c.parameters[n - 2], y0 = c.parameters[n - 1];
    if (!std::isfinite(x0) || !std::isfinite(y0))
        return;
    for (const double reach : {0.0, 0.3, 5.0}) {
        SCOPED_TRACE(reach);
        const window_pixels window = gatherWindow(frame, c.rmin, c.rmax, x0 - reach, x0 + reach, y0 - reach, y0 + reach);
        ASSERT_TRUE(window.covers(x0, y0));
        std::vector<double> gatheredGradient;
        int32_t gatheredCount = -1;
        double gatheredChi2 = 0;
        const std::string gatheredOut = capturedStdout(
            [&] { gatheredChi2 = model.chiSquare(window, c.parameters, &gatheredGradient, &gatheredCount); });
        EXPECT_EQ(gatheredCount, expected.count);
        expectClose(gatheredChi2, expected.chi2, expected.chi2, relative, "gathered chi2");
        expectClose(gatheredGradient, expected.gradient, expected.gradientScale, relative, "gathered gradient");
        std::string chiSquareOut = capturedStdout([&] { model.chiSquare(frame, c.parameters, nullptr, c.rmin, c.rmax); });
        EXPECT_EQ(gatheredOut, chiSquareOut);

        std::vector<double> gatheredHessian;
        const std::string gatheredHessianOut =
            capturedStdout([&] { gatheredHessian = model.chiSquareHessian(window, c.parameters); });
        expectClose(gatheredHessian, expected.hessian, expected.hessianScale, relative, "gathered hessian");
        const std::string hessianOut =
            capturedStdout([&] { model.chiSquareHessian(frame, c.parameters, c.rmin, c.rmax); });
        EXPECT_EQ(gatheredHessianOut, hessianOut);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WindowSums,
    ::testing::Values(
        sums_case{"centred 64", 64, {1e6, 3.0, 2.0, 0.7, 1.4, 31.7, 32.6}, 5.0, 25.0},
        sums_case{"off centre 64", 64, {9e5, 2.9, 1.0, 0.2, 1.1, 12.3, 50.1}, 5.0, 25.0},
        sums_case{"centre on a pixel", 64, {1e6, 3.0, 2.0, 0.7, 1.4, 32.0, 32.0}, 5.0, 25.0},
        sums_case{"window edge on pixels", 64, {1e6, 3.0, 2.0, 0.7, 1.4, 30.0, 30.0}, 5.0, 20.0},
        sums_case{"outside the frame, with warnings", 64, {1e6, 3.0, 2.0, 0.7, 1.4, 80.5, -3.2}, 5.0, 25.0},
        sums_case{"isotropic, warnings from the Hessian's steps", 64, {1e6, 3.0, 2.0, 0.0, 1.0, 31.7, 32.6}, 5.0, 25.0},
        sums_case{"window wider than the frame", 32, {1e6, 3.0, 2.0, 2.9, 2.0, 15.7, 16.6}, 0.5, 1e9},
        sums_case{"infinite window", 32, {1e6, 3.0, 2.0, 2.9, 2.0, 15.7, 16.6}, 0.5, inf},
        sums_case{"empty window", 64, {1e6, 3.0, 2.0, 0.7, 1.4, 31.7, 32.6}, 25.0, 5.0},
        sums_case{"NaN centre", 64, {1e6, 3.0, 2.0, 0.7, 1.4, NaN, 32.6}, 5.0, 25.0},
        sums_case{"NaN radius", 64, {1e6, 3.0, 2.0, 0.7, 1.4, 31.7, 32.6}, 5.0, NaN},
        sums_case{"large frame", 200, {1e6, 3.0, 2.0, 0.7, 1.4, 99.7, 100.6}, 5.0, 25.0},
        sums_case{"odd side", 45, {1e6, 3.0, 2.0, 0.7, 1.4, 22.1, 21.6}, 5.0, 25.0},
        sums_case{"no inner radius", 64, {1e6, 3.0, 2.0, 0.7, 1.4, 31.5, 32.5}, 0.0, 25.0},
        sums_case{"negative radii", 64, {1e6, 3.0, 2.0, 0.7, 1.4, 31.5, 32.5}, -3.0, -0.5},
        sums_case{"tiny window round a pixel", 64, {1e6, 3.0, 2.0, 0.7, 1.4, 31.0, 32.0 + 1e-170}, 1e-170, 1.0},
        sums_case{"centre far outside", 64, {1e6, 3.0, 2.0, 0.7, 1.4, 1e12, -1e12}, 5.0, 25.0}));

// The warnings of out-of-interval vectors keep their number and order: the Porod
// model's shared evaluation prints what mValue, mGradient and mHessian print one by one,
// and gives their numbers (to the bit where a vector draws warnings, since those take
// the point-by-point arithmetic).
TEST(PorodEvaluation, SameNumbersAndMessagesAsPointByPoint)
{
    const porod model(64.0);
    const std::vector<std::vector<double>> vectors = {
        {1e6, 3.0, 2.0, 0.7, 1.4, 31.7, 32.6},
        {1e6, 3.0, 2.0, 0.0, 1.0, 31.7, 32.6},           // theta and isotropy at their lower ends
        {1e6, 12.0, 2.0, M_PI, 1.0000001, 64.0, 70.0},  // exponent and y0 outside, theta at its upper end
        {-5.0, 3.0, NaN, 0.7, 0.5, 31.7, 32.6},
        {1e6, 0.0, 0.0, 1.5707963267948966, 3.0, -1e-6, 32.6},
    };
    const std::vector<double> x = {0, 5, 31, 40.5, 63, 12, 100};
    const std::vector<double> y = {0, 7, 33, 20.25, 63, 50, -4};
    for (const std::vector<double>& P : vectors) {
        SCOPED_TRACE(P[1]);
        for (const bool withHessians : {false, true}) {
            std::vector<double> values, gradients, hessians, pointValues, pointGradients, pointHessians;
            const std::string shared = capturedStdout([&] {
                model.mEvaluate(P, x, y, values, gradients, withHessians ? &hessians : nullptr, 1e-5);
            });
            const std::string pointByPoint = capturedStdout([&] {
                model.model_template::mEvaluate(P, x, y, pointValues, pointGradients,
                                                withHessians ? &pointHessians : nullptr, 1e-5);
            });
            EXPECT_EQ(shared, pointByPoint);
            // Values and gradients within the rounding of the vector logarithm and power;
            // the Hessian's central differences carry that rounding divided by their step.
            const size_t points = x.size(), n = 7;
            std::vector<double> valueScale(points), gradientScale(points * n),
                hessianScale(withHessians ? points * n * n : 0);
            for (size_t k = 0; k < points; ++k) {
                valueScale[k] = std::fabs(pointValues[k]);
                double largest = 0.0;
                for (size_t j = 0; j < n; ++j) {
                    gradientScale[j * points + k] = std::fabs(pointGradients[j * points + k]);
                    largest = std::max(largest, gradientScale[j * points + k]);
                }
                for (size_t e = 0; withHessians && e < n * n; ++e)
                    hessianScale[e * points + k] = std::fabs(pointHessians[e * points + k]) + largest / 1e-5;
            }
            expectClose(values, pointValues, valueScale, 1e-14, "values");
            expectClose(gradients, pointGradients, gradientScale, 1e-14, "gradients");
            expectClose(hessians, pointHessians, hessianScale, 1e-14, "hessians");
        }
    }
}

// The candidate ranges of a gathered window hold every pixel of the window around any
// centre of the box, whatever the pixel size, the masked pixels and the window; they are
// ascending and do not overlap.
TEST(WindowCandidates, HoldEveryWindowPixel)
{
    struct range_case {
        const char* what;
        int side;
        double pixelSize, rmin, rmax, reach;
    };
    const std::vector<range_case> cases = {
        {"the processing's window", 64, 1.0, 5.0, 25.0, 5.0},
        {"small pixels", 64, 0.172, 0.9, 4.3, 0.8},
        {"large pixels", 48, 7.5, 40.0, 180.0, 35.0},
        {"no hole", 64, 1.0, 0.0, 25.0, 3.0},
        {"thin ring", 64, 1.0, 14.0, 14.5, 2.0},
        {"window beyond the frame", 32, 1.0, 5.0, 200.0, 4.0},
        {"window below a pixel", 32, 1.0, 0.1, 0.6, 0.5},
    };
    uint32_t seed = 11;
    for (const range_case& c : cases) {
        SCOPED_TRACE(c.what);
        detector_frame frame(c.side, c.pixelSize);
        porod(1e6).simulate({1e6, 3.0, 2.0, 0.7, 1.4, 0.5 * c.side * c.pixelSize, 0.5 * c.side * c.pixelSize},
                            frame, 0.03, seed++);
        for (int k = 0; k < frame.dataSize; k += 7)
            frame.errors[static_cast<size_t>(k)] = maskedError;
        const double mid = 0.47 * c.side * c.pixelSize;
        const window_pixels window =
            gatherWindow(frame, c.rmin, c.rmax, mid - c.reach, mid + c.reach, mid - c.reach, mid + c.reach);
        std::vector<size_t> ranges;
        for (int trial = 0; trial < 50; ++trial) {
            const double x0 = mid - c.reach + 2.0 * c.reach * ((trial * 37) % 50) / 49.0;
            const double y0 = mid - c.reach + 2.0 * c.reach * ((trial * 11) % 50) / 49.0;
            window.candidateRanges(x0, y0, ranges);
            ASSERT_EQ(ranges.size() % 2, 0u);
            for (size_t r = 0; r + 1 < ranges.size(); ++r)
                ASSERT_LE(ranges[r], ranges[r + 1]) << "ranges not ascending at " << r;
            ASSERT_TRUE(ranges.empty() || ranges.back() <= window.x.size());
            size_t inWindow = 0, inRanges = 0;
            for (size_t i = 0; i < window.x.size(); ++i) {
                const double d = std::sqrt((window.x[i] - x0) * (window.x[i] - x0) +
                                           (window.y[i] - y0) * (window.y[i] - y0));
                if (!(c.rmin < d && d < c.rmax))
                    continue;
                ++inWindow;
                bool held = false;
                for (size_t r = 0; r + 1 < ranges.size() && !held; r += 2)
                    held = ranges[r] <= i && i < ranges[r + 1];
                inRanges += held ? 1 : 0;
                EXPECT_TRUE(held) << "pixel (" << window.x[i] << ", " << window.y[i] << ") around (" << x0 << ", "
                                  << y0 << ")";
            }
            ASSERT_EQ(inRanges, inWindow);
        }
    }
}

// The eight-lane evaluation and Hessian give the four-lane ones' bits: same blocks, same
// lane arithmetic, same order of the sums (fits on real frames end where the bits take
// them, and results do not depend on the machine).
// Every case of one law at both widths.
template <typename Law>
void expectSameBitsAtBothWidths(const detector_frame& frame, const std::vector<double>& P, double rmin, double rmax)
{
    constexpr size_t n = Law::own + 4;
    const double x0 = P[n - 2], y0 = P[n - 1];
    const window_pixels window = gatherWindow(frame, rmin, rmax, x0 - 2.0, x0 + 2.0, y0 - 2.0, y0 + 2.0);
    std::vector<size_t> ranges;
    window.candidateRanges(x0, y0, ranges);
    for (const bool withRanges : {false, true}) {
        const squared_ring ring(rmin, rmax);
        kernel_input in{window.x.data(), window.y.data(), window.counts.data(), window.weights.data(),
                        window.x.size(), kernelTermsOf<Law>(P.data()), rmin, rmax, ring.usable(), ring.innerOut(),
                        ring.innerIn(), ring.outerIn(), ring.outerOut()};
        static const size_t none[2] = {0, 0};
        if (withRanges) {
            in.ranges = ranges.empty() ? none : ranges.data();
            in.rangeCount = ranges.size() / 2;
        }
        std::vector<double> four(n + 1, 0.0), eight(n + 1, 0.0);
        const size_t fourPixels = chiSquareSumsAvx2<Law>(in, four.data());
        const size_t eightPixels = chiSquareSumsAvx512<Law>(in, eight.data());
        EXPECT_EQ(eightPixels, fourPixels);
        expectSameBits(eight, four, "sums");

        // The Hessian's sums, with the steps' vectors as the model makes them.
        kernel_terms plus[n], minus[n];
        const double h = 1e-5;
        for (size_t i = 0; i < n; ++i) {
            for (const int side : {1, -1}) {
                std::vector<double> moved = P;
                moved[i] += side * h;
                (side > 0 ? plus : minus)[i] = kernelTermsOf<Law>(moved.data());
            }
        }
        std::vector<double> fourHessian(n * n, 0.0), eightHessian(n * n, 0.0);
        EXPECT_EQ(hessianSumsAvx512<Law>(in, plus, minus, h, eightHessian.data()),
                  hessianSumsAvx2<Law>(in, plus, minus, h, fourHessian.data()));
        expectSameBits(eightHessian, fourHessian, "hessian sums");
    }
}

TEST(ModelKernelWidths, EightLanesGiveTheSameBits)
{
    if (!modelKernelAvailable() || !__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512dq"))
        GTEST_SKIP() << "the processor runs no AVX-512";
    struct width_case {
        const char* what;
        std::vector<double> parameters;
        double rmin, rmax;
    };
    const std::vector<width_case> cases = {
        {"processing's window", {1e6, 3.0, 2.0, 0.7, 1.4, 31.7, 32.6}, 5.0, 25.0},
        {"few pixels, partial vectors", {1e6, 3.0, 2.0, 0.7, 1.4, 31.7, 32.6}, 5.0, 6.3},
        {"negative background", {2e3, 1.2, -50.0, 2.9, 3.0, 20.2, 41.9}, 0.0, 30.0},
        {"power below the normal range", {1e6, 10.0, 2.0, 0.7, 1.4, 31.7, 32.6}, 0.0, 1e-30},
        {"centre on pixels, edges on pixels", {1e6, 3.0, 2.0, 0.0, 1.0, 32.0, 32.0}, 3.0, 20.0},
    };
    const detector_frame frame = noisyFrame(64, {1e6, 3.0, 2.0, 0.7, 1.4, 31.7, 32.6}, 9);
    for (const width_case& c : cases) {
        SCOPED_TRACE(c.what);
        expectSameBitsAtBothWidths<porod_law>(frame, c.parameters, c.rmin, c.rmax);
    }
    // The other laws, on the peak and on pixels at the peak's radius itself.
    SCOPED_TRACE("other laws");
    expectSameBitsAtBothWidths<correlation_length_law>(frame, {1e4, 4.0, 1e3, 0.125, 3.0, 2.0, 0.7, 1.4, 31.7, 32.6},
                                                       5.0, 25.0);
    expectSameBitsAtBothWidths<broad_peak_law>(frame, {1e5, 4.0, 500.0, 0.25, 12.0, 2.0, 2.0, 0.7, 1.4, 31.7, 32.6},
                                               5.0, 25.0);
    expectSameBitsAtBothWidths<broad_peak_law>(frame, {1e5, 4.0, 500.0, 0.25, 10.0, 2.0, 2.0, 0.0, 1.0, 32.0, 32.0},
                                               3.0, 20.0);
}
