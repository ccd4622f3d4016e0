#include "frame/detector_frame.h"

#include <cmath>
#include <limits>

detector_frame::detector_frame(int32_t side, double pixelSize_)
    : dataSize(side * side),
      size(side),
      counts(static_cast<size_t>(side) * static_cast<size_t>(side), 0.0),
      errors(static_cast<size_t>(side) * static_cast<size_t>(side), 0.0),
      pixelSize(pixelSize_),
      loaded(false)
{
}

size_t readablePixelCount(const detector_frame& frame)
{
    if (frame.size <= 0 || frame.dataSize <= 0)
        return 0;
    size_t n = static_cast<size_t>(frame.dataSize);
    if (frame.counts.size() < n)
        n = frame.counts.size();
    if (frame.errors.size() < n)
        n = frame.errors.size();
    return n;
}

double detector_frame::ringMean(double cx, double cy, double r) const
{
    double sum = 0, used = 0;
    const auto take = [&](size_t k, double x, double y) {
        const double dx = x - cx, dy = y - cy;
        const double d = std::sqrt(dx * dx + dy * dy);
        if (counts[k] > 0 && d > r - 1 && errors[k] < maskedError && d < r + 1) {
            sum += counts[k];
            used += 1;
        }
    };
    // Only the rows and columns within reach of the ring can hold its pixels; the others
    // are skipped, which leaves the sum's terms and their order as they are.
    const double reach = (r + 1) * (1 + 1e-9) + 1e-300;
    const size_t n = readablePixelCount(*this);
    const size_t side = size > 0 ? static_cast<size_t>(size) : 0;
    if (!(pixelSize > 0) || !std::isfinite(pixelSize) || !std::isfinite(cx) || !std::isfinite(cy) ||
        !std::isfinite(reach)) {
        forEachPixel(*this, take);
        return sum / used;
    }
    // Squared distances certainly inside r - 1 or beyond r + 1, with room for the rounding
    // of the distance, spare the others the square root; only where the squares are finite.
    double inside = -1, beyond = std::numeric_limits<double>::infinity();
    if (r > 1 && r < 1e100) {
        inside = (r - 1) * (r - 1) * (1 - 1e-9);
        beyond = (r + 1) * (r + 1) * (1 + 1e-9);
    }
    // x - cx grows with the column, so the columns within reach are one run; its ends by
    // bisection with the same test.
    const auto dxOf = [&](size_t column) { return static_cast<double>(column) * pixelSize - cx; };
    const auto firstWhere = [&](size_t lo, size_t hi, auto holds) {
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (holds(mid))
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    };
    const size_t begin = firstWhere(0, side, [&](size_t c) { return dxOf(c) >= -reach; });
    const size_t end = firstWhere(begin, side, [&](size_t c) { return dxOf(c) > reach; });
    for (size_t row = 0; row * side < n; ++row) {
        const double y = static_cast<double>(row) * pixelSize;
        if (std::fabs(y - cy) > reach)
            continue;
        const double dy = y - cy;
        for (size_t column = begin, k = row * side + begin; column < end && k < n; ++column, ++k) {
            const double x = static_cast<double>(column) * pixelSize;
            const double dx = x - cx;
            const double squared = dx * dx + dy * dy;
            if (squared >= inside && squared <= beyond)
                take(k, x, y);
        }
    }
    return sum / used;
}
