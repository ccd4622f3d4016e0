#pragma once
// sasmodels' broad_peak, porod_scale q^(-porod_exp) + lorentz_scale / (1 + (|q - peak_pos|
// lorentz_length)^lorentz_exp) + background, of the elliptic radius q = sqrt(m): a
// correlation peak at peak_pos, of half width 1 / lorentz_length, over a Porod slope.
// peak_pos is a radius (pixels, or 1/Å where q is in 1/Å), lorentz_length its reciprocal.
// porod_exp is held at 4 unless freed.
#include <cmath>
#include <limits>
#include <vector>

#include "fit/model_template.h"

struct broad_peak_law {
    static constexpr const char* key = "broad-peak";
    static constexpr const char* name = "BroadPeak";
    // porod_scale, porod_exp, lorentz_scale, lorentz_length, peak_pos, lorentz_exp, background
    static constexpr unsigned own = 7;
    // porod_scale, -porod_exp/2, lorentz_scale, lorentz_length, peak_pos, lorentz_exp, background
    static constexpr unsigned derived = 7;
    static constexpr unsigned powers = 2;
    static constexpr bool meanRadius = true;  // peak_pos and lorentz_length: of geometric means of the axes

    static std::vector<parameter_spec> table()
    {
        const double infinity = std::numeric_limits<double>::infinity();
        const double none = std::nan("");
        return {
            {"porod_scale", 0.0, infinity, true, "amplitude of the Porod slope", "counts", true, none, {}, false,
             parameter_role::powerAmplitude},
            {"porod_exp", 0.0, 10.0, false, "exponent of the Porod slope", "", false, 4.0, {2.0, 3.0, 4.0}, false,
             parameter_role::powerExponent},
            {"lorentz_scale", 0.0, infinity, true, "height of the peak above the rest", "counts", true},
            {"lorentz_length", 0.0, infinity, false, "screening length, the reciprocal of the peak's half width",
             "1/pixels", false, none, {33.0, 16.7, 10.0, 6.25, 4.0}, false, parameter_role::length},
            {"peak_pos", 0.0, infinity, false, "position of the peak", "pixels", false, none,
             {0.25, 0.35, 0.45, 0.55, 0.65, 0.75, 0.85}, true, parameter_role::radius},
            {"lorentz_exp", 0.5, 10.0, false, "exponent of the peak's flanks", "", false, none,
             {1.5, 2.0, 3.0, 4.0}},
            {"background", -infinity, infinity, false, "flat background", "counts", true, none, {}, false,
             parameter_role::background},
        };
    }
    static void derive(const double* P, double* D)
    {
        D[0] = P[0];
        D[1] = -(P[1] / 2.0);
        D[2] = P[2];
        D[3] = P[3];
        D[4] = P[4];
        D[5] = P[5];
        D[6] = P[6];
    }
    template <typename V, typename Math>
    static inline __attribute__((always_inline)) V radial(const V* D, V m, Math& math, V* d, V& dfdm)
    {
        const V one = Math::splat(1.0), zero = Math::splat(0.0);
        const V q = Math::sqrt(m);
        const V offset = q - D[4];
        const V distance = Math::abs(offset);
        const V z = distance * D[3];
        V Lm, tp, Lz, zn;
        math.power(0, m, D[1], Lm, tp);
        math.power(1, z, D[5], Lz, zn);
        const V peak = one / (one + zn);
        const V peakSquared = peak * peak;
        // z^n / z and z^n ln z go to 0 with z (n above 1, and n > 0): the limits at the peak.
        const auto away = Math::positive(z);
        const V slope = D[5] * Math::select(away, zn / z, zero);
        const V dPeakdz = -(slope * peakSquared) * D[2];
        const V dzdq = Math::select(Math::nonNegative(offset), D[3], -D[3]);
        d[0] = tp;
        d[1] = Math::splat(-0.5) * Lm * D[0] * tp;
        d[2] = peak;
        d[3] = dPeakdz * distance;
        d[4] = -(dPeakdz * dzdq);
        d[5] = -(Math::select(away, zn * Lz, zero) * peakSquared) * D[2];
        d[6] = one;
        dfdm = dPeakdz * dzdq / (Math::splat(2.0) * q) + D[1] * D[0] * tp / m;
        return D[0] * tp + D[2] * peak + D[6];
    }
};
