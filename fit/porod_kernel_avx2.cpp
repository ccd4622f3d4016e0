#include "fit/porod_kernel_avx2.h"

#if defined(__x86_64__)
#include "fit/porod_kernel_lanes.h"

size_t porodChiSquareSumsAvx2(const porod_kernel_input& in, double sums[8])
{
    const v4d x0 = splat(in.x0), y0 = splat(in.y0), c = splat(in.c), s = splat(in.s);
    const v4d isoSquared = splat(in.iso * in.iso), iso = splat(in.iso);
    const v4d I0 = splat(in.I0), bg = splat(in.bg), halfP = splat(-(in.p / 2.0));
    const v4d two = splat(2.0);
    const v4d stretch = splat(1.0 - in.iso * in.iso);
    v4d acc[8];
    for (v4d& a : acc)
        a = splat(0.0);
    size_t pixels = 0;
    block_arrays b;

    candidate_cursor cursor(in);
    while (cursor.more(in)) {
        const size_t n = selectBlock(in, cursor, b);
        if (n == 0)
            continue;
        pixels += n;
        const size_t padded = (n + 3) & ~static_cast<size_t>(3);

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
            v4d L = load(b.L + k), t = load(b.t + k);
            fixSpecialLanes(load(b.m + k), halfP, L, t);
            store(b.L + k, L);
            store(b.t + k, t);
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
    }
    for (int j = 0; j < 8; ++j)
        sums[j] += laneSum(acc[j]);
    return pixels;
}

size_t porodChiSquareHessianSumsAvx2(const porod_kernel_input& in, const porod_kernel_terms plus[7],
                                     const porod_kernel_terms minus[7], double h, double hessian[49])
{
    return hessianSums<v4d>(in, plus, minus, h, hessian,
                            [&](candidate_cursor& cursor, block_arrays& b) { return selectBlock(in, cursor, b); });
}

#endif
