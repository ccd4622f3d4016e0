#pragma once
// Logarithm and exponential over whole arrays, a vector of values per call where the
// processor has one (glibc's vector math library; AVX2 when present). Every result lies
// within 4 ulp of the correctly rounded one, and special values (0, negatives, NaN,
// infinities, overflow) give what std::log and std::exp give. A value gives the same
// result wherever it stands in the array. in and out may be the same array.
#include <cstddef>

void logArray(const double* in, double* out, size_t n);
void expArray(const double* in, double* out, size_t n);
