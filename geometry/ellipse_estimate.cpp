#include "geometry/ellipse_estimate.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "data/report.h"
#include "geometry/checked.h"
#include "geometry/ellipse.h"
#include "geometry/statistics.h"

namespace {
const double nan = std::numeric_limits<double>::quiet_NaN();
const int32_t levelCount = 10;

// Pixels that may be read: a frame whose vectors fall short of dataSize, or
// without rows, must not make us read outside them.
size_t pixelCount(const detector_frame& frame)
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

// Calls visit(k, x, y) for every pixel that may be read, in index order; the coordinates
// come row by row instead of from a division per pixel.
template <typename Visit>
void forEachPixel(const detector_frame& frame, Visit visit)
{
    const size_t n = pixelCount(frame);
    const size_t side = frame.size > 0 ? static_cast<size_t>(frame.size) : 0;
    for (size_t row = 0, k = 0; k < n; ++row) {
        const double y = static_cast<double>(row) * frame.pixelSize;
        for (size_t column = 0; column < side && k < n; ++column, ++k)
            visit(k, static_cast<double>(column) * frame.pixelSize, y);
    }
}

// Squared Mahalanobis distance of each point from the cloud's mean, times the
// determinant of the covariance matrix.
std::vector<double> scaledMahalanobis(const std::vector<double>& X, const std::vector<double>& Y,
                                      const std::vector<double>& moments)
{
    const double vx = moments[0], cxy = moments[1], vy = moments[2], mx = moments[3], my = moments[4];
    std::vector<double> r(X.size());
    for (size_t i = 0; i < X.size(); ++i) {
        const double dx = X[i] - mx, dy = Y[i] - my;
        r[i] = vx * (dy * dy) + vy * (dx * dx) - 2 * cxy * dx * dy;
    }
    return r;
}

// Sets the coordinates of the points beyond Q3 + 1.5 (Q3 - Q1) of r to NaN.
void dropOutliers(const std::vector<double>& r, std::vector<double>& X, std::vector<double>& Y)
{
    const int32_t m = static_cast<int32_t>(r.size());
    const std::vector<double> quartiles =
        valuesAtRanks(r, {static_cast<size_t>(m / 4), static_cast<size_t>((3 * m) / 4)});
    const double q1 = quartiles[0];
    const double q3 = quartiles[1];
    const double limit = q3 + 1.5 * (q3 - q1);
    for (size_t i = 0; i < r.size(); ++i) {
        if (r[i] > limit) {
            X[i] = nan;
            Y[i] = nan;
        }
    }
}

// The 40th and 70th percentiles of all counts; NaN when there are none.
void percentileLevels(const detector_frame& frame, double& g, double& h)
{
    const uint64_t n = frame.counts.size();
    if (n == 0) {
        g = h = nan;
        return;
    }
    const std::vector<double> levels =
        valuesAtRanks(frame.counts, {static_cast<size_t>((4 * n) / 10), static_cast<size_t>((7 * n) / 10)});
    g = levels[0];
    h = levels[1];
}

// The level conic of the selected points: their moments with outliers dropped, scaled to
// enclose every point.
std::vector<double> conicOfPoints(const std::vector<double>& X, const std::vector<double>& Y);

// The unmasked pixels above a level, in index order: their coordinates and counts.
struct level_pixels {
    std::vector<double> x, y, counts;
};

level_pixels pixelsAbove(const detector_frame& frame, double level)
{
    level_pixels above;
    forEachPixel(frame, [&](size_t k, double x, double y) {
        if (frame.counts[k] > level && frame.errors[k] < maskedError) {
            above.x.push_back(x);
            above.y.push_back(y);
            above.counts.push_back(frame.counts[k]);
        }
    });
    return above;
}

// levelEllipse from the pixels above a lower level: the same pixels in the same order
// as a pass over the whole frame would select.
std::vector<double> levelEllipseOf(const level_pixels& candidates, double level)
{
    std::vector<double> X, Y;
    for (size_t i = 0; i < candidates.counts.size(); ++i) {
        if (candidates.counts[i] > level) {
            X.push_back(candidates.x[i]);
            Y.push_back(candidates.y[i]);
        }
    }
    return conicOfPoints(X, Y);
}

// The estimate; returns the message of the step that found no ellipse, or nullptr.
const char* estimateInto(const detector_frame& frame, std::vector<double>& ellipse, std::vector<double>& errors,
                         double* sigmaMin, double* sigmaMax, double innerRing, double outerRing)
{
    const double c = frame.size * 0.5;
    double g = frame.ringMean(c, c, outerRing);
    double h = frame.ringMean(c, c, innerRing);
    if (std::isnan(g) || std::isnan(h))
        percentileLevels(frame, g, h);

    std::vector<double> levels;
    if (const char* message = mapIntervalChecked(g, h, levelCount, levels))
        return message;

    double smallest = std::numeric_limits<double>::infinity(), largest = 0;
    std::vector<double> sum(6, 0.0);
    // One pass over the frame for the pixels above the lowest level; each level then
    // selects among them.
    double lowest = std::numeric_limits<double>::infinity();
    for (double level : levels)
        lowest = std::isnan(level) ? -std::numeric_limits<double>::infinity() : std::min(lowest, level);
    const level_pixels candidates = pixelsAbove(frame, lowest);
    for (double level : levels) {
        std::vector<double> canonical;
        if (const char* message = generalToCanonicalChecked(levelEllipseOf(candidates, level), canonical))
            return message;
        const double sigma = 1 / canonical[1];
        if (sigma < smallest)
            smallest = sigma;
        if (sigma > largest)
            largest = sigma;
        const std::vector<double> general =
            canonicalToGeneral({canonical[0], canonical[1] / canonical[2], 1, canonical[3], canonical[4]});
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] += general[i];
    }
    for (double& coefficient : sum)
        coefficient /= levelCount;

    std::vector<double> mean;
    if (const char* message = generalToCanonicalChecked(sum, mean))
        return message;
    if (sigmaMin && sigmaMax) {
        *sigmaMin = smallest;
        *sigmaMax = largest;
    }

    // The level conics lie across the pattern; its long axis is a right angle further.
    double theta = mean[0] + M_PI / 2;
    if (theta > M_PI)
        theta -= M_PI;
    const double w = mean[2];
    const double D = mean[1] / mean[2];
    const double p = frame.pixelSize;
    ellipse = {theta, D, 1, mean[3], mean[4]};
    errors = {(p / 2) / smallest / D / (D * D - 1), (D + 1) / w / smallest * p * 0.5, 0, p / 2, p / 2};
    return nullptr;
}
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
    const size_t n = pixelCount(*this);
    const size_t side = size > 0 ? static_cast<size_t>(size) : 0;
    if (!(pixelSize > 0) || !std::isfinite(pixelSize) || !std::isfinite(cx) || !std::isfinite(cy) ||
        !std::isfinite(reach)) {
        forEachPixel(*this, take);
        return sum / used;
    }
    for (size_t row = 0, k = 0; k < n; ++row, k = row * side) {
        const double y = static_cast<double>(row) * pixelSize;
        if (std::fabs(y - cy) > reach)
            continue;
        for (size_t column = 0; column < side && k < n; ++column, ++k) {
            const double x = static_cast<double>(column) * pixelSize;
            if (std::fabs(x - cx) <= reach)
                take(k, x, y);
        }
    }
    return sum / used;
}

std::vector<double> levelEllipse(const detector_frame& frame, double level)
{
    return levelEllipseOf(pixelsAbove(frame, level), level);
}

namespace {

std::vector<double> conicOfPoints(const std::vector<double>& X, const std::vector<double>& Y)
{
    std::vector<double> inX = X, inY = Y;
    // Without a selected pixel there are no quartiles; the moments below are NaN.
    if (!X.empty())
        dropOutliers(scaledMahalanobis(X, Y, varianceCovariance(X, Y)), inX, inY);

    const std::vector<double> inliers = varianceCovariance(inX, inY);
    const double A = inliers[0], B = 2 * inliers[1], C = inliers[2], u = inliers[3], t = inliers[4];
    double G = 0;
    for (size_t i = 0; i < X.size(); ++i) {
        const double dx = X[i] - u, dy = Y[i] - t;
        const double q = A * (dx * dx) + B * dx * dy + C * (dy * dy);
        if (q > G)
            G = q;
    }
    return {A, B, C, -2 * A * u - B * t, -B * u - 2 * C * t, A * (u * u) + B * u * t + C * (t * t) - G};
}

}  // namespace

bool tryEstimateEllipse(const detector_frame& frame, std::vector<double>& ellipse, std::vector<double>& errors,
                        double* sigmaMin, double* sigmaMax, double innerRing, double outerRing)
{
    if (const char* message = estimateInto(frame, ellipse, errors, sigmaMin, sigmaMax, innerRing, outerRing)) {
        printLine(message);
        return false;
    }
    return true;
}

std::vector<double> estimateEllipse(const detector_frame& frame, std::vector<double>& errors, double* sigmaMin,
                                    double* sigmaMax)
{
    std::vector<double> ellipse;
    if (const char* message =
            estimateInto(frame, ellipse, errors, sigmaMin, sigmaMax, defaultInnerLevelRing, defaultOuterLevelRing))
        failWith(message);
    return ellipse;
}

std::vector<double> ellipticRadii(int32_t count, int32_t rowLength, double pixelSize,
                                  const std::vector<double>& ellipse)
{
    const elliptic_radius radius(rowLength, pixelSize, ellipse);
    std::vector<double> radii(count > 0 ? static_cast<size_t>(count) : 0);
    for (int32_t i = 0; i < count; ++i)
        radii[static_cast<size_t>(i)] = radius.at(i);
    return radii;
}
