#include "geometry/statistics.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "data/detector_frame.h"
#include "data/report.h"
#include "geometry/checked.h"

namespace {
bool usableForRegression(double x, double y, double s, double xmin, double xmax)
{
    // Infinite values are out; NaN x or y are not caught here (NaN x fails the bounds).
    if (std::fabs(x) > DBL_MAX || std::fabs(y) > DBL_MAX)
        return false;
    return s < maskedError && xmin < x && x < xmax;
}

// Strict weak ordering with NaN after every number; the index breaks ties so that
// any sorting or selection algorithm yields the same ranks.
struct ascendingNanLast {
    const std::vector<double>& values;
    bool operator()(int32_t i, int32_t j) const
    {
        const double a = values[static_cast<size_t>(i)], b = values[static_cast<size_t>(j)];
        const bool aNan = std::isnan(a), bNan = std::isnan(b);
        if (aNan != bNan)
            return bNan;
        if (!aNan && a != b)
            return a < b;
        return i < j;
    }
};
}

std::vector<double> linearRegression(const std::vector<double>& x, const std::vector<double>& y,
                                     const std::vector<double>& s, double xmin, double xmax)
{
    if (y.size() != x.size() || s.size() != y.size())
        failWith("linearRegression : Both three vectors must have same dimensions!");
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, smax = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        if (!usableForRegression(x[i], y[i], s[i], xmin, xmax))
            continue;
        n += 1;
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
        if (s[i] > smax)
            smax = s[i];
    }
    const double mx = sx / n, my = sy / n;
    const double vx = sxx / n - mx * mx;
    const double slope = (sxy / n - mx * my) / vx;
    const double intercept = my - mx * slope;
    const double slopeError = std::sqrt(smax * smax / n / vx);
    const double interceptError = std::sqrt(smax * smax / n * (mx * mx / vx + 1));
    return {intercept, slope, interceptError, slopeError};
}

std::vector<double> varianceCovariance(const std::vector<double>& X, const std::vector<double>& Y)
{
    if (X.size() != Y.size())
        failWith("varianceCovariance : X(" + std::to_string(X.size()) + ") and Y(" + std::to_string(Y.size()) +
                 ") must be of same sizes;");
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
    for (size_t i = 0; i < X.size(); ++i) {
        if (std::isnan(X[i]) || std::isnan(Y[i]))
            continue;
        n += 1;
        sx += X[i];
        sy += Y[i];
        sxx += X[i] * X[i];
        sxy += X[i] * Y[i];
        syy += Y[i] * Y[i];
    }
    const double mx = sx / n, my = sy / n;
    return {sxx / n - mx * mx, sxy / n - mx * my, syy / n - my * my, mx, my};
}

const char* mapIntervalChecked(double a, double b, int32_t n, std::vector<double>& values)
{
    if (a == b)
        return "Cannot map null interval;";
    if (n < 2)
        return "Cannot map interval with less than 2 values;";
    double lo = a, hi = b;
    if (a > b) {
        lo = b;
        hi = a;
    }
    values.assign(static_cast<size_t>(n), 0.0);
    for (int32_t i = 0; i < n; ++i)
        values[static_cast<size_t>(i)] = i * (hi - lo) / (n - 1) + lo;
    return nullptr;
}

std::vector<double> mapInterval(double a, double b, int32_t n)
{
    std::vector<double> values;
    if (const char* message = mapIntervalChecked(a, b, n, values))
        failWith(message);
    return values;
}

std::vector<int32_t> sortIndices(std::vector<double> values)
{
    std::vector<int32_t> order(values.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), ascendingNanLast{values});
    return order;
}

namespace {
// The index of the count-th value (from 0) that matches, in index order.
template <typename Match>
size_t nthMatching(const std::vector<double>& values, size_t count, Match match)
{
    for (size_t i = 0; i < values.size(); ++i)
        if (match(values[i]) && count-- == 0)
            return i;
    return values.size();
}

// Puts the number of each rank (ascending, distinct, all within [begin, end) counted from
// base) at its place, as nth_element does for one rank.
void selectRanks(double* base, double* begin, double* end, const size_t* first, const size_t* last)
{
    const size_t count = static_cast<size_t>(last - first);
    const size_t n = static_cast<size_t>(end - begin);
    if (count == 0)
        return;
    // Several ranks in a long range: one pass around a pivot between them, from a small
    // sample, leaves each rank's selection its side of the range (for the quartiles about
    // a third less work than one selection after the other).
    const size_t sampleSize = 9;
    if (count >= 2 && n >= 8 * sampleSize) {
        double sample[sampleSize];
        for (size_t i = 0; i < sampleSize; ++i)
            sample[i] = begin[i * n / sampleSize + n / (2 * sampleSize)];
        const size_t between = (first[count / 2 - 1] + first[count / 2]) / 2 - static_cast<size_t>(begin - base);
        double* target = sample + between * sampleSize / n;
        std::nth_element(sample, target, sample + sampleSize);
        const double pivot = *target;
        double* split = std::partition(begin, end, [pivot](double v) { return v < pivot; });
        const size_t* divide = std::lower_bound(first, last, static_cast<size_t>(split - base));
        // No number below the pivot: the pass split nothing, and the ranks go on one by one.
        if (split != begin) {
            if (divide != first && divide != last) {
                selectRanks(base, begin, split, first, divide);
                selectRanks(base, split, end, divide, last);
                return;
            }
            if (divide == last)
                end = split;
            else
                begin = split;
        }
    }
    // Highest rank first: each selection leaves the lower ranks in front of it.
    for (const size_t* rank = last; rank != first;) {
        --rank;
        std::nth_element(begin, base + *rank, end);
        end = base + *rank;
    }
}
}

std::vector<double> valuesAtRanks(const std::vector<double>& values, const std::vector<size_t>& ranks)
{
    // Selection on the numbers alone: equal numbers have equal bits except the two zeros,
    // and NaN sort after them, so only a zero or a NaN at a rank needs the index order.
    const auto isNan = [](double v) { return std::isnan(v); };
    std::vector<double> numbers = values;
    if (std::any_of(values.begin(), values.end(), isNan))
        numbers.erase(std::remove_if(numbers.begin(), numbers.end(), isNan), numbers.end());
    const size_t m = numbers.size();
    std::vector<size_t> selected;
    for (size_t rank : ranks)
        if (rank < m)
            selected.push_back(rank);
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    selectRanks(numbers.data(), numbers.data(), numbers.data() + m, selected.data(),
                selected.data() + selected.size());

    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> result;
    result.reserve(ranks.size());
    for (size_t rank : ranks) {
        if (rank >= m) {
            const size_t i = nthMatching(values, rank - m, isNan);
            result.push_back(i < values.size() ? values[i] : nan);
        } else if (numbers[rank] == 0) {
            size_t below = 0;
            for (double v : values)
                below += v < 0;
            result.push_back(values[nthMatching(values, rank - below, [](double v) { return v == 0; })]);
        } else {
            result.push_back(numbers[rank]);
        }
    }
    return result;
}

bool invertMatrix(const std::vector<double>& a, size_t n, std::vector<double>& inverse)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    inverse.assign(n * n, nan);
    if (a.size() != n * n)
        return false;
    std::vector<double> m = a;
    std::vector<double> inv(n * n, 0.0);
    for (size_t i = 0; i < n; ++i)
        inv[i * n + i] = 1.0;
    double largest = 0.0;
    for (double v : m) {
        if (!std::isfinite(v))
            return false;
        largest = std::max(largest, std::fabs(v));
    }
    for (size_t col = 0; col < n; ++col) {
        size_t pivot = col;
        for (size_t row = col + 1; row < n; ++row)
            if (std::fabs(m[row * n + col]) > std::fabs(m[pivot * n + col]))
                pivot = row;
        // A pivot at rounding level of the matrix's scale means a singular matrix.
        if (!(std::fabs(m[pivot * n + col]) > largest * 1e-14 * static_cast<double>(n)))
            return false;
        if (pivot != col) {
            for (size_t k = 0; k < n; ++k) {
                std::swap(m[pivot * n + k], m[col * n + k]);
                std::swap(inv[pivot * n + k], inv[col * n + k]);
            }
        }
        const double d = m[col * n + col];
        for (size_t k = 0; k < n; ++k) {
            m[col * n + k] /= d;
            inv[col * n + k] /= d;
        }
        for (size_t row = 0; row < n; ++row) {
            if (row == col)
                continue;
            const double f = m[row * n + col];
            if (f == 0.0)
                continue;
            for (size_t k = 0; k < n; ++k) {
                m[row * n + k] -= f * m[col * n + k];
                inv[row * n + k] -= f * inv[col * n + k];
            }
        }
    }
    inverse = inv;
    return true;
}
