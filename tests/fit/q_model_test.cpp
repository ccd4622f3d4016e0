// The models in q with a known geometry: the squared elliptic q of each pixel against
// pyFAI's q and the flat detector's hand formula, its gradient against differences, the
// kernels' sums against the point-by-point path, and both widths to the bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "fit/model_catalogue.h"
#include "fit/model_kernel_widths.h"
#include "fit/model_template.h"
#include "fit/porod.h"
#include "geometry/lab_frame.h"
#include "geometry/q_scale.h"

namespace {

constexpr double pixel = 172e-6;

detector_geometry geometryOf(double rot1, double rot2, double rot3, double wavelength = 1.0)
{
    detector_geometry g;
    g.pixelSize = pixel;
    g.distance = 2.0;
    g.wavelength = wavelength;
    g.rot1 = rot1;
    g.rot2 = rot2;
    g.rot3 = rot3;
    return g;
}

q_geometry qOf(const detector_geometry& g, double frameStep = 1.0)
{
    q_geometry q;
    EXPECT_TRUE(qGeometryOf(g, frameStep, q));
    return q;
}

// pyFAI's q of pixel centres (tests/fit/data/make_pyfai_q.py wrote the table): with
// isotropy 1 the square root of m is q, whatever theta, for every tilt.
TEST(QModel, SquaredEllipticQIsPyFaisQ)
{
    std::ifstream in(std::string(RUMO_SOURCE_DIR) + "/tests/fit/data/pyfai_q_tilted.txt");
    ASSERT_TRUE(in) << "tests/fit/data/pyfai_q_tilted.txt";
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        double rot1, rot2, rot3, row, column, expected;
        ASSERT_TRUE(fields >> rot1 >> rot2 >> rot3 >> row >> column >> expected) << line;
        const q_geometry q = qOf(geometryOf(rot1, rot2, rot3));
        double x0, y0;
        ASSERT_TRUE(beamCentreOfPoni(2.0, 0.09, 0.085, pixel, pixel, rot1, rot2, x0, y0));
        for (const double theta : {0.0, 0.4, 2.9}) {
            const double geometry[4] = {theta, 1.0, x0, y0};
            const double m = squaredEllipticRadius(q, geometry, column, row);
            EXPECT_NEAR(std::sqrt(m), expected, 1e-12 * expected + 1e-15) << line;
        }
        ++rows;
    }
    EXPECT_EQ(rows, 168);
}

// Untilted, m is the pixels' m times w(rho) = (4 pi / lambda)^2 s^2 / (2 |t| (|t| + L)),
// |t| = sqrt(L^2 + s^2 rho^2), s the pixel size; in frame steps of 2 pixels the offsets halve.
TEST(QModel, UntiltedIsThePixelsMTimesTheFlatFactor)
{
    const detector_geometry g = geometryOf(0, 0, 0, 6.0);
    struct point_case {
        double theta, iso, x0, y0, x, y, step;
    };
    const point_case cases[] = {
        {0.0, 1.0, 10.0, 20.0, 13.0, 24.0, 1.0},      {0.7, 1.4, 500.2, 480.9, 900.0, 30.0, 1.0},
        {2.5, 1.6, 100.0, 100.0, 100.0, 101.0, 1.0}, {1.1, 2.0, 64.0, 64.0, 0.0, 127.0, 2.0},
    };
    const double K = 4.0 * M_PI / 6.0;
    for (const point_case& c : cases) {
        const q_geometry q = qOf(g, c.step);
        const double geometry[4] = {c.theta, c.iso, c.x0, c.y0};
        const double dx = (c.x - c.x0) / c.step, dy = (c.y - c.y0) / c.step;
        const double u = std::cos(c.theta) * dx + std::sin(c.theta) * dy;
        const double v = std::cos(c.theta) * dy - std::sin(c.theta) * dx;
        const double mPixels = u * u + c.iso * c.iso * v * v;
        const double t = std::sqrt(4.0 + pixel * pixel * (dx * dx + dy * dy));
        const double w = K * K * pixel * pixel / (2.0 * t * (t + 2.0));
        EXPECT_NEAR(squaredEllipticRadius(q, geometry, c.x, c.y), mPixels * w, 1e-13 * mPixels * w);
        // Isotropic, that is q of the flat detector.
        const double round[4] = {c.theta, 1.0, c.x0, c.y0};
        const double qFlat = qOfRadius(g, std::hypot(dx, dy));
        EXPECT_NEAR(std::sqrt(squaredEllipticRadius(q, round, c.x, c.y)), qFlat, 1e-13 * qFlat);
    }
    // Without a geometry, the pixels' m.
    const double geometry[4] = {0.7, 1.4, 500.2, 480.9};
    const double dx = 900.0 - 500.2, dy = 30.0 - 480.9;
    const double u = std::cos(0.7) * dx + std::sin(0.7) * dy, v = std::cos(0.7) * dy - std::sin(0.7) * dx;
    EXPECT_EQ(squaredEllipticRadius(q_geometry(), geometry, 900.0, 30.0), 1.4 * 1.4 * v * v + u * u);
}

// Every law's gradient in q against central differences of its value, the geometry's
// entries (theta, isotropy, x0, y0, which moves the detector) included.
struct gradient_case {
    const char* what;
    const char* model;
    std::vector<double> parameters;
    double rot1, rot2, rot3;
};

void PrintTo(const gradient_case& c, std::ostream* os) { *os << c.what; }

class QGradient : public ::testing::TestWithParam<gradient_case> {};

TEST_P(QGradient, AgreesWithDifferencesOfTheValue)
{
    const gradient_case& c = GetParam();
    std::unique_ptr<model_template> model = makeModel(c.model, 2048.0);
    model->useQGeometry(qOf(geometryOf(c.rot1, c.rot2, c.rot3, 6.0)));
    const size_t n = model->nParameters;
    const double points[][2] = {{500.0, 530.0}, {700.3, 420.0}, {530.0, 515.0}, {300.0, 800.0}};
    for (const auto& point : points) {
        const std::vector<double> g = model->mGradient(point[0], point[1], c.parameters);
        ASSERT_EQ(g.size(), n);
        for (size_t i = 0; i < n; ++i) {
            const double h = 1e-6 * std::max(std::fabs(c.parameters[i]), 1e-3);
            std::vector<double> up = c.parameters, down = c.parameters;
            up[i] += h;
            down[i] -= h;
            const double difference =
                (model->mValue(point[0], point[1], up) - model->mValue(point[0], point[1], down)) / (2.0 * h);
            const double f = model->mValue(point[0], point[1], c.parameters);
            // Relative to the intensity's change over a unit of the parameter's size.
            const double size = std::fabs(f) / std::max(std::fabs(c.parameters[i]), 1e-3);
            EXPECT_NEAR(g[i], difference, 1e-6 * size + 1e-7 * std::fabs(difference))
                << model->parameterNames[i] << " at " << point[0] << ", " << point[1];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Laws, QGradient,
    ::testing::Values(
        gradient_case{"porod untilted", "porod", {1e-4, 3.5, 2.0, 0.7, 1.4, 512.3, 511.6}, 0, 0, 0},
        gradient_case{"porod tilted", "porod", {1e-4, 3.5, 2.0, 0.7, 1.4, 512.3, 511.6}, 0.003, -0.002, 0},
        gradient_case{"porod steep tilt and rot3", "porod", {1e-4, 4.0, 2.0, 2.2, 1.25, 512.3, 511.6}, 0.2, -0.15, 0.3},
        gradient_case{"correlation length tilted", "correlation-length",
                      {1e-8, 3.5, 1e3, 300.0, 2.5, 2.0, 0.7, 1.4, 512.3, 511.6}, 0.003, -0.002, 0},
        gradient_case{"broad peak tilted", "broad-peak",
                      {1e-6, 4.0, 500.0, 300.0, 0.01, 2.0, 2.0, 0.7, 1.4, 512.3, 511.6}, 0.003, -0.002, 0.01}));

// The window's sums in q, by the kernels (or the array path), against the value, gradient
// and model Hessian taken pixel by pixel; the two widths give the same bits.
template <typename Law>
void expectKernelSums(const detector_frame& frame, const q_geometry& q, const std::vector<double>& P, double rmin,
                      double rmax)
{
    constexpr size_t n = Law::own + 4;
    std::unique_ptr<model_template> model = makeModel(Law::key, 64.0);
    model->useQGeometry(q);
    const double x0 = P[n - 2], y0 = P[n - 1];
    const window_pixels window = gatherWindow(frame, rmin, rmax, x0 - 2.0, x0 + 2.0, y0 - 2.0, y0 + 2.0);

    double chi2 = 0.0, scale = 0.0;
    std::vector<double> gradient(n, 0.0), gradientScale(n, 0.0), hessian(n * n, 0.0), hessianScale(n * n, 0.0);
    int32_t count = 0;
    for (size_t k = 0; k < window.x.size(); ++k) {
        const double x = window.x[k], y = window.y[k];
        const double d = std::hypot(x - x0, y - y0);
        if (!(rmin < d && d < rmax))
            continue;
        ++count;
        const double f = model->mValue(x, y, P), w = window.weights[k], r = window.counts[k] - f;
        const std::vector<double> g = model->mGradient(x, y, P);
        const std::vector<double> M = model->mHessian(x, y, P, 1e-5);
        chi2 += r * r * w;
        scale += r * r * w;
        for (size_t j = 0; j < n; ++j) {
            gradient[j] += -2.0 * r * w * g[j];
            gradientScale[j] += std::fabs(2.0 * r * w * g[j]);
        }
        for (size_t a = 0; a < n; ++a)
            for (size_t b = 0; b < n; ++b) {
                hessian[a * n + b] += 2.0 * g[a] * g[b] * w - 2.0 * r * w * M[a * n + b];
                hessianScale[a * n + b] += 2.0 * std::fabs(g[a] * g[b]) * w +
                                           2.0 * std::fabs(r * w) * (std::fabs(M[a * n + b]) +
                                                                     std::max(std::fabs(g[a]), std::fabs(g[b])) / 1e-5);
            }
    }
    ASSERT_GT(count, 100);
    std::vector<double> sums;
    int32_t pixels = 0;
    const double mean = model->chiSquare(window, P, &sums, &pixels);
    EXPECT_EQ(pixels, count);
    EXPECT_NEAR(mean, chi2 / count, 1e-12 * scale / count);
    for (size_t j = 0; j < n; ++j)
        EXPECT_NEAR(sums[j], gradient[j] / count, 1e-12 * gradientScale[j] / count) << model->parameterNames[j];
    const std::vector<double> H = model->chiSquareHessian(window, P);
    for (size_t e = 0; e < n * n; ++e)
        EXPECT_NEAR(H[e], hessian[e] / count, 1e-9 * hessianScale[e] / count) << e;

#if defined(__x86_64__)
    if (!modelKernelAvailable() || !__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512dq"))
        return;
    const squared_ring ring(rmin, rmax);
    const kernel_input in{window.x.data(),   window.y.data(),  window.counts.data(),    window.weights.data(),
                          window.x.size(),   kernelTermsOf<Law>(P.data(), q), rmin, rmax, ring.usable(),
                          ring.innerOut(),   ring.innerIn(),   ring.outerIn(),          ring.outerOut()};
    ASSERT_TRUE(in.terms.geometry.exact);
    std::vector<double> four(n + 1, 0.0), eight(n + 1, 0.0);
    EXPECT_EQ(chiSquareSumsAvx2<Law>(in, four.data()), chiSquareSumsAvx512<Law>(in, eight.data()));
    EXPECT_EQ(0, std::memcmp(four.data(), eight.data(), sizeof(double) * four.size()));
    kernel_terms plus[n], minus[n];
    for (size_t i = 0; i < n; ++i) {
        std::vector<double> up = P, down = P;
        up[i] += 1e-5;
        down[i] -= 1e-5;
        plus[i] = kernelTermsOf<Law>(up.data(), q);
        minus[i] = kernelTermsOf<Law>(down.data(), q);
    }
    std::vector<double> fourH(n * n, 0.0), eightH(n * n, 0.0);
    EXPECT_EQ(hessianSumsAvx2<Law>(in, plus, minus, 1e-5, fourH.data()),
              hessianSumsAvx512<Law>(in, plus, minus, 1e-5, eightH.data()));
    EXPECT_EQ(0, std::memcmp(fourH.data(), eightH.data(), sizeof(double) * fourH.size()));
#endif
}

TEST(QModel, KernelSumsAreThePointByPointSums)
{
    // A frame in q: counts of a Porod law of the exact q, 3 % noise.
    detector_frame frame(64, 1.0);
    porod model(64.0);
    const q_geometry tilted = qOf(geometryOf(0.003, -0.002, 0.01, 6.0));
    model.useQGeometry(tilted);
    model.simulate({1e-6, 3.5, 2.0, 0.7, 1.4, 31.7, 32.6}, frame, 0.03, 7);
    frame.loaded = true;
    for (const q_geometry& q : {tilted, qOf(geometryOf(0, 0, 0, 6.0)), qOf(geometryOf(0.2, -0.1, 0, 6.0), 2.0)}) {
        SCOPED_TRACE(q.alongX[2]);
        expectKernelSums<porod_law>(frame, q, {1e-6, 3.5, 2.0, 0.7, 1.4, 31.7, 32.6}, 5.0, 25.0);
        expectKernelSums<porod_law>(frame, q, {1e-6, 3.5, 2.0, 0.0, 1.0, 32.0, 32.0}, 3.0, 20.0);
        expectKernelSums<correlation_length_law>(frame, q, {1e-8, 3.5, 1e3, 1000.0, 2.5, 2.0, 0.7, 1.4, 31.7, 32.6},
                                                 5.0, 25.0);
        expectKernelSums<broad_peak_law>(frame, q, {1e-6, 4.0, 500.0, 2000.0, 0.0015, 2.0, 2.0, 0.7, 1.4, 31.7, 32.6},
                                         5.0, 25.0);
    }
}

// A model taken to q and back is the model in pixels again: units and bounds.
TEST(QModel, UnitsAndBoundsFollowTheGeometry)
{
    std::unique_ptr<model_template> model = makeModel("broad-peak", 64.0);
    const std::unique_ptr<model_template> pixels = model->copy();
    const q_geometry q = qOf(geometryOf(0.003, -0.002, 0, 6.0));
    model->useQGeometry(q);
    const double step = model->qOfOnePixel();
    // At the direct beam's distance D = L / (cos rot1 cos rot2), a hair beyond L.
    EXPECT_NEAR(step, qOfRadius(geometryOf(0, 0, 0, 6.0), 1.0), 1e-5 * step);
    for (size_t i = 0; i < model->nParameters; ++i) {
        SCOPED_TRACE(model->parameterNames[i]);
        if (i + 2 < model->nParameters && pixels->units[i] == "pixels") {
            EXPECT_EQ(model->units[i], "1/\u00C5");
            EXPECT_EQ(model->minParameters[i], pixels->minParameters[i] * step);
        } else if (pixels->units[i] == "1/pixels") {
            EXPECT_EQ(model->units[i], "\u00C5");
            EXPECT_EQ(model->minParameters[i], pixels->minParameters[i] / step);
        } else {
            EXPECT_EQ(model->units[i], pixels->units[i]);
            EXPECT_EQ(model->minParameters[i], pixels->minParameters[i]);
        }
    }
    model->useQGeometry(q_geometry());
    EXPECT_EQ(model->units, pixels->units);
    for (size_t i = 0; i < model->nParameters; ++i) {
        if (std::isfinite(pixels->minParameters[i]))
            EXPECT_NEAR(model->minParameters[i], pixels->minParameters[i], 1e-15 * std::fabs(pixels->minParameters[i]));
        else
            EXPECT_EQ(model->minParameters[i], pixels->minParameters[i]);
    }
    EXPECT_TRUE(std::isnan(model->qOfOnePixel()));
}

}  // namespace
