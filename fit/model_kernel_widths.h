#pragma once
// The kernels at each width, for the dispatch and for tests that hold the widths to the
// same bits. Only on a processor with the instruction set.
#include <cstddef>

#include "fit/model_kernel.h"

#if defined(__x86_64__)
template <typename Law>
size_t chiSquareSumsAvx2(const kernel_input& in, double* sums);
template <typename Law>
size_t hessianSumsAvx2(const kernel_input& in, const kernel_terms* plus, const kernel_terms* minus, double h,
                       double* hessian);
template <typename Law>
size_t chiSquareSumsAvx512(const kernel_input& in, double* sums);
template <typename Law>
size_t hessianSumsAvx512(const kernel_input& in, const kernel_terms* plus, const kernel_terms* minus, double h,
                         double* hessian);
#endif
