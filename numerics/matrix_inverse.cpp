#include "numerics/matrix_inverse.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <limits>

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
