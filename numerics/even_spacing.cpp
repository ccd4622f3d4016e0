#include "numerics/even_spacing.h"

#include "support/messages.h"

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
