#pragma once
// The broad-peak law A / (1 + (|rho - rho0| / xi)^n) + C rho^(-p) + bg of the elliptic radius
// rho = sqrt(m): a correlation peak at rho0 of width xi over a Porod slope. p is held at 4
// unless freed.
#include <cmath>
#include <limits>
#include <vector>

#include "fit/model_template.h"

struct broad_peak_law {
    static constexpr const char* key = "broad-peak";
    static constexpr const char* name = "BroadPeak";
    static constexpr unsigned own = 7;      // A, rho0, xi, n, C, p, bg
    static constexpr unsigned derived = 7;  // A, rho0, 1 / xi, n, C, -p/2, bg
    static constexpr unsigned powers = 2;
    static constexpr bool meanRadius = true;  // rho0 and xi: geometric means of the axes

    static std::vector<parameter_spec> table()
    {
        const double infinity = std::numeric_limits<double>::infinity();
        return {
            {"A", 0.0, infinity, true, "height of the peak above the rest", "counts", true},
            {"rho0", 0.0, infinity, false, "radius of the peak", "pixels", false, std::nan(""),
             {0.25, 0.35, 0.45, 0.55, 0.65, 0.75, 0.85}, true},
            {"xi", 1e-3, infinity, false, "half width of the peak", "pixels", false, std::nan(""),
             {0.03, 0.06, 0.1, 0.16, 0.25}},
            {"n", 0.5, 10.0, false, "exponent of the peak's flanks", "", false, std::nan(""),
             {1.5, 2.0, 3.0, 4.0}},
            {"C", 0.0, infinity, true, "amplitude of the Porod slope", "counts", true},
            {"p", 0.0, 10.0, false, "exponent of the Porod slope", "", false, 4.0},
            {"bg", -infinity, infinity, false, "flat background, in counts", "counts", true},
        };
    }
    static void derive(const double* P, double* D)
    {
        D[0] = P[0];
        D[1] = P[1];
        D[2] = 1.0 / P[2];
        D[3] = P[3];
        D[4] = P[4];
        D[5] = -(P[5] / 2.0);
        D[6] = P[6];
    }
    template <typename V, typename Math>
    static inline __attribute__((always_inline)) V radial(const V* D, V m, Math& math, V* d, V& dfdm)
    {
        const V one = Math::splat(1.0), zero = Math::splat(0.0);
        const V rho = Math::sqrt(m);
        const V offset = rho - D[1];
        const V z = Math::abs(offset) * D[2];
        V Lz, zn, Lm, tp;
        math.power(0, z, D[3], Lz, zn);
        math.power(1, m, D[5], Lm, tp);
        const V peak = one / (one + zn);
        const V peakSquared = peak * peak;
        // z^n / z and z^n ln z go to 0 with z (n above 1, and n > 0): the limits at the peak.
        const auto away = Math::positive(z);
        const V slope = D[3] * Math::select(away, zn / z, zero);
        const V dPeakdz = -(slope * peakSquared) * D[0];
        const V dzdrho = Math::select(Math::nonNegative(offset), D[2], -D[2]);
        d[0] = peak;
        d[1] = -(dPeakdz * dzdrho);
        d[2] = -(dPeakdz * z * D[2]);
        d[3] = -(Math::select(away, zn * Lz, zero) * peakSquared) * D[0];
        d[4] = tp;
        d[5] = Math::splat(-0.5) * Lm * D[4] * tp;
        d[6] = one;
        dfdm = dPeakdz * dzdrho / (Math::splat(2.0) * rho) + D[5] * D[4] * tp / m;
        return D[0] * peak + D[4] * tp + D[6];
    }
};
