#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Unweighted line fit over the points with xmin < x < xmax and s < 1e10:
// [intercept, slope, uncertainty of intercept, uncertainty of slope].
std::vector<double> linearRegression(const std::vector<double>& x, const std::vector<double>& y,
                                     const std::vector<double>& s, double xmin, double xmax);

// Population moments of the pairs without NaN: [var X, cov XY, var Y, mean X, mean Y].
std::vector<double> varianceCovariance(const std::vector<double>& X, const std::vector<double>& Y);

// n evenly spaced values from the smaller to the larger end, both included.
std::vector<double> mapInterval(double a, double b, int32_t n);

// Ascending order of the values as a permutation (NaN values last); the copy ends up sorted.
std::vector<int32_t> sortIndices(std::vector<double> values);

// The values at the given ranks of that order (each rank below the number of values),
// found by partial selection instead of a full sort.
std::vector<double> valuesAtRanks(const std::vector<double>& values, const std::vector<size_t>& ranks);

// The inverse of the n x n row-major matrix a, by Gauss-Jordan elimination with partial
// pivoting. False, with inverse all NaN, when a is singular or holds a non-finite entry.
bool invertMatrix(const std::vector<double>& a, size_t n, std::vector<double>& inverse);
