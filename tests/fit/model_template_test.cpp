#include <algorithm>
#include <cmath>
#include <limits>
#include <regex>
#include <vector>

#include "common/test_support.h"
#include "support/messages.h"
#include "fit/model_template.h"
#include "fit/porod.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// f = a + b x + c y: linear in its parameters, so its own Hessian is zero and the
// chi-square Hessian is exactly the mean of 2 g g^T / e^2.
class linear_model : public virtual model_template {
public:
    linear_model()
        : model_template("Linear", {{"a", -inf, inf, true, "offset"},
                                    {"b", -inf, inf, false, "slope in x"},
                                    {"c", -inf, inf, false, "slope in y"},
                                    {"x0", -inf, inf, false, "window centre, x"},
                                    {"y0", -inf, inf, false, "window centre, y"}})
    {
    }
    double mValue(double x, double y, const std::vector<double>& P) const override
    {
        return P[0] + P[1] * x + P[2] * y;
    }
    std::vector<double> mGradient(double x, double y, const std::vector<double>&) const override
    {
        return {1.0, x, y, 0.0, 0.0};
    }
    void printResults(const std::vector<double>&, const std::vector<double>&, double, std::string&,
                      std::string&, std::string&) const override
    {
    }
};

// Every pixel masked; tests then open the ones they need.
detector_frame maskedFrame(int side, double pixelSize = 1.0)
{
    detector_frame frame(side, pixelSize);
    for (int k = 0; k < frame.dataSize; ++k) {
        frame.counts[k] = 10.0;
        frame.errors[k] = maskedError;
    }
    return frame;
}

int pixelIndex(const detector_frame& frame, int column, int row) { return row * frame.size + column; }

} // namespace

TEST(ModelTemplate, TableGivesNamesBoundsAndAmplitudes)
{
    const porod model(64.0);
    EXPECT_EQ(model.nParameters, 7u);
    EXPECT_EQ(model.name, "Porod");
    EXPECT_EQ(model.parameterNames,
              (std::vector<std::string>{"I0", "p", "bg", "theta", "isotropy", "x0", "y0"}));
    EXPECT_EQ(model.minParameters, (std::vector<double>{0, 0, -inf, 0, 1, 0, 0}));
    EXPECT_EQ(model.maxParameters, (std::vector<double>{inf, 10, inf, M_PI, inf, 64, 64}));
    EXPECT_EQ(model.amplitudeParameters, (std::vector<bool>{true, false, false, false, false, false, false}));
}

// One open probe pixel at column 10, row 8 of a 16 x 16 frame; window centre (8, 8),
// so the probe lies at distance 2 (and column 13 at distance 5).
struct window_case {
    const char* what;
    int column;
    double count;
    double error;
    double rmin;
    double rmax;
    bool counted;
};

void PrintTo(const window_case& c, std::ostream* os) { *os << c.what; }

class FitWindow : public ::testing::TestWithParam<window_case> {};

TEST_P(FitWindow, DecidesWhichPixelsCount)
{
    const window_case& c = GetParam();
    const linear_model model;
    detector_frame frame = maskedFrame(16);
    const int k = pixelIndex(frame, c.column, 8);
    frame.counts[k] = c.count;
    frame.errors[k] = c.error;

    int32_t count = -1;
    const double chi2 = model.chiSquare(frame, {0.0, 0.0, 0.0, 8.0, 8.0}, nullptr, c.rmin, c.rmax, &count);
    EXPECT_EQ(count, c.counted ? 1 : 0) << c.what;
    if (c.counted)
        EXPECT_DOUBLE_EQ(chi2, c.count * c.count / (c.error * c.error)) << c.what;
    else
        EXPECT_TRUE(std::isnan(chi2)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FitWindow,
    ::testing::Values(window_case{"inside", 10, 3.0, 2.0, 1.0, 5.0, true},
                      window_case{"exactly at rmin", 10, 3.0, 2.0, 2.0, 5.0, false},
                      window_case{"just inside rmin", 10, 3.0, 2.0, std::nextafter(2.0, 0.0), 5.0, true},
                      window_case{"exactly at rmax", 13, 3.0, 2.0, 1.0, 5.0, false},
                      window_case{"just inside rmax", 13, 3.0, 2.0, 1.0, std::nextafter(5.0, inf), true},
                      window_case{"zero count", 10, 0.0, 2.0, 1.0, 5.0, false},
                      window_case{"negative count", 10, -4.0, 2.0, 1.0, 5.0, false},
                      window_case{"NaN count", 10, NaN, 2.0, 1.0, 5.0, false},
                      window_case{"tiny positive count", 10, 1e-300, 2.0, 1.0, 5.0, true},
                      window_case{"masked error", 10, 3.0, 1e10, 1.0, 5.0, false},
                      window_case{"error just below the mask", 10, 3.0, std::nextafter(1e10, 0.0), 1.0, 5.0,
                                  true},
                      window_case{"infinite error", 10, 3.0, inf, 1.0, 5.0, false},
                      window_case{"zero error", 10, 3.0, 0.0, 1.0, 5.0, false},
                      window_case{"negative error", 10, 3.0, -2.0, 1.0, 5.0, false},
                      window_case{"NaN error", 10, 3.0, NaN, 1.0, 5.0, false}));

TEST(ModelTemplate, ZeroErrorPixelDoesNotMakeTheChiSquareInfinite)
{
    const linear_model model;
    detector_frame frame = maskedFrame(16);
    frame.errors[pixelIndex(frame, 10, 8)] = 2.0;  // (3 - 0)^2 / 4 with count 3
    frame.counts[pixelIndex(frame, 10, 8)] = 3.0;
    frame.errors[pixelIndex(frame, 8, 10)] = 1.0;  // 5^2 / 1
    frame.counts[pixelIndex(frame, 8, 10)] = 5.0;
    frame.errors[pixelIndex(frame, 6, 8)] = 0.0;   // a hole in the error map
    frame.counts[pixelIndex(frame, 6, 8)] = 7.0;

    std::vector<double> gradient;
    int32_t count = 0;
    const double chi2 = model.chiSquare(frame, {0, 0, 0, 8, 8}, &gradient, 1.0, 5.0, &count);
    EXPECT_EQ(count, 2);
    EXPECT_DOUBLE_EQ(chi2, (9.0 / 4.0 + 25.0) / 2.0);
    for (double g : gradient)
        EXPECT_TRUE(std::isfinite(g));

    const std::vector<double> hessian = model.chiSquareHessian(frame, {0, 0, 0, 8, 8}, 1.0, 5.0);
    for (double h : hessian)
        EXPECT_TRUE(std::isfinite(h));
}

TEST(ModelTemplate, WindowFollowsTheCentreAndUsesPixelSize)
{
    const linear_model model;
    detector_frame frame = maskedFrame(16);
    // Column 3, row 12: x = 3, y = 12. Counted around (3, 10), not around (10, 3).
    frame.errors[pixelIndex(frame, 3, 12)] = 1.0;
    int32_t count = -1;
    model.chiSquare(frame, {0, 0, 0, 3, 10}, nullptr, 1.0, 3.0, &count);
    EXPECT_EQ(count, 1);
    model.chiSquare(frame, {0, 0, 0, 10, 3}, nullptr, 1.0, 3.0, &count);
    EXPECT_EQ(count, 0);

    // At half a unit per pixel the same pixel sits at (1.5, 6).
    detector_frame half = maskedFrame(16, 0.5);
    half.errors[pixelIndex(half, 3, 12)] = 1.0;
    model.chiSquare(half, {0, 0, 0, 1.5, 4}, nullptr, 1.0, 3.0, &count);
    EXPECT_EQ(count, 1);
    model.chiSquare(half, {0, 0, 0, 3, 10}, nullptr, 1.0, 3.0, &count);
    EXPECT_EQ(count, 0);

    // A fully open frame: the count is the number of pixel centres in the ring.
    detector_frame open(16);
    for (int k = 0; k < open.dataSize; ++k) {
        open.counts[k] = 1.0;
        open.errors[k] = 1.0;
    }
    auto ringPixels = [](double x0, double y0) {
        int n = 0;
        for (int row = 0; row < 16; ++row)
            for (int column = 0; column < 16; ++column) {
                const double d = std::hypot(column - x0, row - y0);
                n += (d > 1.5 && d < 4.5) ? 1 : 0;
            }
        return n;
    };
    for (auto centre : {std::pair<double, double>{7.3, 8.1}, {2.0, 13.5}}) {
        model.chiSquare(open, {0, 0, 0, centre.first, centre.second}, nullptr, 1.5, 4.5, &count);
        EXPECT_EQ(count, ringPixels(centre.first, centre.second));
    }
}

TEST(ModelTemplate, ChiSquareAndGradientMatchHandValuesAndDifferences)
{
    const linear_model model;
    detector_frame frame(8);
    for (int k = 0; k < frame.dataSize; ++k) {
        frame.counts[k] = 2.0 + 0.5 * (k % 5);
        frame.errors[k] = 0.5 + 0.1 * (k % 3);
    }
    const std::vector<double> P = {1.5, 0.05, -0.02, 3.2, 4.1};

    // By hand over the same window.
    double sum = 0.0;
    int n = 0;
    for (int k = 0; k < frame.dataSize; ++k) {
        const double x = k % 8, y = k / 8;
        const double d = std::hypot(x - P[3], y - P[4]);
        if (d > 1.0 && d < 3.5) {
            const double r = frame.counts[k] - (P[0] + P[1] * x + P[2] * y);
            sum += r * r / (frame.errors[k] * frame.errors[k]);
            ++n;
        }
    }

    // Whatever the gradient output held before is replaced by n entries.
    std::vector<double> gradient = {42.0, 43.0};
    int32_t count = 0;
    const double chi2 = model.chiSquare(frame, P, &gradient, 1.0, 3.5, &count);
    EXPECT_EQ(count, n);
    EXPECT_NEAR(chi2, sum / n, 1e-12 * sum / n);
    ASSERT_EQ(gradient.size(), 5u);

    // The chi-square is quadratic in a, b, c: central differences are exact up to rounding.
    for (size_t i = 0; i < 3; ++i) {
        const double h = 1e-3;
        std::vector<double> plus = P, minus = P;
        plus[i] += h;
        minus[i] -= h;
        const double numeric =
            (model.chiSquare(frame, plus, nullptr, 1.0, 3.5) - model.chiSquare(frame, minus, nullptr, 1.0, 3.5)) /
            (2 * h);
        EXPECT_NEAR(gradient[i], numeric, 1e-6 * (1 + std::fabs(numeric))) << "parameter " << i;
    }
    EXPECT_EQ(gradient[3], 0.0);
    EXPECT_EQ(gradient[4], 0.0);
}

TEST(ModelTemplate, HessiansOfAModelLinearInItsParameters)
{
    const linear_model model;
    const std::vector<double> P = {1.0, 0.3, -0.2, 4.0, 4.0};
    for (double h : model.mHessian(2.0, 5.0, P, 1e-5))
        EXPECT_EQ(h, 0.0);

    detector_frame frame = maskedFrame(8);
    const std::vector<std::pair<int, int>> open = {{6, 4}, {4, 7}, {2, 3}};
    const std::vector<double> errors = {0.5, 2.0, 1.0};
    for (size_t i = 0; i < open.size(); ++i) {
        const int k = pixelIndex(frame, open[i].first, open[i].second);
        frame.counts[k] = 50.0;  // residuals do not matter when the model Hessian is zero
        frame.errors[k] = errors[i];
    }

    const std::vector<double> H = model.chiSquareHessian(frame, P, 1.0, 3.5);
    ASSERT_EQ(H.size(), 25u);
    for (size_t a = 0; a < 5; ++a)
        for (size_t b = 0; b < 5; ++b) {
            double expected = 0.0;
            for (size_t i = 0; i < open.size(); ++i) {
                const std::vector<double> g = {1.0, double(open[i].first), double(open[i].second), 0, 0};
                expected += 2.0 * g[a] * g[b] / (errors[i] * errors[i]);
            }
            expected /= open.size();
            EXPECT_DOUBLE_EQ(H[a * 5 + b], expected) << a << "," << b;
        }
}

namespace {

struct hessian_case {
    const char* what;
    std::vector<double> parameters;  // I0, p, bg, theta, isotropy, x0, y0
};

void PrintTo(const hessian_case& c, std::ostream* os) { *os << c.what; }

class PorodChiSquareHessian : public ::testing::TestWithParam<hessian_case> {};

}  // namespace

// The chi-square Hessian, residual term 2 (f - c) / e^2 d2f included, against central
// differences of the analytic chi-square gradient. The frame is 3 % noise on
// {1e6, 3, 20, 0.6, 1.5, 30.5, 33.2}; far from it the residual term is as large as the
// Gauss-Newton term 2 g g^T / e^2.
TEST_P(PorodChiSquareHessian, MatchesDifferencesOfTheGradient)
{
    const std::vector<double>& P = GetParam().parameters;
    const porod model(64.0);
    const double rmin = 5.0, rmax = 25.0;
    detector_frame frame(64);
    model.simulate({1e6, 3, 20, 0.6, 1.5, 30.5, 33.2}, frame, 0.03, 11);

    const std::vector<double> H = model.chiSquareHessian(frame, P, rmin, rmax);
    ASSERT_EQ(H.size(), 49u);

    // Steps of 1e-4 on the scale of each parameter (I0 on its own value). The window moves
    // with the centre; no pixel may cross its edge within a step, or the differences jump.
    int32_t count = 0;
    model.chiSquare(frame, P, nullptr, rmin, rmax, &count);
    std::vector<double> N(49);
    for (size_t a = 0; a < 7; ++a) {
        const double h = 1e-4 * (a == 0 ? P[0] : 1.0);
        std::vector<double> plus = P, minus = P;
        plus[a] += h;
        minus[a] -= h;
        std::vector<double> gPlus, gMinus;
        int32_t countPlus = 0, countMinus = 0;
        model.chiSquare(frame, plus, &gPlus, rmin, rmax, &countPlus);
        model.chiSquare(frame, minus, &gMinus, rmin, rmax, &countMinus);
        ASSERT_EQ(countPlus, count) << "parameter " << a;
        ASSERT_EQ(countMinus, count) << "parameter " << a;
        for (size_t b = 0; b < 7; ++b)
            N[a * 7 + b] = (gPlus[b] - gMinus[b]) / (2 * h);
    }

    // The Gauss-Newton term alone: the same window with counts equal to the model.
    detector_frame fitted = frame;
    for (int k = 0; k < frame.dataSize; ++k)
        fitted.counts[k] = model.mValue(k % 64, k / 64, P);
    int32_t fittedCount = 0;
    model.chiSquare(fitted, P, nullptr, rmin, rmax, &fittedCount);
    ASSERT_EQ(fittedCount, count);
    const std::vector<double> gaussNewton = model.chiSquareHessian(fitted, P, rmin, rmax);

    // Each entry is measured against sqrt(|N_aa N_bb|), the scale of its row and column.
    // Errors: truncation of the differences, h^2 d4(chi2) / 6, about 1e-9 of that scale at
    // h = 1e-4; their rounding, eps |grad| / h, below 1e-10. mHessian's own step of 1e-5
    // truncates at (1e-5)^2, but on I0 of 1e6 it rounds off eps * 1e6 / 1e-5 = 2e-5 per
    // pixel in the I0 row, about 1e-6 once averaged over the window's ~1900 pixels. 2e-5
    // covers them all with room; the residual term is at least 100 times larger.
    const double tolerance = 2e-5;
    double residualTerm = 0.0;
    for (size_t a = 0; a < 7; ++a)
        for (size_t b = 0; b < 7; ++b) {
            const double scale = std::sqrt(std::fabs(N[a * 7 + a] * N[b * 7 + b]));
            EXPECT_NEAR(H[a * 7 + b], N[a * 7 + b], tolerance * scale) << a << "," << b;
            residualTerm = std::max(residualTerm, std::fabs(H[a * 7 + b] - gaussNewton[a * 7 + b]) / scale);
        }
    EXPECT_GT(residualTerm, 100 * tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, PorodChiSquareHessian,
    ::testing::Values(hessian_case{"near the fit", {1.01e6, 2.99, 20.5, 0.6, 1.5, 30.5, 33.2}},
                      hessian_case{"far, anisotropic", {6e5, 2.6, 60, 1.1, 2.2, 31.3, 32.4}},
                      hessian_case{"far, nearly isotropic", {1.8e6, 3.4, -10, 0.3, 1.02, 29.8, 34.1}},
                      hessian_case{"far, turned, centre a pixel off", {1.3e6, 3.2, 5, 2.4, 1.8, 31.6, 32.1}}));

// The Hessian's differences stay inside the model's domain: a parameter on or within a
// step of a bound is differenced one-sidedly, 2 h wide inside the interval, so that a fit
// ending on p = 0, isotropy 1 or theta 0 gets finite curvatures and no warning line.
TEST(ModelTemplate, HessianStaysInsideTheDomain)
{
    const porod model(64.0);
    const double h = model_template::defaultHessianStep;
    struct stencil_case {
        const char* what;
        size_t i;
        double value, minus, plus;
    };
    const stencil_case cases[] = {
        {"inside", 1, 3.0, 3.0 - h, 3.0 + h},
        {"on the lower bound", 1, 0.0, 0.0, 2 * h},
        {"within a step of it", 1, 0.4 * h, 0.0, 2 * h},
        {"on the upper bound", 1, 10.0, 10.0 - 2 * h, 10.0},
        {"isotropy on 1", 4, 1.0, 1.0, 1.0 + 2 * h},
        {"no upper bound", 2, 1e300, 1e300 - h, 1e300 + h},
    };
    for (const stencil_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> v = {1e6, 3, 20, 0.6, 1.5, 30.5, 33.2}, minus, plus;
        v[c.i] = c.value;
        model.hessianStencil(v, c.i, h, minus, plus);
        EXPECT_DOUBLE_EQ(minus[c.i], c.minus);
        EXPECT_DOUBLE_EQ(plus[c.i], c.plus);
        for (size_t j = 0; j < v.size(); ++j)
            if (j != c.i)
                EXPECT_EQ(minus[j], v[j]);
    }

    detector_frame frame(64, 1.0);
    capturedStdout([&] { model.simulate({1e6, 3, 20, 0.6, 1.5, 30.5, 33.2}, frame, 0.03, 11); });
    frame.loaded = true;
    const std::vector<double> onBounds = {1e6, 0.0, 20, 0.0, 1.0, 30.5, 33.2};
    const window_pixels window = gatherWindow(frame, 5.0, 25.0, 25.5, 35.5, 28.2, 38.2);
    std::vector<double> fromFrame, fromWindow;
    const std::string out = capturedStdout([&] {
        fromFrame = model.chiSquareHessian(frame, onBounds, 5.0, 25.0);
        fromWindow = model.chiSquareHessian(window, onBounds);
    });
    EXPECT_EQ(out, "");
    ASSERT_EQ(fromFrame.size(), 49u);
    // The kernel's vector logarithm and power round differently: agreement to 1e-7 of the
    // largest entry (theta's entries are rounding alone at isotropy 1).
    double largest = 0;
    for (double entry : fromFrame)
        largest = std::max(largest, std::fabs(entry));
    for (size_t k = 0; k < 49; ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(std::isfinite(fromFrame[k]));
        EXPECT_NEAR(fromWindow[k], fromFrame[k], 1e-7 * largest);
    }
    for (size_t k : {1u, 3u, 4u})
        EXPECT_GE(fromFrame[k * 8], 0.0);
}

TEST(ModelTemplate, EmptyWindowGivesNaN)
{
    const linear_model model;
    const detector_frame frame = maskedFrame(8);
    std::vector<double> gradient;
    int32_t count = -1;
    EXPECT_TRUE(std::isnan(model.chiSquare(frame, {1, 0, 0, 4, 4}, &gradient, 1.0, 3.0, &count)));
    EXPECT_EQ(count, 0);
    ASSERT_EQ(gradient.size(), 5u);
    EXPECT_TRUE(std::isnan(gradient[0]));
    for (double h : model.chiSquareHessian(frame, {1, 0, 0, 4, 4}, 1.0, 3.0))
        EXPECT_TRUE(std::isnan(h));
}

TEST(ModelTemplate, ShortVectorsAreNotReadPastTheirEnd)
{
    // A frame whose vectors hold fewer values than its size says (a short file).
    const linear_model model;
    detector_frame frame(8);
    for (int k = 0; k < frame.dataSize; ++k) {
        frame.counts[k] = 2.0;
        frame.errors[k] = 1.0;
    }
    frame.counts.resize(20);  // rows 0, 1 and half of row 2
    frame.errors.resize(12);  // rows 0 and half of row 1
    int32_t count = -1;
    const double chi2 = model.chiSquare(frame, {0, 0, 0, 0, 0}, nullptr, -1.0, 100.0, &count);
    EXPECT_EQ(count, 12);
    EXPECT_DOUBLE_EQ(chi2, 4.0);
    EXPECT_EQ(model.chiSquareHessian(frame, {0, 0, 0, 0, 0}, -1.0, 100.0)[0], 2.0);

    detector_frame noSide(0);
    noSide.dataSize = 4;
    noSide.counts.assign(4, 1.0);
    noSide.errors.assign(4, 1.0);
    model.chiSquare(noSide, {0, 0, 0, 0, 0}, nullptr, -1.0, 100.0, &count);
    EXPECT_EQ(count, 0);
}

TEST(ModelTemplate, MHessianOfPorodMatchesDifferencesOfTheValue)
{
    const porod model(64.0);
    const std::vector<double> P = {1e5, 2.5, 3.0, 0.7, 1.4, 30.2, 31.7};
    const double x = 40.0, y = 25.0;
    const std::vector<double> H = model.mHessian(x, y, P, 1e-5);
    ASSERT_EQ(H.size(), 49u);
    // Symmetric by construction.
    for (size_t i = 0; i < 7; ++i)
        for (size_t j = 0; j < 7; ++j)
            EXPECT_EQ(H[i * 7 + j], H[j * 7 + i]);
    // Second differences of the intensity, on the pairs whose scales are alike.
    const std::vector<std::pair<size_t, size_t>> pairs = {{1, 1}, {1, 3}, {3, 4}, {5, 6}, {4, 4}, {0, 1}};
    for (auto [i, j] : pairs) {
        const double hi = 1e-3 * std::max(1.0, std::fabs(P[i]));
        const double hj = 1e-3 * std::max(1.0, std::fabs(P[j]));
        auto f = [&](double di, double dj) {
            std::vector<double> Q = P;
            Q[i] += di;
            Q[j] += dj;
            return model.mValue(x, y, Q);
        };
        const double numeric = (f(hi, hj) - f(hi, -hj) - f(-hi, hj) + f(-hi, -hj)) / (4 * hi * hj);
        EXPECT_NEAR(H[i * 7 + j], numeric, 1e-4 * std::fabs(numeric) + 1e-9) << i << "," << j;
    }
}

TEST(ModelTemplate, SimulateFillsModelCountsWithGaussianNoise)
{
    const porod model(64.0);
    const std::vector<double> P = {1e5, 2.0, 10.0, 0.3, 1.2, 20.5, 18.5};
    detector_frame frame(48);
    frame.counts.assign(3, 1.0);  // replaced, whatever it held
    model.simulate(P, frame, 0.05, 17);
    ASSERT_EQ(frame.counts.size(), 48u * 48u);
    ASSERT_EQ(frame.errors.size(), 48u * 48u);

    double mean = 0.0, square = 0.0;
    for (int k = 0; k < frame.dataSize; ++k) {
        const double f = model.mValue(k % 48, k / 48, P);
        EXPECT_DOUBLE_EQ(frame.errors[k], 0.05 * f);
        const double z = (frame.counts[k] - f) / (0.05 * f);
        mean += z;
        square += z * z;
    }
    mean /= frame.dataSize;
    const double sd = std::sqrt(square / frame.dataSize - mean * mean);
    // 2304 deviates: the mean is within 3/48 and the spread within a few percent.
    EXPECT_NEAR(mean, 0.0, 0.07);
    EXPECT_NEAR(sd, 1.0, 0.05);

    detector_frame again(48);
    model.simulate(P, again, 0.05, 17);
    EXPECT_EQ(again.counts, frame.counts);
    model.simulate(P, again, 0.05, 18);
    EXPECT_NE(again.counts, frame.counts);

    detector_frame exact(48);
    model.simulate(P, exact, 0.0);
    EXPECT_DOUBLE_EQ(exact.counts[pixelIndex(exact, 7, 30)], model.mValue(7, 30, P));
}

namespace {

// f = a b: its Hessian is constant, so with the right gradient the first-order error
// is |da db| / f1 and the second-order error only rounding. With a wrong gradient both
// are of the order of the gradient's error times the step.
class bilinear_model : public virtual model_template {
public:
    // factor multiplies the first gradient entry: 1 is the true gradient.
    explicit bilinear_model(double factor)
        : model_template("Bilinear", {{"a", 1.0, 3.0, false, "first factor"}, {"b", 1.0, 3.0, false, "second factor"}}),
          factor_(factor)
    {
    }
    double mValue(double, double, const std::vector<double>& P) const override { return P[0] * P[1]; }
    std::vector<double> mGradient(double, double, const std::vector<double>& P) const override
    {
        return {factor_ * P[1], P[0]};
    }
    void printResults(const std::vector<double>&, const std::vector<double>&, double, std::string&,
                      std::string&, std::string&) const override
    {
    }

private:
    double factor_;
};

struct derivative_report {
    double firstOrder = NaN;
    double secondOrder = NaN;
};

// The two mean errors of testDerivatives' report; the test fails on any other form,
// "nan" and "inf" included.
derivative_report derivativeReport(const model_template& model, int32_t trials, double step)
{
    const std::string out = capturedStdout([&] { model.testDerivatives(trials, step); });
    const std::string number = "([0-9]+(\\.[0-9]*)?(e[-+][0-9]+)?)";
    const std::string stepText = std::regex_replace(formatG(step), std::regex("\\."), "\\.");
    const std::regex form("Testing the derivatives of the '" + model.name + "' model :\n"
                          "For \\|\\|dP\\|\\| = " + stepText + "; Mean first order relative errors are : " +
                          number + "\n"
                          "For \\|\\|dP\\|\\| = " + stepText + "; Mean second order relative errors are : " +
                          number + "\n");
    std::smatch match;
    derivative_report report;
    EXPECT_TRUE(std::regex_match(out, match, form)) << out;
    if (!match.empty()) {
        report.firstOrder = std::stod(match[1]);
        report.secondOrder = std::stod(match[4]);
    }
    return report;
}

}  // namespace

// The points come from the clock, so the bounds hold for any draw.
TEST(ModelTemplate, TestDerivativesReportsAWrongGradientAndPassesARightOne)
{
    // The right gradient of a b: |da db| <= step^2 / 2 and f1 >= 1 bound the first-order
    // error; a Hessian that is exact up to rounding leaves the second order at rounding.
    const double step = 0.25;
    const derivative_report right = derivativeReport(bilinear_model(1.0), 200, step);
    EXPECT_LE(right.firstOrder, step * step / 2);
    EXPECT_GT(right.firstOrder, 0.0);
    EXPECT_LE(right.secondOrder, 1e-9);

    // Its first entry with the wrong sign: both errors become about 2 |da| b / f1 = 2 |da| / a,
    // whatever the Hessian makes of it; with |da| near 0.64 step on average, about 0.16.
    // Over 200 trials the mean stayed between 0.15 and 0.2 in 500 runs.
    const derivative_report wrongSign = derivativeReport(bilinear_model(-1.0), 200, step);
    EXPECT_GT(wrongSign.firstOrder, 0.08);
    EXPECT_GT(wrongSign.secondOrder, 0.08);

    // The Porod model's analytic gradient at a step of 1e-3: over 3000 runs the largest
    // mean errors were 7e-5 (first order) and 1.3e-5 (second order); 1e-2 leaves room for
    // a point drawn next to the centre. A negative background lets the intensity pass
    // through zero, where a relative error has no bound, so the background is drawn
    // from [1, 1000] here.
    porod model(64.0);
    model.minParameters[2] = 1.0;
    const derivative_report porodReport = derivativeReport(model, 100, 1e-3);
    EXPECT_LE(porodReport.firstOrder, 1e-2);
    EXPECT_LE(porodReport.secondOrder, 1e-2);
}

using ModelTemplateDeathTest = ::testing::Test;

TEST_F(ModelTemplateDeathTest, WrongParameterCountEndsTheProcess)
{
    const porod model(64.0);
    detector_frame frame(8);
    const std::vector<double> six = {1, 2, 3, 0.5, 1.5, 4};
    EXPECT_EXIT_WITH_MESSAGE(model.chiSquare(frame, six, nullptr, 1, 3),
                             "model_template::chiSquare : Wrong number of parameters for Porod");
    EXPECT_EXIT_WITH_MESSAGE(model.mHessian(1, 2, six, 1e-5),
                             "model_template::mHessian : Wrong number of parameters for Porod");
    EXPECT_EXIT_WITH_MESSAGE(model.chiSquareHessian(frame, six, 1, 3),
                             "model_template::chiSquareHessian : Wrong number of parameters for Porod");
    EXPECT_EXIT_WITH_MESSAGE(model.simulate(six, frame, 0.1), "^Wrong number of parameters for Porod");

    const window_pixels window = gatherWindow(frame, 1, 3, 3.0, 4.0, 3.0, 4.0);
    EXPECT_EXIT_WITH_MESSAGE(model.chiSquareHessian(window, six),
                             "model_template::chiSquareHessian : Wrong number of parameters for Porod");
    const std::vector<double> outside = {1, 2, 3, 0.5, 1.5, 4, 5};
    EXPECT_EXIT_WITH_MESSAGE(model.chiSquareHessian(window, outside),
                             "model_template::chiSquareHessian : centre outside the gathered window's box");
    EXPECT_EXIT_WITH_MESSAGE(model.chiSquare(window, outside, nullptr),
                             "model_template::chiSquare : centre outside the gathered window's box");
}
