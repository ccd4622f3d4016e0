#pragma once
// The AVX2 body of porod_kernel, in a file of its own compiled for AVX2 without
// contraction into fused multiply-adds, so that its squared distances round exactly as
// the scalar selection's do. Holds no inline library code.
#include "fit/porod_kernel.h"

#if defined(__x86_64__)
size_t porodChiSquareSumsAvx2(const porod_kernel_input& in, double sums[8]);
size_t porodChiSquareHessianSumsAvx2(const porod_kernel_input& in, const porod_kernel_terms plus[7],
                                     const porod_kernel_terms minus[7], double h, double hessian[49]);
#endif
