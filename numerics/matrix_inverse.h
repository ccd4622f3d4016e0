#pragma once
#include <cstddef>
#include <vector>

// The inverse of the n x n row-major matrix a, by Gauss-Jordan elimination with partial
// pivoting. False, with inverse all NaN, when a is singular or holds a non-finite entry.
bool invertMatrix(const std::vector<double>& a, size_t n, std::vector<double>& inverse);
