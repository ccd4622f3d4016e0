#pragma once
// sasmodels' correlation_length, porod_scale q^(-porod_exp) + lorentz_scale / (1 + (q
// cor_length)^lorentz_exp) + background, of the squared elliptic radius m = q^2: a low-q
// Porod term over a Lorentzian-type plateau that bends into a q^(-lorentz_exp) decay at
// q ~ 1 / cor_length. cor_length multiplies q: in 1/pixels where q is a radius in pixels,
// in Å where q is in 1/Å. porod_exp is held at 4 unless freed.
#include <cmath>
#include <limits>
#include <vector>

#include "fit/model_template.h"

struct correlation_length_law {
    static constexpr const char* key = "correlation-length";
    static constexpr const char* name = "CorrelationLength";
    // porod_scale, porod_exp, lorentz_scale, cor_length, lorentz_exp, background
    static constexpr unsigned own = 6;
    // porod_scale, -porod_exp/2, lorentz_scale, cor_length^2, lorentz_exp/2, background,
    // lorentz_exp / cor_length
    static constexpr unsigned derived = 7;
    static constexpr unsigned powers = 2;
    static constexpr bool meanRadius = true;  // cor_length: of the geometric mean of the axes

    static std::vector<parameter_spec> table()
    {
        const double infinity = std::numeric_limits<double>::infinity();
        const double none = std::nan("");
        return {
            {"porod_scale", 0.0, infinity, true, "amplitude of the Porod term", "counts", true, none,
             {}, false, parameter_role::powerAmplitude},
            {"porod_exp", 0.0, 10.0, false, "exponent of the Porod term", "", false, 4.0, {2.0, 3.0, 4.0}, false,
             parameter_role::powerExponent},
            {"lorentz_scale", 0.0, infinity, true, "height of the Lorentzian plateau", "counts", true},
            // Above 0: the power of q cor_length and its logarithm stay finite.
            {"cor_length", 1e-6, infinity, false, "correlation length", "1/pixels", false, none,
             {20.0, 6.7, 2.5, 1.0, 0.33}, false, parameter_role::length},
            {"lorentz_exp", 0.0, 10.0, false, "exponent of the Lorentzian's decay", "", false, none,
             {1.0, 2.0, 3.0, 4.0}},
            {"background", -infinity, infinity, false, "flat background", "counts", true, none, {}, false,
             parameter_role::background},
        };
    }
    static void derive(const double* P, double* D)
    {
        D[0] = P[0];
        D[1] = -(P[1] / 2.0);
        D[2] = P[2];
        D[3] = P[3] * P[3];
        D[4] = P[4] / 2.0;
        D[5] = P[5];
        D[6] = P[4] / P[3];
    }
    template <typename V, typename Math>
    static inline __attribute__((always_inline)) V radial(const V* D, V m, Math& math, V* d, V& dfdm)
    {
        const V one = Math::splat(1.0), half = Math::splat(-0.5);
        // (q cor_length)^lorentz_exp = (m cor_length^2)^(lorentz_exp / 2)
        V Lm, tp, Lz, t;
        math.power(0, m, D[1], Lm, tp);
        math.power(1, m * D[3], D[4], Lz, t);
        const V lorentz = one / (one + t);
        const V dLorentzdt = -(D[2] * lorentz * lorentz);
        d[0] = tp;
        d[1] = half * Lm * D[0] * tp;
        d[2] = lorentz;
        d[3] = dLorentzdt * t * D[6];
        d[4] = -(half * dLorentzdt * t * Lz);
        d[5] = one;
        dfdm = (D[1] * D[0] * tp + dLorentzdt * t * D[4]) / m;
        return D[0] * tp + D[2] * lorentz + D[5];
    }
};
