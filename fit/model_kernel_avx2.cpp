// The kernels' AVX2 body, in a file of its own compiled for AVX2 without contraction into
// fused multiply-adds, so that its squared distances round exactly as the scalar
// selection's do. Holds no inline library code.
#if defined(__x86_64__)
#include "fit/broad_peak_law.h"
#include "fit/correlation_length_law.h"
#include "fit/model_kernel_lanes.h"
#include "fit/model_kernel_widths.h"
#include "fit/porod_law.h"

template <typename Law>
size_t chiSquareSumsAvx2(const kernel_input& in, double* sums)
{
    return chiSquareSums<Law, v4d>(in, sums,
                                   [&](candidate_cursor& cursor, block_arrays& b) { return selectBlock(in, cursor, b); });
}

template <typename Law>
size_t hessianSumsAvx2(const kernel_input& in, const kernel_terms* plus, const kernel_terms* minus, double h,
                       double* hessian)
{
    return hessianSums<Law, v4d>(in, plus, minus, h, hessian, [&](candidate_cursor& cursor, block_arrays& b) {
        return selectBlock(in, cursor, b);
    });
}

#define RUMO_AVX2_ENTRIES(Law)                                                                              \
    template size_t chiSquareSumsAvx2<Law>(const kernel_input&, double*);                                   \
    template size_t hessianSumsAvx2<Law>(const kernel_input&, const kernel_terms*, const kernel_terms*, double, \
                                         double*);
RUMO_FOR_EACH_LAW(RUMO_AVX2_ENTRIES)
#endif
