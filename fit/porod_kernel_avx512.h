#pragma once
// The chi-square sums and Hessian sums of porod_kernel eight lanes at a time, in a file of its own
// compiled for AVX-512 without contraction. Every lane's arithmetic, the blocks and the
// order of the sums are the AVX2 kernel's, so both give the same bits.
#include "fit/porod_kernel.h"

#if defined(__x86_64__)
size_t porodChiSquareSumsAvx512(const porod_kernel_input& in, double sums[8]);
size_t porodChiSquareHessianSumsAvx512(const porod_kernel_input& in, const porod_kernel_terms plus[7],
                                       const porod_kernel_terms minus[7], double h, double hessian[49]);
#endif
