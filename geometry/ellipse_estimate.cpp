#include "geometry/ellipse_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "support/messages.h"
#include "geometry/ellipse.h"
#include "geometry/statistics.h"
#include "numerics/even_spacing.h"
#include "numerics/sorting.h"

namespace {
const double nan = std::numeric_limits<double>::quiet_NaN();
const int32_t levelCount = 10;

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

// The unmasked pixels above a level, in index order: their coordinates and counts.
struct level_pixels {
    std::vector<double> x, y, counts;
};

// Buffers of the level conics, kept from one level to the next.
struct conic_work {
    std::vector<double> r, inX, inY;
};

// The level conic of the selected points: their moments with outliers dropped, scaled to
// enclose every point.
std::vector<double> conicOfPoints(const std::vector<double>& X, const std::vector<double>& Y, conic_work& work);

// Most pixels of a large frame lie below the lowest level: they are passed over a block
// at a time, two counts to a comparison (the compiler does not vectorise the scalar form).
const size_t block = 8;

bool anyAbove(const double* counts, double level)
{
    typedef double two_counts __attribute__((vector_size(16)));
    typedef long long two_flags __attribute__((vector_size(16)));
    const two_counts bound = {level, level};
    two_flags above = {0, 0};
    for (size_t j = 0; j < block; j += 2) {
        two_counts values;
        std::memcpy(&values, counts + j, sizeof values);
        above |= (two_flags)(values > bound);
    }
    return (above[0] | above[1]) != 0;
}

level_pixels pixelsAbove(const detector_frame& frame, double level)
{
    level_pixels above;
    const size_t n = readablePixelCount(frame);
    const size_t side = frame.size > 0 ? static_cast<size_t>(frame.size) : 0;
    const double* counts = frame.counts.data();
    const double* errors = frame.errors.data();
    const double p = frame.pixelSize;
    for (size_t row = 0, k = 0; k < n; ++row) {
        const size_t rowStart = k, rowEnd = std::min(n, k + side);
        const double y = static_cast<double>(row) * p;
        while (k < rowEnd) {
            if (k + block <= rowEnd && !anyAbove(counts + k, level)) {
                k += block;
                continue;
            }
            const size_t stop = std::min(rowEnd, k + block);
            for (; k < stop; ++k) {
                if (counts[k] > level && errors[k] < maskedError) {
                    above.x.push_back(static_cast<double>(k - rowStart) * p);
                    above.y.push_back(y);
                    above.counts.push_back(counts[k]);
                }
            }
        }
    }
    return above;
}

// Keeps the pixels of from above the level, in their order, in to (which may be from).
void keepAbove(const level_pixels& from, double level, level_pixels& to)
{
    const size_t n = from.counts.size();
    to.x.resize(n);
    to.y.resize(n);
    to.counts.resize(n);
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        // Written always, counted when kept: no branch to mispredict at the level's edge.
        const double count = from.counts[i];
        to.x[kept] = from.x[i];
        to.y[kept] = from.y[i];
        to.counts[kept] = count;
        kept += count > level;
    }
    to.x.resize(kept);
    to.y.resize(kept);
    to.counts.resize(kept);
}

// The estimate. Without a problem to fill (estimateEllipse), a frame without an ellipse
// ends the process in the numeric step that finds none, with its message; with one, the
// steps are checked before they are taken, and false comes back with what failed in words.
bool estimateInto(const detector_frame& frame, std::vector<double>& ellipse, std::vector<double>& errors,
                  double* sigmaMin, double* sigmaMax, double innerRing, double outerRing, double cx, double cy,
                  std::string* problem)
{
    const double c = frame.size * 0.5;
    if (std::isnan(cx) || std::isnan(cy))
        cx = cy = c;
    double g = frame.ringMean(cx, cy, outerRing);
    double h = frame.ringMean(cx, cy, innerRing);
    const bool fromRings = !std::isnan(g) && !std::isnan(h);
    if (!fromRings)
        percentileLevels(frame, g, h);
    if (problem && g == h) {
        *problem = fromRings ? "the mean counts on the rings at " + formatG(innerRing) + " and " +
                                   formatG(outerRing) + " pixels around (" + formatG(cx) + ", " + formatG(cy) +
                                   ") are equal (" + formatG(g) + ")"
                             : "the 40th and 70th percentiles of the counts are equal (" + formatG(g) + ")";
        return false;
    }
    const std::vector<double> levels = mapInterval(g, h, levelCount);

    double smallest = std::numeric_limits<double>::infinity(), largest = 0;
    std::vector<double> sum(6, 0.0);
    const std::vector<std::vector<double>> forms = levelEllipses(frame, levels);
    for (size_t l = 0; l < forms.size(); ++l) {
        std::vector<double> canonical;
        if (const char* message = generalToCanonicalChecked(forms[l], canonical)) {
            if (!problem)
                failWith(message);
            // The moments of points on one line (one pixel, one row) make no ellipse.
            *problem = "the pixels above the level " + formatG(levels[l]) + " (outliers left out) lie on one line";
            return false;
        }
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
    if (const char* message = generalToCanonicalChecked(sum, mean)) {
        if (!problem)
            failWith(message);
        *problem = "the mean of the levels' conics is no ellipse";
        return false;
    }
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
    return true;
}
}

std::vector<double> levelEllipse(const detector_frame& frame, double level)
{
    const level_pixels above = pixelsAbove(frame, level);
    conic_work work;
    return conicOfPoints(above.x, above.y, work);
}

std::vector<std::vector<double>> levelEllipses(const detector_frame& frame, const std::vector<double>& levels)
{
    // One pass over the frame for the pixels above the lowest level; each level then
    // selects among them.
    double lowest = std::numeric_limits<double>::infinity();
    for (double level : levels)
        lowest = std::isnan(level) ? -std::numeric_limits<double>::infinity() : std::min(lowest, level);
    const level_pixels candidates = pixelsAbove(frame, lowest);
    // A level not below the one before selects among that one's pixels: the same pixels in
    // the same order, from a shorter list.
    std::vector<std::vector<double>> forms;
    level_pixels selected;
    conic_work work;
    const double* previous = nullptr;
    for (const double& level : levels) {
        keepAbove(previous && *previous <= level ? selected : candidates, level, selected);
        previous = &level;
        forms.push_back(conicOfPoints(selected.x, selected.y, work));
    }
    return forms;
}

namespace {

std::vector<double> conicOfPoints(const std::vector<double>& X, const std::vector<double>& Y, conic_work& work)
{
    // Without a selected pixel there are no quartiles; the moments below are NaN.
    if (!X.empty()) {
        // Outliers: points beyond Q3 + 1.5 (Q3 - Q1) of the squared Mahalanobis distance
        // from the cloud's mean times the covariance matrix's determinant.
        const std::vector<double> moments = varianceCovariance(X, Y);
        const double vx = moments[0], cxy = moments[1], vy = moments[2], mx = moments[3], my = moments[4];
        const size_t m = X.size();
        const double* x = X.data();
        const double* y = Y.data();
        work.r.resize(m);
        double* r = work.r.data();
        for (size_t i = 0; i < m; ++i) {
            const double dx = x[i] - mx, dy = y[i] - my;
            r[i] = vx * (dy * dy) + vy * (dx * dx) - 2 * cxy * dx * dy;
        }
        const std::vector<double> quartiles = valuesAtRanks(work.r, {m / 4, (3 * m) / 4});
        const double limit = quartiles[1] + 1.5 * (quartiles[1] - quartiles[0]);
        work.inX.resize(m);
        work.inY.resize(m);
        double* inX = work.inX.data();
        double* inY = work.inY.data();
        // Written in this form the loop is vectorised.
        for (size_t i = 0; i < m; ++i) {
            double xi = x[i], yi = y[i];
            if (r[i] > limit) {
                xi = nan;
                yi = nan;
            }
            inX[i] = xi;
            inY[i] = yi;
        }
    } else {
        work.inX.clear();
        work.inY.clear();
    }

    const std::vector<double> inliers = varianceCovariance(work.inX, work.inY);
    const double A = inliers[0], B = 2 * inliers[1], C = inliers[2], u = inliers[3], t = inliers[4];
    // The largest q: four running maxima instead of one chain give the same value (a NaN q
    // never counts, and a zero maximum stays +0).
    const auto q = [&](size_t i) {
        const double dx = X[i] - u, dy = Y[i] - t;
        return A * (dx * dx) + B * dx * dy + C * (dy * dy);
    };
    double most[4] = {0, 0, 0, 0};
    const size_t n = X.size();
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (size_t j = 0; j < 4; ++j)
            most[j] = std::max(most[j], q(i + j));
    for (; i < n; ++i)
        most[0] = std::max(most[0], q(i));
    const double G = std::max(std::max(most[0], most[1]), std::max(most[2], most[3]));
    return {A, B, C, -2 * A * u - B * t, -B * u - 2 * C * t, A * (u * u) + B * u * t + C * (t * t) - G};
}

}  // namespace

bool tryEstimateEllipse(const detector_frame& frame, std::vector<double>& ellipse, std::vector<double>& errors,
                        double* sigmaMin, double* sigmaMax, double innerRing, double outerRing, double ringCentreX,
                        double ringCentreY, std::string* problem)
{
    std::string found;
    const bool ok = estimateInto(frame, ellipse, errors, sigmaMin, sigmaMax, innerRing, outerRing, ringCentreX,
                                 ringCentreY, &found);
    if (problem)
        *problem = ok ? std::string() : found;
    return ok;
}

std::vector<double> estimateEllipse(const detector_frame& frame, std::vector<double>& errors, double* sigmaMin,
                                    double* sigmaMax)
{
    std::vector<double> ellipse;
    estimateInto(frame, ellipse, errors, sigmaMin, sigmaMax, defaultInnerLevelRing, defaultOuterLevelRing,
                 std::nan(""), std::nan(""), nullptr);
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
