#include "fit/table_starts.h"

#include <algorithm>
#include <cmath>

#include "numerics/matrix_inverse.h"

namespace {

// The grid's points: every combination of the shape parameters' start values.
std::vector<std::vector<double>> gridPoints(const model_template& model, const std::vector<double>& base,
                                            double outerRadius)
{
    std::vector<std::vector<double>> points = {base};
    for (size_t i = 0; i + 4 < model.nParameters; ++i) {
        const std::vector<double>& values = model.startValues[i];
        if (values.empty() || !std::isnan(model.fixedParameters[i]) || model.linearParameters[i])
            continue;
        const double scale = model.roles[i] == parameter_role::radius   ? outerRadius
                             : model.roles[i] == parameter_role::length ? 1.0 / outerRadius
                                                                        : 1.0;
        std::vector<std::vector<double>> next;
        for (const std::vector<double>& point : points)
            for (const double value : values) {
                std::vector<double> p = point;
                p[i] = std::min(std::max(value * scale, model.minParameters[i]), model.maxParameters[i]);
                next.push_back(p);
            }
        points = std::move(next);
    }
    return points;
}

// Weighted least squares of counts ~ rest + sum of a_j basis_j over the chosen columns;
// false where the normal equations cannot be solved.
// In q (balanced) the columns are scaled to a unit diagonal first: a power of q spans many
// orders of magnitude more than a flat background.
bool solve(const std::vector<size_t>& columns, const std::vector<double>& gradients, size_t points,
           const std::vector<double>& rest, const window_pixels& pixels, std::vector<double>& a, bool balanced)
{
    const size_t k = columns.size();
    std::vector<double> normal(k * k, 0.0), right(k, 0.0), inverse;
    for (size_t p = 0; p < points; ++p) {
        const double w = pixels.weights[p], target = pixels.counts[p] - rest[p];
        for (size_t i = 0; i < k; ++i) {
            const double bi = gradients[columns[i] * points + p];
            right[i] += w * bi * target;
            for (size_t j = 0; j < k; ++j)
                normal[i * k + j] += w * bi * gradients[columns[j] * points + p];
        }
    }
    if (k == 0) {
        a.clear();
        return true;
    }
    std::vector<double> unit(k, 1.0);
    if (balanced)
        for (size_t i = 0; i < k; ++i)
            unit[i] = normal[i * k + i] > 0.0 ? 1.0 / std::sqrt(normal[i * k + i]) : 1.0;
    if (balanced)
        for (size_t i = 0; i < k; ++i)
            for (size_t j = 0; j < k; ++j)
                normal[i * k + j] *= unit[i] * unit[j];
    if (!invertMatrix(normal, k, inverse))
        return false;
    a.assign(k, 0.0);
    for (size_t i = 0; i < k; ++i)
        for (size_t j = 0; j < k; ++j)
            a[i] += inverse[i * k + j] * right[j] * unit[j];
    if (balanced)
        for (size_t i = 0; i < k; ++i)
            a[i] *= unit[i];
    return true;
}

}  // namespace

std::vector<table_start> tableStarts(const model_template& model, const window_pixels& window,
                                     const std::vector<double>& geometry, size_t count)
{
    const size_t n = model.nParameters;
    std::vector<table_start> starts;
    if (n < 4 || geometry.size() != 4 || count == 0)
        return starts;
    const double x0 = geometry[2], y0 = geometry[3];
    window_pixels pixels;
    for (size_t i = 0; i < window.x.size(); ++i) {
        const double d = std::hypot(window.x[i] - x0, window.y[i] - y0);
        if (window.rmin < d && d < window.rmax) {
            pixels.x.push_back(window.x[i]);
            pixels.y.push_back(window.y[i]);
            pixels.counts.push_back(window.counts[i]);
            pixels.weights.push_back(window.weights[i]);
        }
    }
    const size_t points = pixels.x.size();
    if (points == 0)
        return starts;

    // Linear parameters start at 0 (or their bound), fixed ones at their value.
    std::vector<double> base(n, 0.0);
    std::vector<size_t> linear;
    for (size_t i = 0; i + 4 < n; ++i) {
        if (!std::isnan(model.fixedParameters[i]))
            base[i] = model.fixedParameters[i];
        else if (model.linearParameters[i])
            linear.push_back(i);
        base[i] = std::min(std::max(base[i], model.minParameters[i]), model.maxParameters[i]);
    }
    std::copy(geometry.begin(), geometry.end(), base.end() - 4);

    std::vector<double> values, gradients, rest(points);
    // In q the outer radius is the q there, along the first axis.
    double outer = window.rmax;
    if (model.qGeometry.known) {
        const double along[4] = {geometry[0], 1.0, x0, y0};
        outer = std::sqrt(squaredEllipticRadius(model.qGeometry, along, x0 + window.rmax * std::cos(geometry[0]),
                                                y0 + window.rmax * std::sin(geometry[0])));
    }
    for (std::vector<double> point : gridPoints(model, base, outer)) {
        for (const size_t i : linear)
            point[i] = 0.0;
        model.mEvaluate(point, pixels.x, pixels.y, values, gradients, nullptr, 0.0);
        for (size_t p = 0; p < points; ++p)
            rest[p] = values[p];
        // Each subset of the linear parameters held on their lower bound, the best feasible kept.
        double best = std::nan("");
        std::vector<double> bestPoint;
        for (unsigned held = 0; held < (1u << linear.size()); ++held) {
            std::vector<size_t> columns;
            std::vector<double> candidate = point;
            for (size_t j = 0; j < linear.size(); ++j) {
                const size_t i = linear[j];
                if (held & (1u << j))
                    candidate[i] = model.minParameters[i];
                else
                    columns.push_back(i);
            }
            bool holdable = true;
            for (size_t j = 0; j < linear.size(); ++j)
                holdable = holdable && (!(held & (1u << j)) || std::isfinite(model.minParameters[linear[j]]));
            if (!holdable)
                continue;
            std::vector<double> restHeld = rest;
            for (size_t j = 0; j < linear.size(); ++j)
                if ((held & (1u << j)) && candidate[linear[j]] != 0.0)
                    for (size_t p = 0; p < points; ++p)
                        restHeld[p] += candidate[linear[j]] * gradients[linear[j] * points + p];
            std::vector<double> a;
            if (!solve(columns, gradients, points, restHeld, pixels, a, model.qGeometry.known))
                continue;
            bool feasible = true;
            for (size_t c = 0; c < columns.size(); ++c) {
                candidate[columns[c]] = a[c];
                feasible = feasible && a[c] >= model.minParameters[columns[c]] && a[c] <= model.maxParameters[columns[c]];
            }
            if (!feasible)
                continue;
            double sum = 0.0;
            for (size_t p = 0; p < points; ++p) {
                double f = restHeld[p];
                for (size_t c = 0; c < columns.size(); ++c)
                    f += a[c] * gradients[columns[c] * points + p];
                const double r = pixels.counts[p] - f;
                sum += r * r * pixels.weights[p];
            }
            const double chi2 = sum / static_cast<double>(points);
            if (std::isfinite(chi2) && !(chi2 >= best)) {
                best = chi2;
                bestPoint = candidate;
            }
        }
        if (!bestPoint.empty())
            starts.push_back({bestPoint, best});
    }
    std::stable_sort(starts.begin(), starts.end(),
                     [](const table_start& a, const table_start& b) { return a.chi2 < b.chi2; });
    if (starts.size() > count)
        starts.resize(count);
    return starts;
}
