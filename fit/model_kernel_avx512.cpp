// The kernels' AVX-512 body, in a file of its own compiled for AVX-512 without
// contraction into fused multiply-adds: the same bits as the AVX2 body.
#if defined(__x86_64__)
#include "fit/broad_peak_law.h"
#include "fit/correlation_length_law.h"
#include "fit/model_kernel_lanes.h"
#include "fit/model_kernel_widths.h"
#include "fit/porod_law.h"

namespace {

// The window's pixels among eight candidates, with the four-lane selection's tests and
// order, moved to the front by the processor's compress.
class wide_selection {
public:
    // Spreads the bounds over eight lanes once per kernel call. It keeps pointers to the candidate
    // arrays, not copies, so those must outlive it.
    explicit wide_selection(const kernel_input& in)
        : x_(in.x), y_(in.y), counts_(in.counts), weights_(in.weights), x0_(splat8(in.terms.geometry.x0)), y0_(splat8(in.terms.geometry.y0)),
          rmin_(splat8(in.rmin)), rmax_(splat8(in.rmax)),
          innerOut_(splat8(in.innerOut)), innerIn_(splat8(in.innerIn)), outerIn_(splat8(in.outerIn)),
          outerOut_(splat8(in.outerOut)), usable_(in.ringUsable ? 0xff : 0)
    {
    }
    // Loads and stores are always eight lanes wide, so the caller must ensure that i + 8 stays
    // within the range and n + 8 within blockSize. Returning true even when no pixel is kept tells
    // selectBlockWith that these eight are done.
    bool operator()(size_t i, block_arrays& b, size_t& n) const
    {
        const v8d X = load8(x_ + i), Y = load8(y_ + i);
        const v8d dx = X - x0_, dy = Y - y0_;
        const __m512d S = (__m512d)(dx * dx + dy * dy);
        // The comparisons are ordered, so a NaN distance is neither inside nor outside; it reaches
        // the root test below, fails that too and is dropped.
        const __mmask8 inside = usable_ & _mm512_cmp_pd_mask(S, (__m512d)innerIn_, _CMP_GT_OQ) &
                                _mm512_cmp_pd_mask(S, (__m512d)outerIn_, _CMP_LT_OQ);
        const __mmask8 outside = _mm512_cmp_pd_mask(S, (__m512d)innerOut_, _CMP_LT_OQ) |
                                 _mm512_cmp_pd_mask(S, (__m512d)outerOut_, _CMP_GT_OQ);
        // Lanes the squared radii cannot settle. With usable_ 0xff, inside 0x0f and outside 0xe0,
        // only lane 4 is left (0x10); with usable_ 0 all eight take the root. The cast drops the
        // high bits that ~ sets after promotion to int.
        const __mmask8 nearEdge = static_cast<__mmask8>(~usable_ | ~(outside | inside));
        __mmask8 window = inside;
        if (__builtin_expect(nearEdge != 0, 0)) {
            const __m512d D = _mm512_sqrt_pd(S);
            window |= nearEdge & _mm512_cmp_pd_mask((__m512d)rmin_, D, _CMP_LT_OQ) &
                      _mm512_cmp_pd_mask(D, (__m512d)rmax_, _CMP_LT_OQ);
        }
        if (window == 0)
            return true;
        // For window 0xa4, lanes 2, 5 and 7 move to the front and n grows by 3. The five zeros
        // stored behind them are overwritten by the next store or by padBlock, or lie beyond the
        // lanes that are read.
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

template <typename Law>
size_t chiSquareSumsAvx512(const kernel_input& in, double* sums)
{
    const wide_selection selection(in);
    // Groups of fewer than eight at a range's or block's end still go through the four-lane code
    // in selectBlockWith.
    return chiSquareSums<Law, v8d>(in, sums, [&](candidate_cursor& cursor, block_arrays& b) {
        return selectBlockWith(in, cursor, b, selection);
    });
}

template <typename Law>
size_t hessianSumsAvx512(const kernel_input& in, const kernel_terms* plus, const kernel_terms* minus, double h,
                         double* hessian)
{
    const wide_selection selection(in);
    // The window depends on in alone, so the shifted vectors in plus and minus are evaluated on
    // the same pixels as the base.
    return hessianSums<Law, v8d>(in, plus, minus, h, hessian, [&](candidate_cursor& cursor, block_arrays& b) {
        return selectBlockWith(in, cursor, b, selection);
    });
}

#define RUMO_AVX512_ENTRIES(Law)                                                                               \
    template size_t chiSquareSumsAvx512<Law>(const kernel_input&, double*);                                    \
    template size_t hessianSumsAvx512<Law>(const kernel_input&, const kernel_terms*, const kernel_terms*, double, \
                                           double*);
RUMO_FOR_EACH_LAW(RUMO_AVX512_ENTRIES)
#endif
