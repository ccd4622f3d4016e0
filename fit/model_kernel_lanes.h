#pragma once
// The pieces of the model kernels, for files compiled for AVX2 (and AVX-512): vector
// types, the kernel's own logarithm and power, the selection of the window's pixels
// into blocks, and the sums over them for any law. All of it has internal linkage, so
// that each file keeps the code built for its own instruction set.
#if defined(__x86_64__)
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fit/model_geometry.h"
#include "fit/model_kernel.h"
#include "fit/scalar_lane_math.h"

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
inline v4d roundNearest(v4d x)
{
    return (v4d)_mm256_round_pd((__m256d)x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}
// 2^k for integral k in the range of normal numbers, built in the exponent bits.
inline v4d powerOfTwo(v4d k)
{
    return (v4d)((v4u)((v4i)_mm256_cvtepi32_epi64(_mm256_cvtpd_epi32((__m256d)k)) + splat64(1023)) << 52);
}

// The same for eight lanes, where the file is compiled for AVX-512.
#if defined(__AVX512F__) && defined(__AVX512DQ__)
typedef double v8d __attribute__((vector_size(64)));
typedef long long v8i __attribute__((vector_size(64)));
typedef unsigned long long v8u __attribute__((vector_size(64)));

inline v8d splat8(double a) { return v8d{a, a, a, a, a, a, a, a}; }
inline v8i splat8x64(long long a) { return v8i{a, a, a, a, a, a, a, a}; }
inline v8d fma(v8d a, v8d b, v8d c) { return (v8d)_mm512_fmadd_pd((__m512d)a, (__m512d)b, (__m512d)c); }
inline v8d select(v8i mask, v8d a, v8d b) { return (v8d)(((v8i)a & mask) | ((v8i)b & ~mask)); }
inline int lanes(v8i mask) { return static_cast<int>(_mm512_movepi64_mask((__m512i)mask)); }
inline v8d load8(const double* p)
{
    v8d v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
inline void store(double* p, v8d v) { __builtin_memcpy(p, &v, sizeof v); }
inline v8d roundNearest(v8d x)
{
    return (v8d)_mm512_roundscale_pd((__m512d)x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}
inline v8d powerOfTwo(v8d k)
{
    return (v8d)((v8u)((v8i)_mm512_cvtepi32_epi64(_mm512_cvtpd_epi32((__m512d)k)) + splat8x64(1023)) << 52);
}
#endif

// A constant in every lane of V.
template <typename V>
inline __attribute__((always_inline)) V lanesOf(double a)
{
    V v;
    for (size_t k = 0; k < sizeof(V) / sizeof(double); ++k)
        v[k] = a;
    return v;
}
template <typename I>
inline __attribute__((always_inline)) I integerLanesOf(long long a)
{
    I v;
    for (size_t k = 0; k < sizeof(I) / sizeof(long long); ++k)
        v[k] = a;
    return v;
}

// Where the kernel's own logarithm and power hold: m a positive normal number, the
// power's exponent well inside the range of normal results. Other lanes go to glibc's.
constexpr double smallestNormal = 2.2250738585072014e-308;
constexpr double largestFinite = 1.7976931348623157e308;
constexpr double expLimit = 700.0;

// ln m for positive normal m: m = 2^e f with f in [sqrt(1/2), sqrt(2)), and
// ln f = 2 atanh(s) with s = (f - 1) / (f + 1), |s| < 0.172, summed to s^23 (the next
// term is below 1e-19 of the sum). Within a few ulp of the correctly rounded logarithm.
template <typename V, typename I, typename U>
inline __attribute__((always_inline)) V logOfLanes(V m)
{
    const I bits = (I)m;
    V f = (V)((bits & integerLanesOf<I>(0x000fffffffffffffLL)) | integerLanesOf<I>(0x3ff0000000000000LL));
    // The biased exponent as a double, exactly: its bits placed in the mantissa of 2^52.
    V e = (V)((I)((U)bits >> 52) | integerLanesOf<I>(0x4330000000000000LL)) - lanesOf<V>(4503599627370496.0 + 1023.0);
    const I high = f > lanesOf<V>(1.4142135623730951);
    f = select(high, f * lanesOf<V>(0.5), f);
    e = select(high, e + lanesOf<V>(1.0), e);
    const V s = (f - lanesOf<V>(1.0)) / (f + lanesOf<V>(1.0));
    const V z = s * s;
    const V z2 = z * z;
    // 2 (1 + z/3 + z^2/5 + ... + z^11/23), the even and odd powers of z in two chains.
    V even = lanesOf<V>(2.0 / 21), odd = lanesOf<V>(2.0 / 23);
    even = fma(even, z2, lanesOf<V>(2.0 / 17));
    odd = fma(odd, z2, lanesOf<V>(2.0 / 19));
    even = fma(even, z2, lanesOf<V>(2.0 / 13));
    odd = fma(odd, z2, lanesOf<V>(2.0 / 15));
    even = fma(even, z2, lanesOf<V>(2.0 / 9));
    odd = fma(odd, z2, lanesOf<V>(2.0 / 11));
    even = fma(even, z2, lanesOf<V>(2.0 / 5));
    odd = fma(odd, z2, lanesOf<V>(2.0 / 7));
    even = fma(even, z2, lanesOf<V>(2.0));
    odd = fma(odd, z2, lanesOf<V>(2.0 / 3));
    const V poly = fma(odd, z, even);
    // ln 2 in two parts, the first with few enough bits that e times it is exact.
    const V ln2High = lanesOf<V>(6.93147180369123816490e-01), ln2Low = lanesOf<V>(1.90821492927058770002e-10);
    return e * ln2High + fma(s, poly, e * ln2Low);
}

inline v4d logOf(v4d m) { return logOfLanes<v4d, v4i, v4u>(m); }
#if defined(__AVX512F__) && defined(__AVX512DQ__)
inline v8d logOf(v8d m) { return logOfLanes<v8d, v8i, v8u>(m); }
#endif

// e^x for |x| <= expLimit: x = k ln 2 + r, |r| <= ln 2 / 2, e^r summed to r^13 (the
// next term is below 1e-17 of the sum), times 2^k built in the exponent bits. Within a
// few ulp of the correctly rounded power.
template <typename V>
inline __attribute__((always_inline)) V expOfLanes(V x)
{
    const V k = roundNearest(x * lanesOf<V>(1.4426950408889634));
    // ln 2 in two parts (Cody and Waite), so that x - k ln 2 loses nothing.
    const V r = (x - k * lanesOf<V>(6.93145751953125e-1)) - k * lanesOf<V>(1.42860682030941723212e-6);
    const V r2 = r * r;
    // 1 + r + r^2/2 + ... + r^13/13!, the even and odd powers in two chains.
    V even = lanesOf<V>(1.0 / 479001600.0), odd = lanesOf<V>(1.0 / 6227020800.0);
    even = fma(even, r2, lanesOf<V>(1.0 / 3628800.0));
    odd = fma(odd, r2, lanesOf<V>(1.0 / 39916800.0));
    even = fma(even, r2, lanesOf<V>(1.0 / 40320.0));
    odd = fma(odd, r2, lanesOf<V>(1.0 / 362880.0));
    even = fma(even, r2, lanesOf<V>(1.0 / 720.0));
    odd = fma(odd, r2, lanesOf<V>(1.0 / 5040.0));
    even = fma(even, r2, lanesOf<V>(1.0 / 24.0));
    odd = fma(odd, r2, lanesOf<V>(1.0 / 120.0));
    even = fma(even, r2, lanesOf<V>(1.0 / 2.0));
    odd = fma(odd, r2, lanesOf<V>(1.0 / 6.0));
    even = fma(even, r2, lanesOf<V>(1.0));
    odd = fma(odd, r2, lanesOf<V>(1.0));
    const V poly = fma(odd, r, even);
    return poly * powerOfTwo(k);
}

inline v4d expOf(v4d x) { return expOfLanes(x); }
#if defined(__AVX512F__) && defined(__AVX512DQ__)
inline v8d expOf(v8d x) { return expOfLanes(x); }
#endif

// A block of window pixels, gathered from the candidates, then worked array by array:
// each pass is short and its iterations independent, so the processor overlaps them.
// Room for four lanes more, so that a block can be worked eight lanes at a time.
constexpr size_t blockSize = 256;
constexpr size_t blockRoom = blockSize + 4;
struct block_arrays {
    alignas(64) double x[blockRoom];
    alignas(64) double y[blockRoom];
    alignas(64) double c[blockRoom];
    alignas(64) double w[blockRoom];
    alignas(64) double u[blockRoom];
    alignas(64) double v[blockRoom];
    alignas(64) double m[blockRoom];
    // In q: m / Q and m's derivatives in x0 and y0.
    alignas(64) double a[blockRoom];
    alignas(64) double mx[blockRoom];
    alignas(64) double my[blockRoom];
    // Each power's argument, logarithm and value.
    alignas(64) double arg[maxPowers][blockRoom];
    alignas(64) double L[maxPowers][blockRoom];
    alignas(64) double t[maxPowers][blockRoom];
};

// For each mask of four lanes, the 32-bit halves of the set lanes first, in order. Plain
// data, so that no AVX2 instruction runs before the processor is asked.
// Pixels of no weight at a finite, nonzero m from index n up to end.
inline void padBlock(const kernel_input& in, block_arrays& b, size_t n, size_t end)
{
    for (size_t k = n; k < end; ++k) {
        b.x[k] = in.terms.geometry.x0 + 1.0;
        b.y[k] = in.terms.geometry.y0;
        b.c[k] = 1.0;
        b.w[k] = 0.0;
    }
}

struct compress_table {
    alignas(32) int32_t halves[16][8];
    constexpr compress_table() : halves{}
    {
        for (int bits = 0; bits < 16; ++bits) {
            for (int k = 0; k < 8; ++k)
                halves[bits][k] = k;
            int to = 0;
            for (int lane = 0; lane < 4; ++lane)
                if ((bits >> lane) & 1) {
                    halves[bits][2 * to] = 2 * lane;
                    halves[bits][2 * to + 1] = 2 * lane + 1;
                    ++to;
                }
        }
    }
};
constexpr compress_table compressOrder;

// The candidates in groups of four from index 0, as a pass over all of them takes them,
// so that each block holds the same pixels, and its sums the same bits, with or without
// ranges: a range is widened to whole groups and skips only groups outside every range.
struct candidate_cursor {
    size_t range = 0, i = 0, end = 0;
    explicit candidate_cursor(const kernel_input& in)
    {
        if (!in.ranges)
            end = in.n;
        else if (in.rangeCount > 0)
            enter(in);
    }
    // Steps to the next range once this one is used up; false at the end of all.
    bool more(const kernel_input& in)
    {
        while (i >= end) {
            if (!in.ranges || ++range >= in.rangeCount)
                return false;
            enter(in);
        }
        return true;
    }

private:
    void enter(const kernel_input& in)
    {
        const size_t group = ~static_cast<size_t>(3);
        const size_t begin = in.ranges[2 * range] & group;
        const size_t stop = std::min((in.ranges[2 * range + 1] + 3) & group, in.n);
        i = std::max(begin, end);  // a group already taken is not taken again
        end = std::max(stop, i);
    }
};

// Moves the cursor over the candidates until the block holds blockSize window pixels or the
// candidates end; returns the pixels taken, with the block padded to a whole vector by
// pixels of no weight at a finite, nonzero m.
// wide(i, b, n) may take eight candidates from i at once (n + 8 <= blockSize and i + 8
// within the range), as two groups of four would, and return true; false leaves them to
// the groups of four.
template <typename Wide>
size_t selectBlockWith(const kernel_input& in, candidate_cursor& cursor, block_arrays& b, Wide wide)
{
    const v4d x0 = splat(in.terms.geometry.x0), y0 = splat(in.terms.geometry.y0);
    const v4d rmin = splat(in.rmin), rmax = splat(in.rmax);
    const v4d innerOut = splat(in.innerOut), innerIn = splat(in.innerIn), outerIn = splat(in.outerIn),
              outerOut = splat(in.outerOut);
    const v4i usable = in.ringUsable ? splat64(-1) : splat64(0);
    size_t n = 0;
    const double *xs = in.x, *ys = in.y, *counts = in.counts, *weights = in.weights;
    while (n + 4 <= blockSize && cursor.more(in)) {
        // The cursor and the arrays in registers: the stores into the block may alias
        // anything, so values kept in memory would be loaded again after each of them.
        // Eights while they fit, then fours: wide either takes every eight it is offered
        // or none, so this is the order of single steps that try eight, else four.
        size_t i = cursor.i;
        const size_t end = cursor.end;
        while (n + 8 <= blockSize && i + 8 <= end && wide(i, b, n))
            i += 8;
        for (; n + 4 <= blockSize && i < end; i += 4) {
            v4d X, Y, C, W;
            if (i + 4 <= end) {
                X = load(xs + i);
                Y = load(ys + i);
                C = load(counts + i);
                W = load(weights + i);
            } else {
                // The last few, padded with pixels that no window holds (NaN distance).
                X = Y = splat(__builtin_nan(""));
                C = splat(1.0);
                W = splat(0.0);
                for (size_t k = 0; i + k < end; ++k) {
                    X[k] = xs[i + k];
                    Y[k] = ys[i + k];
                    C[k] = counts[i + k];
                    W[k] = weights[i + k];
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
            // The window's lanes moved to the front in their order, all four stored.
            const __m256i order = _mm256_load_si256(reinterpret_cast<const __m256i*>(compressOrder.halves[bits]));
            store(b.x + n, (v4d)_mm256_permutevar8x32_epi32((__m256i)X, order));
            store(b.y + n, (v4d)_mm256_permutevar8x32_epi32((__m256i)Y, order));
            store(b.c + n, (v4d)_mm256_permutevar8x32_epi32((__m256i)C, order));
            store(b.w + n, (v4d)_mm256_permutevar8x32_epi32((__m256i)W, order));
            n += static_cast<size_t>(__builtin_popcount(static_cast<unsigned>(bits)));
        }
        cursor.i = i;
    }
    padBlock(in, b, n, (n + 3) & ~static_cast<size_t>(3));
    return n;
}

inline size_t selectBlock(const kernel_input& in, candidate_cursor& cursor, block_arrays& b)
{
    return selectBlockWith(in, cursor, b, [](size_t, block_arrays&, size_t&) { return false; });
}

// Lanes where the kernel's logarithm or power does not hold take glibc's.
template <typename V>
struct mask_of;
template <>
struct mask_of<v4d> {
    typedef v4i type;
};
#if defined(__AVX512F__) && defined(__AVX512DQ__)
template <>
struct mask_of<v8d> {
    typedef v8i type;
};
#endif

template <typename V>
typename mask_of<V>::type ordinaryLanes(V m, V halfP, V L)
{
    return (typename mask_of<V>::type)((m >= lanesOf<V>(smallestNormal)) & (m <= lanesOf<V>(largestFinite)) &
                                       (halfP * L >= lanesOf<V>(-expLimit)) & (halfP * L <= lanesOf<V>(expLimit)));
}

inline void fixSpecialLanes(v4d m, v4d halfP, v4d& L, v4d& t)
{
    if (__builtin_expect(lanes(ordinaryLanes(m, halfP, L)) != 15, 0)) {
        L = _ZGVdN4v_log(m);
        t = _ZGVdN4v_exp(halfP * L);
    }
}

// Per width: the lanes in halves of four, decided and summed as the four-lane kernels do,
// so that every width gives the same bits.
template <typename V>
struct width;
template <>
struct width<v4d> {
    static constexpr size_t lanes = 4;
    static constexpr int allHalves = 1;
    static v4d load(const double* p) { return ::load(p); }
    // Bit h set where every lane of half h is set.
    static int halves(v4i mask) { return ::lanes(mask) == 15 ? 1 : 0; }
    // a on the halves whose bit is set, b elsewhere.
    static v4d blend(int halves, v4d a, v4d b) { return halves ? a : b; }
    static void fixSpecial(v4d m, v4d halfP, v4d& L, v4d& t) { fixSpecialLanes(m, halfP, L, t); }
    // acc plus each half of term in turn; the second half only where it holds pixels.
    static void add(v4d& acc, v4d term, bool) { acc += term; }
};

#if defined(__AVX512F__) && defined(__AVX512DQ__)
inline v4d lowHalf(v8d a) { return __builtin_shufflevector(a, a, 0, 1, 2, 3); }
inline v4d highHalf(v8d a) { return __builtin_shufflevector(a, a, 4, 5, 6, 7); }
inline v8d joined(v4d low, v4d high) { return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7); }

// fixSpecialLanes for each four-lane half, as the AVX2 kernel decides it.
inline void fixSpecialHalves(v8d m, v8d halfP, v8d& L, v8d& t)
{
    const int ordinary = lanes(ordinaryLanes(m, halfP, L));
    if (__builtin_expect(ordinary == 0xff, 1))
        return;
    v4d halvesL[2] = {lowHalf(L), highHalf(L)}, halvesT[2] = {lowHalf(t), highHalf(t)};
    const v4d halvesM[2] = {lowHalf(m), highHalf(m)};
    const v4d halfP4 = lowHalf(halfP);
    for (int h = 0; h < 2; ++h)
        if (((ordinary >> (4 * h)) & 15) != 15) {
            halvesL[h] = _ZGVdN4v_log(halvesM[h]);
            halvesT[h] = _ZGVdN4v_exp(halfP4 * halvesL[h]);
        }
    L = joined(halvesL[0], halvesL[1]);
    t = joined(halvesT[0], halvesT[1]);
}

template <>
struct width<v8d> {
    static constexpr size_t lanes = 8;
    static constexpr int allHalves = 3;
    static v8d load(const double* p) { return load8(p); }
    static int halves(v8i mask)
    {
        const int bits = ::lanes(mask);
        return ((bits & 15) == 15 ? 1 : 0) | ((bits >> 4) == 15 ? 2 : 0);
    }
    static v8d blend(int halves, v8d a, v8d b)
    {
        return joined((halves & 1) ? lowHalf(a) : lowHalf(b), (halves & 2) ? highHalf(a) : highHalf(b));
    }
    static void fixSpecial(v8d m, v8d halfP, v8d& L, v8d& t) { fixSpecialHalves(m, halfP, L, t); }
    static void add(v4d& acc, v8d term, bool both)
    {
        acc += lowHalf(term);
        if (both)
            acc += highHalf(term);
    }
};
#endif

inline double laneSum(v4d a) { return (a[0] + a[1]) + (a[2] + a[3]); }

// ln(1 + e) and e^d - 1 for |e|, |d| <= smallStep, by their series: the first omitted
// term is below 1e-18 of the result.
constexpr double smallStep = 1e-3;
template <typename V>
inline V log1pSmall(V e)
{
    V sum = lanesOf<V>(-1.0 / 6);
    sum = fma(sum, e, lanesOf<V>(1.0 / 5));
    sum = fma(sum, e, lanesOf<V>(-1.0 / 4));
    sum = fma(sum, e, lanesOf<V>(1.0 / 3));
    sum = fma(sum, e, lanesOf<V>(-1.0 / 2));
    sum = fma(sum, e, lanesOf<V>(1.0));
    return sum * e;
}
template <typename V>
inline V expm1Small(V d)
{
    V sum = lanesOf<V>(1.0 / 120);
    sum = fma(sum, d, lanesOf<V>(1.0 / 24));
    sum = fma(sum, d, lanesOf<V>(1.0 / 6));
    sum = fma(sum, d, lanesOf<V>(1.0 / 2));
    sum = fma(sum, d, lanesOf<V>(1.0));
    return sum * d;
}
// The halves whose lanes all lie within smallStep (none for NaN).
template <typename V>
inline int smallHalves(V a)
{
    typedef typename mask_of<V>::type I;
    const V magnitude = (V)((I)a & integerLanesOf<I>(0x7fffffffffffffffLL));
    return width<V>::halves((I)(magnitude <= lanesOf<V>(smallStep)));
}

inline v4d sqrtOf(v4d a) { return (v4d)_mm256_sqrt_pd((__m256d)a); }
#if defined(__AVX512F__) && defined(__AVX512DQ__)
inline v8d sqrtOf(v8d a) { return (v8d)_mm512_sqrt_pd((__m512d)a); }
#endif

// The lane operations of a radial function (see fit/scalar_lane_math.h), V's lanes at a time.
template <typename V>
struct lane_ops {
    typedef typename mask_of<V>::type mask;
    static V splat(double a) { return lanesOf<V>(a); }
    static V sqrt(V a) { return sqrtOf(a); }
    static V abs(V a) { return (V)((mask)a & integerLanesOf<mask>(0x7fffffffffffffffLL)); }
    static mask positive(V a) { return (mask)(a > lanesOf<V>(0.0)); }
    static mask nonNegative(V a) { return (mask)(a >= lanesOf<V>(0.0)); }
    static V select(mask m, V a, V b) { return (V)(((mask)a & m) | ((mask)b & ~m)); }
};

// The powers' arguments of the pixels from k, and their exponents; the values it gives are none.
template <typename V>
struct lane_recording : lane_ops<V> {
    block_arrays* block;
    size_t k = 0;
    V exponents[maxPowers];
    explicit lane_recording(block_arrays& b) : block(&b) {}
    void power(unsigned c, V arg, V a, V& L, V& t)
    {
        store(block->arg[c] + k, arg);
        exponents[c] = a;
        L = t = lanesOf<V>(0.0);
    }
};

// The logarithms and powers of the pixels from k, worked out array by array.
template <typename V>
struct lane_replay : lane_ops<V> {
    const block_arrays* block;
    size_t k = 0;
    explicit lane_replay(const block_arrays& b) : block(&b) {}
    void power(unsigned c, V, V, V& L, V& t) const
    {
        L = width<V>::load(block->L[c] + k);
        t = width<V>::load(block->t[c] + k);
    }
};

// Direct logarithm and power, kept for the shifted vectors of the Hessian.
template <typename V>
struct lane_base : lane_ops<V> {
    struct call {
        V arg, a, L, t, inverse;
        int ordinary;  // the halves whose lanes the kernel's logarithm and power hold for
    } calls[maxPowers];
    void power(unsigned c, V arg, V a, V& L, V& t)
    {
        L = logOf(arg);
        t = expOf(a * L);
        width<V>::fixSpecial(arg, a, L, t);
        calls[c] = {arg, a, L, t, lanesOf<V>(1.0) / arg, width<V>::halves(ordinaryLanes(arg, a, L))};
    }
};

// A step of h moves an argument and its power by a tiny factor: the power from the base
// pixel's logarithm and power by short series, where every lane of a half is ordinary;
// the others directly.
template <typename V>
struct lane_shift : lane_ops<V> {
    const lane_base<V>* base;
    explicit lane_shift(const lane_base<V>& b) : base(&b) {}
    void power(unsigned c, V arg, V a, V& L, V& t) const
    {
        typedef width<V> W;
        const typename lane_base<V>::call& B = base->calls[c];
        // A shift that leaves the argument and the exponent (an amplitude's, say) leaves the
        // power: the series would give its bits again.
        if (W::halves((typename mask_of<V>::type)(arg == B.arg)) == W::allHalves && a[0] == B.a[0]) {
            L = B.L;
            t = B.t;
            return;
        }
        const V e = (arg - B.arg) * B.inverse;
        const V l = log1pSmall(e);
        const V d = (a - B.a) * B.L + a * l;
        const int series = B.ordinary & smallHalves(e) & smallHalves(d);
        L = B.L + l;
        t = B.t + B.t * expm1Small(d);
        if (series != W::allHalves) {
            V directL = logOf(arg);
            V directT = expOf(a * directL);
            W::fixSpecial(arg, a, directL, directT);
            L = W::blend(series, L, directL);
            t = W::blend(series, t, directT);
        }
    }
};

// One parameter vector's terms in every lane.
template <typename Law, typename V>
struct lane_law_terms {
    V D[Law::derived];
    lane_geometry_terms<V> G;
    lane_law_terms() = default;
    explicit lane_law_terms(const kernel_terms& T)
    {
        for (unsigned i = 0; i < Law::derived; ++i)
            D[i] = lanesOf<V>(T.derived[i]);
        const geometry_terms& g = T.geometry;
        G = {lanesOf<V>(g.c),       lanesOf<V>(g.s),   lanesOf<V>(g.iso), lanesOf<V>(g.isoSquared),
             lanesOf<V>(g.stretch), lanesOf<V>(g.x0),  lanesOf<V>(g.y0),  lanesOf<V>(g.isoShift),
             g.exact,               lanesOf<V>(g.ax0), lanesOf<V>(g.ax1), lanesOf<V>(g.ax2),
             lanesOf<V>(g.ay0),     lanesOf<V>(g.ay1), lanesOf<V>(g.ay2), lanesOf<V>(g.k2),
             g.flat,                lanesOf<V>(g.stepSquared), lanesOf<V>(g.halfK2Step),
             lanesOf<V>(g.ux),      lanesOf<V>(g.uy),  lanesOf<V>(g.vx),  lanesOf<V>(g.vy),
             lanesOf<V>(g.xx),      lanesOf<V>(g.xy),  lanesOf<V>(g.yy),  lanesOf<V>(g.halfK2),
             lanesOf<V>(g.gux),     lanesOf<V>(g.gvx), lanesOf<V>(g.guy), lanesOf<V>(g.gvy)};
    }
};

// The intensity and its gradient (Law::own + 4 entries) at a pixel of the given geometry.
// m measured as mode (geometry_mode) says.
template <typename Law, int mode, typename V, typename Math>
inline __attribute__((always_inline)) V intensityAt(const lane_law_terms<Law, V>& T, const elliptic_point<V>& g,
                                                    Math& math, V* gradient)
{
    V dfdm;
    const V f = Law::radial(T.D, g.m, math, gradient, dfdm);
    gradientOf<mode, Law::meanRadius>(T.G, g, dfdm, lanesOf<V>(2.0), gradient + Law::own);
    return f;
}

// 0, 1, 2, ... in the lanes of V.
template <typename V>
inline __attribute__((always_inline)) V laneIndices()
{
    V v;
    for (size_t k = 0; k < sizeof(V) / sizeof(double); ++k)
        v[k] = static_cast<double>(k);
    return v;
}

// poissonDeviance (fit/model_template.h) in every lane: the deviance of count c (constant
// k) at model f, and its slope in f.
template <typename V>
inline __attribute__((always_inline)) void poissonLanes(V c, V k, V f, V& deviance, V& slope)
{
    typedef typename mask_of<V>::type M;
    const V floor = lanesOf<V>(poissonFloor);
    const V at = select((M)(f > floor), f, floor);  // NaN takes the floor, then d is NaN
    const V d = f - at;
    const V one = lanesOf<V>(1.0), two = lanesOf<V>(2.0);
    const V curvature = two * select((M)(c > one), c, one) * lanesOf<V>(1.0 / (poissonFloor * poissonFloor));
    const V atSlope = two * (one - c / at);
    slope = atSlope + curvature * d;
    deviance = two * (at + k - c * logOf(at)) + atSlope * d + lanesOf<V>(0.5) * curvature * d * d;
}

// The chi-square sums (kernelChiSquareSums) V's lanes at a time, array by array over each
// block: each pass is short and its iterations independent, so the processor overlaps
// them. selectInto(cursor, block) fills a block with the window's pixels.
template <typename Law, typename V, int mode, typename Select>
size_t chiSquareSumsIn(const kernel_input& in, double* sums, Select selectInto)
{
    typedef width<V> W;
    constexpr unsigned n = Law::own + 4;
    const lane_law_terms<Law, V> T(in.terms);
    const V two = lanesOf<V>(2.0);
    v4d acc[n + 1];
    for (v4d& a : acc)
        a = splat(0.0);
    size_t pixels = 0;
    block_arrays b;
    lane_recording<V> recording(b);
    lane_replay<V> replay(b);

    candidate_cursor cursor(in);
    while (cursor.more(in)) {
        const size_t count = selectInto(cursor, b);
        if (count == 0)
            continue;
        pixels += count;
        const size_t padded = (count + 3) & ~static_cast<size_t>(3);
        const size_t wide = (count + W::lanes - 1) & ~(W::lanes - 1);
        padBlock(in, b, padded, wide);

        for (size_t k = 0; k < wide; k += W::lanes) {
            const elliptic_point<V> g = pointOf<mode, V, lane_ops<V>>(T.G, W::load(b.x + k), W::load(b.y + k));
            store(b.u + k, g.u);
            store(b.v + k, g.v);
            store(b.m + k, g.m);
            if (mode != pixelMode) {
                store(b.a + k, g.a);
                store(b.mx + k, g.mx);
                store(b.my + k, g.my);
            }
            recording.k = k;
            V unused[n];
            intensityAt<Law, mode>(T, g, recording, unused);
        }
        for (unsigned c = 0; c < Law::powers; ++c) {
            for (size_t k = 0; k < wide; k += W::lanes)
                store(b.L[c] + k, logOf(W::load(b.arg[c] + k)));
            const V a = recording.exponents[c];
            for (size_t k = 0; k < wide; k += W::lanes)
                store(b.t[c] + k, expOf(a * W::load(b.L[c] + k)));
            for (size_t k = 0; k < wide; k += W::lanes) {
                V L = W::load(b.L[c] + k), t = W::load(b.t[c] + k);
                W::fixSpecial(W::load(b.arg[c] + k), a, L, t);
                store(b.L[c] + k, L);
                store(b.t[c] + k, t);
            }
        }
        for (size_t k = 0; k < wide; k += W::lanes) {
            elliptic_point<V> g;
            g.u = W::load(b.u + k);
            g.v = W::load(b.v + k);
            g.m = W::load(b.m + k);
            if (mode != pixelMode) {
                g.a = W::load(b.a + k);
                g.mx = W::load(b.mx + k);
                g.my = W::load(b.my + k);
            } else {
                g.a = g.mx = g.my = g.m;
            }
            replay.k = k;
            V gradient[n];
            const V f = intensityAt<Law, mode>(T, g, replay, gradient);
            const bool both = k + 4 < padded;
            V term, weight;
            if (in.poisson) {
                // b.w holds c ln c - c; the padding's lanes are masked by their index.
                const auto real = (typename mask_of<V>::type)(lanesOf<V>(static_cast<double>(k)) + laneIndices<V>() <
                                                              lanesOf<V>(static_cast<double>(count)));
                poissonLanes(W::load(b.c + k), W::load(b.w + k), f, term, weight);
                term = select(real, term, lanesOf<V>(0.0));
                weight = select(real, weight, lanesOf<V>(0.0));
            } else {
                const V r = W::load(b.c + k) - f;
                const V fw = r * W::load(b.w + k);
                weight = -two * fw;
                term = r * fw;
            }
            W::add(acc[0], term, both);
            for (unsigned j = 0; j < n; ++j)
                W::add(acc[1 + j], weight * gradient[j], both);
        }
    }
    for (unsigned j = 0; j <= n; ++j)
        sums[j] += laneSum(acc[j]);
    return pixels;
}

// The chi-square sums in pixels, or in q where the geometry is known.
template <typename Law, typename V, typename Select>
size_t chiSquareSums(const kernel_input& in, double* sums, Select selectInto)
{
    switch (geometryModeOf(in.terms.geometry)) {
    case tiltedMode:
        return chiSquareSumsIn<Law, V, tiltedMode>(in, sums, selectInto);
    case flatMode:
        return chiSquareSumsIn<Law, V, flatMode>(in, sums, selectInto);
    default:
        return chiSquareSumsIn<Law, V, pixelMode>(in, sums, selectInto);
    }
}

// The chi-square Hessian's sums (kernelHessianSums) V's lanes at a time;
// selectInto(cursor, block) fills a block with the window's pixels.
template <typename Law, typename V, int mode, typename Select>
size_t hessianSumsIn(const kernel_input& in, const kernel_terms* plus, const kernel_terms* minus, double h,
                     double* hessian, Select selectInto)
{
    typedef width<V> W;
    constexpr unsigned n = Law::own + 4;
    const lane_law_terms<Law, V> T(in.terms);
    lane_law_terms<Law, V> shifted[2][n];
    for (unsigned p = 0; p < n; ++p) {
        shifted[0][p] = lane_law_terms<Law, V>(plus[p]);
        shifted[1][p] = lane_law_terms<Law, V>(minus[p]);
    }
    // A: sum of 2 g_a g_b / e^2; B(i, j): sum of 2 (f - c) / e^2 times the difference of
    // gradient entry j between the two shifts of parameter i, divided by 2h at the end.
    v4d A[n][n], B[n][n];
    for (unsigned a = 0; a < n; ++a)
        for (unsigned b = 0; b < n; ++b)
            A[a][b] = B[a][b] = splat(0.0);
    size_t pixels = 0;
    block_arrays blk;

    candidate_cursor cursor(in);
    while (cursor.more(in)) {
        const size_t count = selectInto(cursor, blk);
        if (count == 0)
            continue;
        pixels += count;
        const size_t padded = (count + 3) & ~static_cast<size_t>(3);
        const size_t wide = (count + W::lanes - 1) & ~(W::lanes - 1);
        padBlock(in, blk, padded, wide);
        for (size_t k = 0; k < wide; k += W::lanes) {
            const bool both = k + 4 < padded;
            const V X = W::load(blk.x + k), Y = W::load(blk.y + k), w = W::load(blk.w + k);
            const elliptic_point<V> g = pointOf<mode, V, lane_ops<V>>(T.G, X, Y);
            lane_base<V> base;
            V grad[n];
            const V f = intensityAt<Law, mode>(T, g, base, grad);
            if (in.poisson) {
                // The expected Hessian: 2 g_a g_b / f, no model Hessian; padding masked.
                typedef typename mask_of<V>::type M;
                const M real = (M)(lanesOf<V>(static_cast<double>(k)) + laneIndices<V>() <
                                   lanesOf<V>(static_cast<double>(count)));
                const V floor = lanesOf<V>(poissonFloor);
                const V fisher = select(real, lanesOf<V>(1.0) / select((M)(f > floor), f, floor), lanesOf<V>(0.0));
                for (unsigned a = 0; a < n; ++a) {
                    const V weighted = lanesOf<V>(2.0) * grad[a] * fisher;
                    for (unsigned b = a; b < n; ++b)
                        W::add(A[a][b], weighted * grad[b], both);
                }
                continue;
            }
            const V factor = lanesOf<V>(2.0) * (f - W::load(blk.c + k)) * w;
            for (unsigned a = 0; a < n; ++a) {
                const V weighted = lanesOf<V>(2.0) * grad[a] * w;
                for (unsigned b = a; b < n; ++b)
                    W::add(A[a][b], weighted * grad[b], both);
            }
            const lane_shift<V> shift(base);
            for (unsigned p = 0; p < n; ++p) {
                V gPlus[n], gMinus[n];
                V* out[2] = {gPlus, gMinus};
                for (int side = 0; side < 2; ++side) {
                    const lane_law_terms<Law, V>& S = shifted[side][p];
                    lane_shift<V> math = shift;
                    if (p < Law::own)  // the law's own parameters leave the geometry
                        intensityAt<Law, mode>(S, g, math, out[side]);
                    else
                        intensityAt<Law, mode>(S, pointOf<mode, V, lane_ops<V>>(S.G, X, Y), math, out[side]);
                }
                for (unsigned j = 0; j < n; ++j)
                    W::add(B[p][j], factor * (gPlus[j] - gMinus[j]), both);
            }
        }
    }
    // The model Hessian of the central differences is symmetrised: M(a, b) = (d_ab + d_ba) / 2.
    const double scale = 0.5 / h;
    for (unsigned a = 0; a < n; ++a)
        for (unsigned b = a; b < n; ++b) {
            const double residual = a == b ? laneSum(B[a][a]) * scale
                                           : (laneSum(B[a][b]) * scale + laneSum(B[b][a]) * scale) * 0.5;
            const double entry = laneSum(A[a][b]) + residual;
            hessian[a * n + b] += entry;
            if (b != a)
                hessian[b * n + a] += entry;
        }
    return pixels;
}

template <typename Law, typename V, typename Select>
size_t hessianSums(const kernel_input& in, const kernel_terms* plus, const kernel_terms* minus, double h,
                   double* hessian, Select selectInto)
{
    switch (geometryModeOf(in.terms.geometry)) {
    case tiltedMode:
        return hessianSumsIn<Law, V, tiltedMode>(in, plus, minus, h, hessian, selectInto);
    case flatMode:
        return hessianSumsIn<Law, V, flatMode>(in, plus, minus, h, hessian, selectInto);
    default:
        return hessianSumsIn<Law, V, pixelMode>(in, plus, minus, h, hessian, selectInto);
    }
}

}  // namespace

#endif
