#include "fit/model_template.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "data/report.h"
#include "data/vector_state.h"
#include "fit/random_source.h"

namespace {

// Only pixels with a usable uncertainty count: a zero, negative or NaN error would
// make the whole chi-square infinite or NaN.
bool inFitWindow(double count, double error, double distance, double rmin, double rmax)
{
    return error > 0.0 && error < maskedError && count > 0.0 && rmin < distance && distance < rmax;
}

// Pixels of the window, a block at a time: small enough to stay in the cache and to
// be reused from block to block without new allocations.
struct window_block {
    static constexpr size_t capacity = 128;
    std::vector<double> x, y, counts, errors;
    window_block() : x(capacity), y(capacity), counts(capacity), errors(capacity) {}
    void resize(size_t n)
    {
        for (std::vector<double>* v : {&x, &y, &counts, &errors})
            v->resize(n);
    }
};

enum class ring_test { inside, outside, ask };

// rmin < sqrt(s) < rmax decided on the squared distance s where it lies clearly away from
// rmin^2 and rmax^2, so that only the pixels next to the window's edges need the root.
// The margin of 1e-12 is thousands of times the rounding of the squares and the root,
// as long as the squares are normal numbers; other windows always take the root.
class squared_ring {
public:
    squared_ring(double rmin, double rmax)
        : usable_(rmin >= 0.0 && rmin <= rmax && normalSquare(rmax) && (rmin == 0.0 || normalSquare(rmin))),
          innerOut_(rmin * rmin * (1.0 - 1e-12)),
          innerIn_(rmin * rmin * (1.0 + 1e-12)),
          outerIn_(rmax * rmax * (1.0 - 1e-12)),
          outerOut_(rmax * rmax * (1.0 + 1e-12))
    {
    }

    ring_test test(double s) const
    {
        if (!usable_)
            return ring_test::ask;
        if (s < innerOut_ || s > outerOut_)
            return ring_test::outside;
        if (s > innerIn_ && s < outerIn_)
            return ring_test::inside;
        return ring_test::ask;  // next to an edge, or NaN
    }

private:
    static bool normalSquare(double r)
    {
        const double square = r * r;
        return std::isfinite(square) && square >= 4 * std::numeric_limits<double>::min();
    }

    bool usable_;
    double innerOut_, innerIn_, outerIn_, outerOut_;
};

// Calls take(block) for the window's pixels in index order, block after block.
template <typename Take>
void forEachWindowBlock(const detector_frame& frame, double x0, double y0, double rmin, double rmax, Take take)
{
    if (frame.size <= 0)
        return;
    // A frame whose vectors came out shorter than its size must not be read past its end.
    const size_t pixels = std::min({static_cast<size_t>(std::max(frame.dataSize, 0)), frame.counts.size(),
                                    frame.errors.size()});
    const size_t side = static_cast<size_t>(frame.size);
    const double pixelSize = frame.pixelSize;
    // Rows and columns farther than this from the centre cannot hold a window pixel: the
    // distance is at least the row or column offset, up to rounding. NaN skips nothing.
    const double reach = rmax + rmax * 1e-9 + 1.0;
    const bool boundColumns = pixelSize > 0.0 && std::isfinite(pixelSize) && std::isfinite(x0);
    const squared_ring ring(rmin, rmax);
    window_block block;
    size_t n = 0;
    double* bx = block.x.data();
    double* by = block.y.data();
    double* bc = block.counts.data();
    double* be = block.errors.data();
    for (size_t row = 0; row * side < pixels; ++row) {
        const size_t rowStart = row * side;
        const size_t rowLength = std::min(side, pixels - rowStart);
        const double y = static_cast<double>(row) * pixelSize;
        const double dy = y - y0;
        if (std::fabs(dy) > reach)
            continue;
        // Only the columns within the chord of the circle of radius reach, and one more
        // on each side, can reach the window.
        size_t first = 0, end = rowLength;
        const double halfChord = std::sqrt(std::max(0.0, reach * reach - dy * dy));
        if (boundColumns && std::isfinite(halfChord)) {
            const double lo = std::ceil((x0 - halfChord) / pixelSize) - 1.0;
            const double hi = std::floor((x0 + halfChord) / pixelSize) + 1.0;
            if (hi < 0.0 || lo >= static_cast<double>(rowLength))
                continue;
            first = lo > 0.0 ? static_cast<size_t>(lo) : 0;
            end = hi + 1.0 < static_cast<double>(rowLength) ? static_cast<size_t>(hi) + 1 : rowLength;
        }
        const double* counts = frame.counts.data() + rowStart;
        const double* errors = frame.errors.data() + rowStart;
        for (size_t column = first; column < end; ++column) {
            const double x = static_cast<double>(column) * pixelSize;
            const double squared = (x - x0) * (x - x0) + (y - y0) * (y - y0);
            const double count = counts[column];
            const double error = errors[column];
            const ring_test test = ring.test(squared);
            if (test == ring_test::outside)
                continue;
            const bool in = test == ring_test::inside
                                ? error > 0.0 && error < maskedError && count > 0.0
                                : inFitWindow(count, error, std::sqrt(squared), rmin, rmax);
            // Written in any case, kept only when in.
            bx[n] = x;
            by[n] = y;
            bc[n] = count;
            be[n] = error;
            n += in ? 1 : 0;
            if (n == window_block::capacity) {
                take(block);
                n = 0;
            }
        }
    }
    if (n > 0) {
        block.resize(n);
        take(block);
    }
}

// sums[j] += terms[j * points + i] for i in order: every sum takes its terms in pixel
// order, up to eight sums side by side so that their additions overlap.
template <size_t Width>
void addSideBySide(const double* terms, size_t points, double* sums)
{
    double acc[Width];
    for (size_t j = 0; j < Width; ++j)
        acc[j] = sums[j];
    for (size_t i = 0; i < points; ++i)
        for (size_t j = 0; j < Width; ++j)
            acc[j] += terms[j * points + i];
    for (size_t j = 0; j < Width; ++j)
        sums[j] = acc[j];
}

void addInOrder(const double* terms, size_t points, double* sums, size_t count)
{
    for (; count >= 8; count -= 8, terms += 8 * points, sums += 8)
        addSideBySide<8>(terms, points, sums);
    switch (count) {
    case 7: addSideBySide<7>(terms, points, sums); break;
    case 6: addSideBySide<6>(terms, points, sums); break;
    case 5: addSideBySide<5>(terms, points, sums); break;
    case 4: addSideBySide<4>(terms, points, sums); break;
    case 3: addSideBySide<3>(terms, points, sums); break;
    case 2: addSideBySide<2>(terms, points, sums); break;
    case 1: addSideBySide<1>(terms, points, sums); break;
    default: break;
    }
}

}

model_template::model_template(std::string modelName, const std::vector<parameter_spec>& table)
    : nParameters(static_cast<uint32_t>(table.size())), name(std::move(modelName))
{
    for (const parameter_spec& row : table) {
        parameterNames.push_back(row.name);
        minParameters.push_back(row.min);
        maxParameters.push_back(row.max);
        amplitudeParameters.push_back(row.amplitude);
    }
}

model_template::~model_template() = default;

std::unique_ptr<model_template> model_template::copy() const
{
    failWith("model_template::copy : not available for " + name);
}

std::unique_ptr<model_template> model_template::withCentreBound(double upper) const
{
    std::unique_ptr<model_template> bounded = copy();
    for (size_t i = nParameters >= 2 ? nParameters - 2 : 0; i < nParameters; ++i) {
        bounded->minParameters[i] = 0.0;
        bounded->maxParameters[i] = upper;
    }
    return bounded;
}

double model_template::chiSquare(const detector_frame& frame, const std::vector<double>& parameters,
                                 std::vector<double>* gradient, double rmin, double rmax, int32_t* count) const
{
    if (parameters.size() != nParameters)
        failWith("model_template::chiSquare : Wrong number of parameters for " + name);
    clearUpperVectorState();

    const size_t n = nParameters;
    std::vector<double> sums(n + 1, 0.0);  // the chi-square sum, then the gradient sums
    size_t pixels = 0;
    std::vector<double> values, gradients, weights, terms;
    forEachWindowBlock(frame, parameters[n - 2], parameters[n - 1], rmin, rmax, [&](const window_block& w) {
        const size_t points = w.x.size();
        mEvaluate(parameters, w.x, w.y, values, gradients, nullptr, 0.0);
        // Row 0: the squared residuals; row 1 + j: their gradient terms.
        terms.resize((n + 1) * points);
        weights.resize(points);
        for (size_t i = 0; i < points; ++i) {
            const double c = w.counts[i];
            const double e = w.errors[i];
            const double r = c - values[i];
            terms[i] = r * r / e / e;
            weights[i] = -2.0 * r / e / e;
        }
        const double* __restrict__ weight = weights.data();
        for (size_t j = 0; j < n; ++j) {
            const double* __restrict__ g = &gradients[j * points];
            double* __restrict__ t = &terms[(1 + j) * points];
            for (size_t i = 0; i < points; ++i)
                t[i] = weight[i] * g[i];
        }
        addInOrder(terms.data(), points, sums.data(), n + 1);
        pixels += points;
    });

    const double k = static_cast<double>(static_cast<int32_t>(pixels));
    if (gradient) {
        std::vector<double> gradientSum(sums.begin() + 1, sums.end());
        for (double& g : gradientSum)
            g /= k;
        *gradient = std::move(gradientSum);
    }
    if (count)
        *count = static_cast<int32_t>(pixels);
    return sums[0] / k;
}

std::vector<double> model_template::mHessian(double x, double y, const std::vector<double>& parameters,
                                             double h) const
{
    if (parameters.size() != nParameters)
        failWith("model_template::mHessian : Wrong number of parameters for " + name);

    const size_t n = nParameters;
    std::vector<double> hessian(n * n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        std::vector<double> plus = parameters;
        plus[i] += h;
        std::vector<double> minus = parameters;
        minus[i] -= h;
        const std::vector<double> gPlus = mGradient(x, y, plus);
        const std::vector<double> gMinus = mGradient(x, y, minus);
        for (size_t j = 0; j < n; ++j) {
            const double t = (gPlus[j] - gMinus[j]) * 0.5 / h;
            hessian[i * n + j] += t;
            hessian[j * n + i] += t;
        }
    }
    for (double& entry : hessian)
        entry *= 0.5;
    return hessian;
}

std::vector<double> model_template::chiSquareHessian(const detector_frame& frame,
                                                     const std::vector<double>& parameters, double rmin,
                                                     double rmax, double h) const
{
    if (parameters.size() != nParameters)
        failWith("model_template::chiSquareHessian : Wrong number of parameters for " + name);
    clearUpperVectorState();

    const size_t n = nParameters;
    std::vector<double> hessian(n * n, 0.0);
    size_t pixels = 0;
    std::vector<double> values, gradients, hessians, weights, terms;
    forEachWindowBlock(frame, parameters[n - 2], parameters[n - 1], rmin, rmax, [&](const window_block& w) {
        const size_t points = w.x.size();
        mEvaluate(parameters, w.x, w.y, values, gradients, &hessians, h);
        weights.resize(points);
        for (size_t i = 0; i < points; ++i)
            weights[i] = 2.0 * (values[i] - w.counts[i]) / w.errors[i] / w.errors[i];
        // The term of entry (a, b) at pixel i in element (a * n + b) * points + i.
        terms.resize(n * n * points);
        for (size_t a = 0; a < n; ++a) {
            for (size_t b = 0; b < n; ++b) {
                const double* ga = &gradients[a * points];
                const double* gb = &gradients[b * points];
                const double* m = &hessians[(a * n + b) * points];
                double* t = &terms[(a * n + b) * points];
                for (size_t i = 0; i < points; ++i) {
                    const double e = w.errors[i];
                    t[i] = 2.0 * ga[i] * gb[i] / e / e + weights[i] * m[i];
                }
            }
        }
        addInOrder(terms.data(), points, hessian.data(), n * n);
        pixels += points;
    });

    const double k = static_cast<double>(static_cast<int32_t>(pixels));
    for (double& entry : hessian)
        entry /= k;
    return hessian;
}

void model_template::mEvaluate(const std::vector<double>& parameters, const std::vector<double>& x,
                               const std::vector<double>& y, std::vector<double>& values,
                               std::vector<double>& gradients, std::vector<double>* hessians, double h) const
{
    const size_t n = nParameters;
    const size_t points = x.size();
    values.resize(points);
    gradients.assign(points * n, 0.0);
    if (hessians)
        hessians->assign(points * n * n, 0.0);
    for (size_t k = 0; k < points; ++k) {
        values[k] = mValue(x[k], y[k], parameters);
        const std::vector<double> g = mGradient(x[k], y[k], parameters);
        for (size_t j = 0; j < n && j < g.size(); ++j)
            gradients[j * points + k] = g[j];
        if (hessians) {
            const std::vector<double> m = mHessian(x[k], y[k], parameters, h);
            for (size_t e = 0; e < n * n; ++e)
                (*hessians)[e * points + k] = m[e];
        }
    }
}

void model_template::testDerivatives(int32_t trials, double step) const
{
    random_source random;
    const size_t n = nParameters;
    double firstOrder = 0.0;
    double secondOrder = 0.0;
    for (int32_t trial = 0; trial < trials; ++trial) {
        const double x = 100.0 * random.uniform();
        const double y = 100.0 * random.uniform();
        std::vector<double> p(n), u(n);
        for (size_t i = 0; i < n; ++i) {
            const double lo = std::max(minParameters[i], -1000.0);
            const double hi = std::min(maxParameters[i], 1000.0);
            p[i] = lo + step + random.uniform() * (hi - lo - 2.0 * step);
            u[i] = random.uniform() - 0.5;
        }
        double norm = 0.0;
        for (double ui : u)
            norm += ui * ui;
        norm = std::sqrt(norm);
        std::vector<double> dp(n), moved(n);
        for (size_t i = 0; i < n; ++i) {
            dp[i] = step * u[i] / norm;
            moved[i] = p[i] + dp[i];
        }

        const double f0 = mValue(x, y, p);
        const double f1 = mValue(x, y, moved);
        const std::vector<double> g = mGradient(x, y, p);
        const std::vector<double> h = mHessian(x, y, p, defaultHessianStep);
        double linear = f1 - f0;
        double quadratic = 0.0;
        for (size_t i = 0; i < n; ++i) {
            linear -= g[i] * dp[i];
            for (size_t j = 0; j < n; ++j)
                quadratic += 0.5 * dp[i] * h[i * n + j] * dp[j];
        }
        firstOrder += std::fabs(linear / f1);
        secondOrder += std::fabs((linear - quadratic) / f1);
    }

    const double t = static_cast<double>(trials);
    printLine("Testing the derivatives of the '" + name + "' model :");
    printLine("For ||dP|| = " + formatG(step) + "; Mean first order relative errors are : " +
              formatG(firstOrder / t));
    printLine("For ||dP|| = " + formatG(step) + "; Mean second order relative errors are : " +
              formatG(secondOrder / t));
}

void model_template::simulate(const std::vector<double>& parameters, detector_frame& frame, double noise,
                              uint32_t seed) const
{
    if (parameters.size() != nParameters)
        failWith("Wrong number of parameters for " + name);

    const size_t pixels = static_cast<size_t>(std::max(frame.dataSize, 0));
    frame.counts.assign(pixels, 0.0);
    frame.errors.assign(pixels, 0.0);
    if (frame.size <= 0)
        return;

    random_source random(seed);
    const size_t side = static_cast<size_t>(frame.size);
    for (size_t k = 0; k < pixels; ++k) {
        const double x = static_cast<double>(k % side) * frame.pixelSize;
        const double y = static_cast<double>(k / side) * frame.pixelSize;
        const double f = mValue(x, y, parameters);
        frame.counts[k] = f + f * noise * random.normal();
        frame.errors[k] = f * noise;
    }
}
