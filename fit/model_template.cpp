#include "fit/model_template.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "data/report.h"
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
    static constexpr size_t capacity = 256;
    std::vector<double> x, y, counts, errors;
    window_block()
    {
        for (std::vector<double>* v : {&x, &y, &counts, &errors})
            v->reserve(capacity);
    }
    void clear()
    {
        for (std::vector<double>* v : {&x, &y, &counts, &errors})
            v->clear();
    }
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
    // Rows and columns farther than this from the centre cannot hold a window pixel: the
    // distance is at least the row or column offset, up to rounding. NaN skips nothing.
    const double reach = rmax + rmax * 1e-9 + 1.0;
    window_block block;
    for (size_t row = 0, k = 0; k < pixels; ++row) {
        const double y = static_cast<double>(row) * frame.pixelSize;
        const size_t rowEnd = std::min(k + side, pixels);
        if (std::fabs(y - y0) > reach) {
            k = rowEnd;
            continue;
        }
        for (size_t column = 0; k < rowEnd; ++column, ++k) {
            const double x = static_cast<double>(column) * frame.pixelSize;
            if (std::fabs(x - x0) > reach)
                continue;
            const double distance = std::sqrt((x - x0) * (x - x0) + (y - y0) * (y - y0));
            const double count = frame.counts[k];
            const double error = frame.errors[k];
            if (inFitWindow(count, error, distance, rmin, rmax)) {
                block.x.push_back(x);
                block.y.push_back(y);
                block.counts.push_back(count);
                block.errors.push_back(error);
                if (block.x.size() == window_block::capacity) {
                    take(block);
                    block.clear();
                }
            }
        }
    }
    if (!block.x.empty())
        take(block);
}

// sums[j] += w[i] * terms[j * points + i] (or terms alone when w is null) for i in order:
// every sum takes its terms in pixel order, several sums side by side.
template <size_t Width>
void addWeightedSideBySide(const double* w, const double* terms, size_t points, double* sums)
{
    double acc[Width];
    for (size_t j = 0; j < Width; ++j)
        acc[j] = sums[j];
    for (size_t i = 0; i < points; ++i)
        for (size_t j = 0; j < Width; ++j)
            acc[j] += w ? w[i] * terms[j * points + i] : terms[j * points + i];
    for (size_t j = 0; j < Width; ++j)
        sums[j] = acc[j];
}

void addWeighted(const double* w, const double* terms, size_t points, double* sums, size_t count)
{
    size_t j = 0;
    for (; j + 8 <= count; j += 8)
        addWeightedSideBySide<8>(w, terms + j * points, points, sums + j);
    for (; j + 4 <= count; j += 4)
        addWeightedSideBySide<4>(w, terms + j * points, points, sums + j);
    for (; j < count; ++j)
        addWeightedSideBySide<1>(w, terms + j * points, points, sums + j);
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

double model_template::chiSquare(const detector_frame& frame, const std::vector<double>& parameters,
                                 std::vector<double>* gradient, double rmin, double rmax, int32_t* count) const
{
    if (parameters.size() != nParameters)
        failWith("model_template::chiSquare : Wrong number of parameters for " + name);

    const size_t n = nParameters;
    double sum = 0.0;
    std::vector<double> gradientSum(n, 0.0);
    size_t pixels = 0;
    std::vector<double> values, gradients, squares, weights;
    forEachWindowBlock(frame, parameters[n - 2], parameters[n - 1], rmin, rmax, [&](const window_block& w) {
        const size_t points = w.x.size();
        mEvaluate(parameters, w.x, w.y, values, gradients, nullptr, 0.0);
        squares.resize(points);
        weights.resize(points);
        for (size_t i = 0; i < points; ++i) {
            const double c = w.counts[i];
            const double e = w.errors[i];
            const double r = c - values[i];
            squares[i] = r * r / e / e;
            weights[i] = -2.0 * r / e / e;
        }
        // Each sum takes its terms in pixel order.
        for (size_t i = 0; i < points; ++i)
            sum += squares[i];
        addWeighted(weights.data(), gradients.data(), points, gradientSum.data(), n);
        pixels += points;
    });

    const double k = static_cast<double>(static_cast<int32_t>(pixels));
    if (gradient) {
        for (double& g : gradientSum)
            g /= k;
        *gradient = std::move(gradientSum);
    }
    if (count)
        *count = static_cast<int32_t>(pixels);
    return sum / k;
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
                                                     double rmax) const
{
    if (parameters.size() != nParameters)
        failWith("model_template::chiSquareHessian : Wrong number of parameters for " + name);

    const size_t n = nParameters;
    std::vector<double> hessian(n * n, 0.0);
    size_t pixels = 0;
    std::vector<double> values, gradients, hessians, weights, terms;
    forEachWindowBlock(frame, parameters[n - 2], parameters[n - 1], rmin, rmax, [&](const window_block& w) {
        const size_t points = w.x.size();
        mEvaluate(parameters, w.x, w.y, values, gradients, &hessians, 1e-5);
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
        addWeighted(nullptr, terms.data(), points, hessian.data(), n * n);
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
        const std::vector<double> h = mHessian(x, y, p, 1e-5);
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
