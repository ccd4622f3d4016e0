#include "fit/porod_kernel_avx512.h"

#if defined(__x86_64__)
#include "fit/porod_kernel_lanes.h"

namespace {

// The window's pixels among eight candidates, with the four-lane selection's tests and
// order, moved to the front by the processor's compress.
class wide_selection {
public:
    explicit wide_selection(const porod_kernel_input& in)
        : x_(in.x), y_(in.y), counts_(in.counts), weights_(in.weights), x0_(splat8(in.x0)), y0_(splat8(in.y0)),
          rmin_(splat8(in.rmin)), rmax_(splat8(in.rmax)),
          innerOut_(splat8(in.innerOut)), innerIn_(splat8(in.innerIn)), outerIn_(splat8(in.outerIn)),
          outerOut_(splat8(in.outerOut)), usable_(in.ringUsable ? 0xff : 0)
    {
    }
    bool operator()(size_t i, block_arrays& b, size_t& n) const
    {
        const v8d X = load8(x_ + i), Y = load8(y_ + i);
        const v8d dx = X - x0_, dy = Y - y0_;
        const __m512d S = (__m512d)(dx * dx + dy * dy);
        const __mmask8 inside = usable_ & _mm512_cmp_pd_mask(S, (__m512d)innerIn_, _CMP_GT_OQ) &
                                _mm512_cmp_pd_mask(S, (__m512d)outerIn_, _CMP_LT_OQ);
        const __mmask8 outside = _mm512_cmp_pd_mask(S, (__m512d)innerOut_, _CMP_LT_OQ) |
                                 _mm512_cmp_pd_mask(S, (__m512d)outerOut_, _CMP_GT_OQ);
        const __mmask8 nearEdge = static_cast<__mmask8>(~usable_ | ~(outside | inside));
        __mmask8 window = inside;
        if (__builtin_expect(nearEdge != 0, 0)) {
            const __m512d D = _mm512_sqrt_pd(S);
            window |= nearEdge & _mm512_cmp_pd_mask((__m512d)rmin_, D, _CMP_LT_OQ) &
                      _mm512_cmp_pd_mask(D, (__m512d)rmax_, _CMP_LT_OQ);
        }
        if (window == 0)
            return true;
        _mm512_storeu_pd(b.x + n, _mm512_maskz_compress_pd(window, (__m512d)X));
        _mm512_storeu_pd(b.y + n, _mm512_maskz_compress_pd(window, (__m512d)Y));
        _mm512_storeu_pd(b.c + n, _mm512_maskz_compress_pd(window, _mm512_loadu_pd(counts_ + i)));
        _mm512_storeu_pd(b.w + n, _mm512_maskz_compress_pd(window, _mm512_loadu_pd(weights_ + i)));
        n += static_cast<size_t>(__builtin_popcount(window));
        return true;
    }

private:
    const double *x_, *y_, *counts_, *weights_;
    v8d x0_, y0_, rmin_, rmax_, innerOut_, innerIn_, outerIn_, outerOut_;
    __mmask8 usable_;
};

}  // namespace

size_t porodChiSquareSumsAvx512(const porod_kernel_input& in, double sums[8])
{
    const wide_selection selection(in);
    return chiSquareSums<v8d>(in, sums, [&](candidate_cursor& cursor, block_arrays& b) {
        return selectBlockWith(in, cursor, b, selection);
    });
}

size_t porodChiSquareHessianSumsAvx512(const porod_kernel_input& in, const porod_kernel_terms plus[7],
                                       const porod_kernel_terms minus[7], double h, double hessian[49])
{
    const wide_selection selection(in);
    return hessianSums<v8d>(in, plus, minus, h, hessian, [&](candidate_cursor& cursor, block_arrays& b) {
        return selectBlockWith(in, cursor, b, selection);
    });
}
#endif
