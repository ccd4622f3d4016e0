#pragma once
#include <vector>

// Unweighted line fit over the points with xmin < x < xmax and s < 1e10:
// [intercept, slope, uncertainty of intercept, uncertainty of slope].
std::vector<double> linearRegression(const std::vector<double>& x, const std::vector<double>& y,
                                     const std::vector<double>& s, double xmin, double xmax);

// Population moments of the pairs without NaN: [var X, cov XY, var Y, mean X, mean Y].
std::vector<double> varianceCovariance(const std::vector<double>& X, const std::vector<double>& Y);
