#pragma once
// The correlation-length (Ornstein-Zernike type) law I0 / (1 + m / xi^2)^(p/2) + bg of the
// squared elliptic radius m: a plateau inside the radius xi, a power law outside it.
#include <cmath>
#include <limits>
#include <vector>

#include "fit/model_template.h"

struct correlation_length_law {
    static constexpr const char* key = "correlation-length";
    static constexpr const char* name = "CorrelationLength";
    static constexpr unsigned own = 4;      // I0, xi, p, bg
    static constexpr unsigned derived = 5;  // I0, 1 / xi^2, -p/2, bg, -2 / xi
    static constexpr unsigned powers = 1;
    static constexpr bool meanRadius = true;  // xi: the geometric mean of the axes

    static std::vector<parameter_spec> table()
    {
        const double infinity = std::numeric_limits<double>::infinity();
        return {
            {"I0", 0.0, infinity, true, "intensity of the plateau above the background", "counts", true},
            {"xi", 1e-3, infinity, false, "correlation length, as a radius on the detector", "pixels", false,
             std::nan(""), {0.05, 0.15, 0.4, 1.0, 3.0}},
            {"p", 0.0, 10.0, false, "exponent of the power law outside xi", "", false, std::nan(""),
             {1.0, 2.0, 3.0, 4.0}},
            {"bg", -infinity, infinity, false, "flat background, in counts", "counts", true},
        };
    }
    static void derive(const double* P, double* D)
    {
        D[0] = P[0];
        D[1] = 1.0 / (P[1] * P[1]);
        D[2] = -(P[2] / 2.0);
        D[3] = P[3];
        D[4] = -2.0 / P[1];
    }
    template <typename V, typename Math>
    static inline __attribute__((always_inline)) V radial(const V* D, V m, Math& math, V* d, V& dfdm)
    {
        const V scaled = m * D[1];
        const V s = Math::splat(1.0) + scaled;
        V L, t;
        math.power(0, s, D[2], L, t);
        const V q = D[2] * D[0] * t / s;  // d f / d s
        d[0] = t;
        d[1] = q * scaled * D[4];
        d[2] = Math::splat(-0.5) * L * D[0] * t;
        d[3] = Math::splat(1.0);
        dfdm = q * D[1];
        return D[0] * t + D[3];
    }
};
