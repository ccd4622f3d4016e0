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
    constexpr int n = 7;
    const lane_terms T(porod_kernel_terms{in.I0, in.p, in.bg, in.iso, in.c, in.s, in.x0, in.y0});
    lane_terms shifted[2][n];
    for (int p = 0; p < n; ++p) {
        shifted[0][p] = lane_terms(plus[p]);
        shifted[1][p] = lane_terms(minus[p]);
    }
    // A: sum of 2 g_a g_b / e^2; B(i, j): sum of 2 (f - c) / e^2 times the difference of
    // gradient entry j between the two shifts of parameter i, divided by 2h at the end.
    v4d A[n][n], B[n][n];
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
            A[a][b] = B[a][b] = splat(0.0);
    size_t pixels = 0;
    block_arrays blk;

    candidate_cursor cursor(in);
    while (cursor.more(in)) {
        const size_t count = selectBlock(in, cursor, blk);
        if (count == 0)
            continue;
        pixels += count;
        const size_t padded = (count + 3) & ~static_cast<size_t>(3);
        for (size_t k = 0; k < padded; k += 4) {
            const v4d X = load(blk.x + k), Y = load(blk.y + k), w = load(blk.w + k);
            const lane_geometry g = geometryOf(T, X, Y);
            v4d grad[n];
            gradientOf(T, g, g.t, grad);
            const v4d factor = splat(2.0) * ((T.I0 * g.t + T.bg) - load(blk.c + k)) * w;
            // A step of h moves m and the power by a tiny factor: from the base pixel's
            // logarithm and power by short series, where every lane is ordinary.
            const bool ordinary = lanes(ordinaryLanes(g.m, T.halfP, g.L)) == 15;
            const v4d inverseM = splat(1.0) / g.m;
            for (int a = 0; a < n; ++a) {
                const v4d weighted = splat(2.0) * grad[a] * w;
                for (int b = a; b < n; ++b)
                    A[a][b] += weighted * grad[b];
            }
            for (int p = 0; p < n; ++p) {
                v4d gPlus[n], gMinus[n];
                v4d* out[2] = {gPlus, gMinus};
                for (int side = 0; side < 2; ++side) {
                    const lane_terms& S = shifted[side][p];
                    if (p == 0 || p == 2) {
                        // I0 and bg move neither m nor the power.
                        gradientOf(S, g, g.t, out[side]);
                    } else if (p == 1) {
                        const v4d d = (S.halfP - T.halfP) * g.L;
                        v4d L = g.L, t;
                        if (ordinary && allSmall(d)) {
                            t = g.t + g.t * expm1Small(d);
                        } else {
                            t = expOf(S.halfP * g.L);
                            fixSpecialLanes(g.m, S.halfP, L, t);
                        }
                        gradientOf(S, g, t, out[side]);
                    } else {
                        lane_geometry moved;
                        radiusOf(S, X, Y, moved);
                        const v4d e = (moved.m - g.m) * inverseM;
                        const v4d l = log1pSmall(e);
                        if (ordinary && allSmall(e) && allSmall(S.halfP * l)) {
                            moved.L = g.L + l;
                            moved.t = g.t + g.t * expm1Small(S.halfP * l);
                        } else {
                            moved.L = logOf(moved.m);
                            moved.t = expOf(S.halfP * moved.L);
                            fixSpecialLanes(moved.m, S.halfP, moved.L, moved.t);
                        }
                        gradientOf(S, moved, moved.t, out[side]);
                    }
                }
                for (int j = 0; j < n; ++j)
                    B[p][j] += factor * (gPlus[j] - gMinus[j]);
            }
        }
    }
    // The model Hessian of the central differences is symmetrised: M(a, b) = (d_ab + d_ba) / 2.
    const double scale = 0.5 / h;
    for (int a = 0; a < n; ++a)
        for (int b = a; b < n; ++b) {
            const double residual = a == b ? laneSum(B[a][a]) * scale
                                           : (laneSum(B[a][b]) * scale + laneSum(B[b][a]) * scale) * 0.5;
            const double entry = laneSum(A[a][b]) + residual;
            hessian[a * n + b] += entry;
            if (b != a)
                hessian[b * n + a] += entry;
        }
    return pixels;
}

#endif
