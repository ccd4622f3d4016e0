/*
 * Gathers sums over the usable points in one pass, then forms variances and covariances as the
 * mean of a product less the product of the means. Without a usable point n stays 0 and the
 * results are NaN.
 */
#include "geometry/statistics.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "frame/detector_frame.h"
#include "support/messages.h"

namespace {
bool usableForRegression(double x, double y, double s, double xmin, double xmax)
{
    // Infinite values are out; NaN x or y are not caught here (NaN x fails the bounds).
    if (std::fabs(x) > DBL_MAX || std::fabs(y) > DBL_MAX)
        return false;
    // A NaN s fails the comparison, so such a point is left out like a masked one.
    return s < maskedError && xmin < x && x < xmax;
}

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
    // Points (0, 1), (1, 3), (2, 5) give mx 1, my 3, vx 2/3 and covariance 4/3, hence slope 2 and
    // intercept 1.
    const double slope = (sxy / n - mx * my) / vx;
    const double intercept = my - mx * slope;
    // The largest s among the points used stands for the uncertainty of each, so one poor point
    // widens both errors.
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
        // A NaN on either side drops the whole pair, keeping all five moments on the same points.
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
