#include "fit/porod_kernel_avx2.h"

#if defined(__x86_64__)
#include "fit/porod_kernel_lanes.h"

size_t porodChiSquareSumsAvx2(const porod_kernel_input& in, double sums[8])
{
    return chiSquareSums<v4d>(in, sums,
                              [&](candidate_cursor& cursor, block_arrays& b) { return selectBlock(in, cursor, b); });
}

size_t porodChiSquareHessianSumsAvx2(const porod_kernel_input& in, const porod_kernel_terms plus[7],
                                     const porod_kernel_terms minus[7], double h, double hessian[49])
{
    return hessianSums<v4d>(in, plus, minus, h, hessian,
                            [&](candidate_cursor& cursor, block_arrays& b) { return selectBlock(in, cursor, b); });
}

#endif
