#include "fit/porod_kernel_avx512.h"

#if defined(__x86_64__)
#include "fit/porod_kernel_lanes.h"

namespace {

// The window's pixels among eight candidates, with the four-lane selection's tests and
// order, moved to the front by the processor's compress.
class wide_selection {
public:
    explicit wide_selection(const porod_kernel_input& in)
        : in_(in), x0_(splat8(in.x0)), y0_(splat8(in.y0)), rmin_(splat8(in.rmin)), rmax_(splat8(in.rmax)),
          innerOut_(splat8(in.innerOut)), innerIn_(splat8(in.innerIn)), outerIn_(splat8(in.outerIn)),
          outerOut_(splat8(in.outerOut)), usable_(in.ringUsable ? 0xff : 0)
    {
    }
    bool operator()(size_t i, block_arrays& b, size_t& n) const
    {
        const v8d X = load8(in_.x + i), Y = load8(in_.y + i);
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
        _mm512_storeu_pd(b.c + n, _mm512_maskz_compress_pd(window, _mm512_loadu_pd(in_.counts + i)));
        _mm512_storeu_pd(b.w + n, _mm512_maskz_compress_pd(window, _mm512_loadu_pd(in_.weights + i)));
        n += static_cast<size_t>(__builtin_popcount(window));
        return true;
    }

private:
    const porod_kernel_input& in_;
    v8d x0_, y0_, rmin_, rmax_, innerOut_, innerIn_, outerIn_, outerOut_;
    __mmask8 usable_;
};

}  // namespace

size_t porodChiSquareSumsAvx512(const porod_kernel_input& in, double sums[8])
{
    const v8d x0 = splat8(in.x0), y0 = splat8(in.y0), c = splat8(in.c), s = splat8(in.s);
    const v8d isoSquared = splat8(in.iso * in.iso), iso = splat8(in.iso);
    const v8d I0 = splat8(in.I0), bg = splat8(in.bg), halfP = splat8(-(in.p / 2.0));
    const v8d two = splat8(2.0);
    const v8d stretch = splat8(1.0 - in.iso * in.iso);
    // Four lanes as the AVX2 kernel sums them: a vector of eight adds its halves in turn.
    v4d acc[8];
    for (v4d& a : acc)
        a = splat(0.0);
    size_t pixels = 0;
    block_arrays b;

    const wide_selection selection(in);
    candidate_cursor cursor(in);
    while (cursor.more(in)) {
        const size_t n = selectBlockWith(in, cursor, b, selection);
        if (n == 0)
            continue;
        pixels += n;
        const size_t padded = (n + 3) & ~static_cast<size_t>(3);
        const size_t wide = (n + 7) & ~static_cast<size_t>(7);
        padBlock(in, b, padded, wide);

        for (size_t k = 0; k < wide; k += 8) {
            const v8d dx = load8(b.x + k) - x0, dy = load8(b.y + k) - y0;
            const v8d u = c * dx + s * dy;
            const v8d v = c * dy - s * dx;
            store(b.u + k, u);
            store(b.v + k, v);
            store(b.m + k, isoSquared * v * v + u * u);
        }
        for (size_t k = 0; k < wide; k += 8)
            store(b.L + k, logOf(load8(b.m + k)));
        for (size_t k = 0; k < wide; k += 8)
            store(b.t + k, expOf(halfP * load8(b.L + k)));
        for (size_t k = 0; k < wide; k += 8) {
            v8d L = load8(b.L + k), t = load8(b.t + k);
            fixSpecialHalves(load8(b.m + k), halfP, L, t);
            store(b.L + k, L);
            store(b.t + k, t);
        }
        for (size_t k = 0; k < wide; k += 8) {
            const v8d u = load8(b.u + k), v = load8(b.v + k), m = load8(b.m + k);
            const v8d L = load8(b.L + k), t = load8(b.t + k);
            const v8d r = load8(b.c + k) - (I0 * t + bg);
            const v8d f = r * load8(b.w + k);
            const v8d weight = -two * f;
            const v8d q = halfP * I0 * t / m;
            const v8d terms[8] = {
                r * f,
                weight * t,
                weight * (splat8(-0.5) * L * I0 * t),
                weight,
                weight * (q * two * u * v * stretch),
                weight * (q * two * iso * v * v),
                weight * (q * (-two * u * c + two * isoSquared * v * s)),
                weight * (q * (-two * u * s - two * isoSquared * v * c)),
            };
            const bool both = k + 4 < padded;
            for (int j = 0; j < 8; ++j) {
                acc[j] += lowHalf(terms[j]);
                if (both)
                    acc[j] += highHalf(terms[j]);
            }
        }
    }
    for (int j = 0; j < 8; ++j)
        sums[j] += laneSum(acc[j]);
    return pixels;
}

#endif

#if defined(__x86_64__)
size_t porodChiSquareHessianSumsAvx512(const porod_kernel_input& in, const porod_kernel_terms plus[7],
                                       const porod_kernel_terms minus[7], double h, double hessian[49])
{
    const wide_selection selection(in);
    return hessianSums<v8d>(in, plus, minus, h, hessian, [&](candidate_cursor& cursor, block_arrays& b) {
        return selectBlockWith(in, cursor, b, selection);
    });
}
#endif
