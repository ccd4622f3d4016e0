#pragma once
// The AVX2 halves of vector_math, in a file of their own that is compiled for AVX2 and
// FMA and holds no inline library code (whose AVX2 copy could replace the plain one at
// link time). Only for processors with AVX2 and FMA.
#include <cstddef>

#if defined(__x86_64__)
void logArrayAvx2(const double* in, double* out, size_t n);
void expArrayAvx2(const double* in, double* out, size_t n);
#endif
