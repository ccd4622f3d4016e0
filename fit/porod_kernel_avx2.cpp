#include "fit/porod_kernel_avx2.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace {

typedef double v4d __attribute__((vector_size(32)));
typedef long long v4i __attribute__((vector_size(32)));
typedef unsigned long long v4u __attribute__((vector_size(32)));
extern "C" v4d _ZGVdN4v_log(v4d);
extern "C" v4d _ZGVdN4v_exp(v4d);

inline v4d splat(double a) { return v4d{a, a, a, a}; }
inline v4i splat64(long long a) { return v4i{a, a, a, a}; }
inline v4d fma(v4d a, v4d b, v4d c) { return (v4d)_mm256_fmadd_pd((__m256d)a, (__m256d)b, (__m256d)c); }
// a where mask is set, b elsewhere.
inline v4d select(v4i mask, v4d a, v4d b) { return (v4d)(((v4i)a & mask) | ((v4i)b & ~mask)); }
inline int lanes(v4i mask) { return _mm256_movemask_pd((__m256d)mask); }
inline v4d load(const double* p)
{
    v4d v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
inline void store(double* p, v4d v) { __builtin_memcpy(p, &v, sizeof v); }

// Where the kernel's own logarithm and power hold: m a positive normal number, the
// power's exponent well inside the range of normal results. Other lanes go to glibc's.
constexpr double smallestNormal = 2.2250738585072014e-308;
constexpr double largestFinite = 1.7976931348623157e308;
constexpr double expLimit = 700.0;

// ln m for positive normal m: m = 2^e f with f in [sqrt(1/2), sqrt(2)), and
// ln f = 2 atanh(s) with s = (f - 1) / (f + 1), |s| < 0.172, summed to s^23 (the next
// term is below 1e-19 of the sum). Within a few ulp of the correctly rounded logarithm.
inline v4d logOf(v4d m)
{
    const v4i bits = (v4i)m;
    v4d f = (v4d)((bits & splat64(0x000fffffffffffffLL)) | splat64(0x3ff0000000000000LL));
    // The biased exponent as a double, exactly: its bits placed in the mantissa of 2^52.
    v4d e = (v4d)((v4i)((v4u)bits >> 52) | splat64(0x4330000000000000LL)) - splat(4503599627370496.0 + 1023.0);
    const v4i high = f > splat(1.4142135623730951);
    f = select(high, f * splat(0.5), f);
    e = select(high, e + splat(1.0), e);
    const v4d s = (f - splat(1.0)) / (f + splat(1.0));
    const v4d z = s * s;
    const v4d z2 = z * z;
    // 2 (1 + z/3 + z^2/5 + ... + z^11/23), the even and odd powers of z in two chains.
    v4d even = splat(2.0 / 21), odd = splat(2.0 / 23);
    even = fma(even, z2, splat(2.0 / 17));
    odd = fma(odd, z2, splat(2.0 / 19));
    even = fma(even, z2, splat(2.0 / 13));
    odd = fma(odd, z2, splat(2.0 / 15));
    even = fma(even, z2, splat(2.0 / 9));
    odd = fma(odd, z2, splat(2.0 / 11));
    even = fma(even, z2, splat(2.0 / 5));
    odd = fma(odd, z2, splat(2.0 / 7));
    even = fma(even, z2, splat(2.0));
    odd = fma(odd, z2, splat(2.0 / 3));
    const v4d poly = fma(odd, z, even);
    // ln 2 in two parts, the first with few enough bits that e times it is exact.
    const v4d ln2High = splat(6.93147180369123816490e-01), ln2Low = splat(1.90821492927058770002e-10);
    return e * ln2High + fma(s, poly, e * ln2Low);
}

// e^x for |x| <= expLimit: x = k ln 2 + r, |r| <= ln 2 / 2, e^r summed to r^13 (the
// next term is below 1e-17 of the sum), times 2^k built in the exponent bits. Within a
// few ulp of the correctly rounded power.
inline v4d expOf(v4d x)
{
    const v4d k = (v4d)_mm256_round_pd((__m256d)(x * splat(1.4426950408889634)),
                                       _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // ln 2 in two parts (Cody and Waite), so that x - k ln 2 loses nothing.
    const v4d r = (x - k * splat(6.93145751953125e-1)) - k * splat(1.42860682030941723212e-6);
    const v4d r2 = r * r;
    // 1 + r + r^2/2 + ... + r^13/13!, the even and odd powers in two chains.
    v4d even = splat(1.0 / 479001600.0), odd = splat(1.0 / 6227020800.0);
    even = fma(even, r2, splat(1.0 / 3628800.0));
    odd = fma(odd, r2, splat(1.0 / 39916800.0));
    even = fma(even, r2, splat(1.0 / 40320.0));
    odd = fma(odd, r2, splat(1.0 / 362880.0));
    even = fma(even, r2, splat(1.0 / 720.0));
    odd = fma(odd, r2, splat(1.0 / 5040.0));
    even = fma(even, r2, splat(1.0 / 24.0));
    odd = fma(odd, r2, splat(1.0 / 120.0));
    even = fma(even, r2, splat(1.0 / 2.0));
    odd = fma(odd, r2, splat(1.0 / 6.0));
    even = fma(even, r2, splat(1.0));
    odd = fma(odd, r2, splat(1.0));
    const v4d poly = fma(odd, r, even);
    const v4u scale = (v4u)((v4i)_mm256_cvtepi32_epi64(_mm256_cvtpd_epi32((__m256d)k)) + splat64(1023)) << 52;
    return poly * (v4d)scale;
}

// A block of window pixels, gathered from the candidates, then worked array by array:
// each pass is short and its iterations independent, so the processor overlaps them.
constexpr size_t blockSize = 256;
struct block_arrays {
    alignas(32) double x[blockSize];
    alignas(32) double y[blockSize];
    alignas(32) double c[blockSize];
    alignas(32) double w[blockSize];
    alignas(32) double u[blockSize];
    alignas(32) double v[blockSize];
    alignas(32) double m[blockSize];
    alignas(32) double L[blockSize];
    alignas(32) double t[blockSize];
};

}  // namespace

size_t porodChiSquareSumsAvx2(const porod_kernel_input& in, double sums[8])
{
    const v4d x0 = splat(in.x0), y0 = splat(in.y0), c = splat(in.c), s = splat(in.s);
    const v4d isoSquared = splat(in.iso * in.iso), iso = splat(in.iso);
    const v4d I0 = splat(in.I0), bg = splat(in.bg), halfP = splat(-(in.p / 2.0));
    const v4d rmin = splat(in.rmin), rmax = splat(in.rmax);
    const v4d innerOut = splat(in.innerOut), innerIn = splat(in.innerIn), outerIn = splat(in.outerIn),
              outerOut = splat(in.outerOut);
    const v4i usable = in.ringUsable ? splat64(-1) : splat64(0);
    const v4d one = splat(1.0), two = splat(2.0);
    const v4d stretch = splat(1.0 - in.iso * in.iso);
    v4d acc[8];
    for (v4d& a : acc)
        a = splat(0.0);
    size_t pixels = 0;
    block_arrays b;

    size_t i = 0;
    while (i < in.n) {
        // The window's pixels among the next candidates, stored without branches.
        size_t n = 0;
        for (; i < in.n && n + 4 <= blockSize; i += 4) {
            v4d X, Y;
            double C[4], W[4];
            if (i + 4 <= in.n) {
                X = load(in.x + i);
                Y = load(in.y + i);
                for (int k = 0; k < 4; ++k) {
                    C[k] = in.counts[i + k];
                    W[k] = in.weights[i + k];
                }
            } else {
                // The last few, padded with pixels that no window holds (NaN distance).
                const double nan = __builtin_nan("");
                X = splat(nan);
                Y = splat(nan);
                for (int k = 0; k < 4; ++k) {
                    C[k] = 1.0;
                    W[k] = 0.0;
                }
                for (size_t k = 0; i + k < in.n; ++k) {
                    X[k] = in.x[i + k];
                    Y[k] = in.y[i + k];
                    C[k] = in.counts[i + k];
                    W[k] = in.weights[i + k];
                }
            }
            const v4d dx = X - x0, dy = Y - y0;
            const v4d S = dx * dx + dy * dy;
            const v4i inside = usable & (S > innerIn) & (S < outerIn);
            const v4i outside = (S < innerOut) | (S > outerOut);
            const v4i nearEdge = ~usable | ~(outside | inside);
            v4i window = inside;
            if (__builtin_expect(lanes(nearEdge) != 0, 0)) {
                const v4d D = (v4d)_mm256_sqrt_pd((__m256d)S);
                window |= nearEdge & (rmin < D) & (D < rmax);
            }
            const int bits = lanes(window);
            if (bits == 0)
                continue;
            for (int k = 0; k < 4; ++k) {
                b.x[n] = X[k];
                b.y[n] = Y[k];
                b.c[n] = C[k];
                b.w[n] = W[k];
                n += static_cast<size_t>((bits >> k) & 1);
            }
        }
        if (n == 0)
            continue;
        pixels += n;
        // Up to a whole vector with pixels of no weight at a finite, nonzero m.
        const size_t padded = (n + 3) & ~static_cast<size_t>(3);
        for (size_t k = n; k < padded; ++k) {
            b.x[k] = in.x0 + 1.0;
            b.y[k] = in.y0;
            b.c[k] = 1.0;
            b.w[k] = 0.0;
        }

        for (size_t k = 0; k < padded; k += 4) {
            const v4d dx = load(b.x + k) - x0, dy = load(b.y + k) - y0;
            const v4d u = c * dx + s * dy;
            const v4d v = c * dy - s * dx;
            store(b.u + k, u);
            store(b.v + k, v);
            store(b.m + k, isoSquared * v * v + u * u);
        }
        for (size_t k = 0; k < padded; k += 4)
            store(b.L + k, logOf(load(b.m + k)));
        for (size_t k = 0; k < padded; k += 4)
            store(b.t + k, expOf(halfP * load(b.L + k)));
        for (size_t k = 0; k < padded; k += 4) {
            const v4d m = load(b.m + k), L = load(b.L + k);
            const v4i ordinary = (m >= splat(smallestNormal)) & (m <= splat(largestFinite)) &
                                 (halfP * L >= splat(-expLimit)) & (halfP * L <= splat(expLimit));
            if (__builtin_expect(lanes(ordinary) != 15, 0)) {
                const v4d exact = _ZGVdN4v_log(m);
                store(b.L + k, exact);
                store(b.t + k, _ZGVdN4v_exp(halfP * exact));
            }
        }
        for (size_t k = 0; k < padded; k += 4) {
            const v4d u = load(b.u + k), v = load(b.v + k), m = load(b.m + k);
            const v4d L = load(b.L + k), t = load(b.t + k);
            const v4d r = load(b.c + k) - (I0 * t + bg);
            const v4d f = r * load(b.w + k);
            const v4d weight = -two * f;
            const v4d q = halfP * I0 * t / m;
            acc[0] += r * f;
            acc[1] += weight * t;
            acc[2] += weight * (splat(-0.5) * L * I0 * t);
            acc[3] += weight;
            acc[4] += weight * (q * two * u * v * stretch);
            acc[5] += weight * (q * two * iso * v * v);
            acc[6] += weight * (q * (-two * u * c + two * isoSquared * v * s));
            acc[7] += weight * (q * (-two * u * s - two * isoSquared * v * c));
        }
        (void)one;
    }
    for (int j = 0; j < 8; ++j)
        sums[j] += (acc[j][0] + acc[j][1]) + (acc[j][2] + acc[j][3]);
    return pixels;
}

#endif
