#pragma once
// The Porod law I0 m^(-p/2) + bg of the squared elliptic radius m: a power law of the
// radius with a flat background.
#include <cmath>
#include <limits>
#include <vector>

#include "fit/model_template.h"

struct porod_law {
    static constexpr const char* key = "porod";
    static constexpr const char* name = "Porod";
    static constexpr unsigned own = 3;      // I0, p, bg
    static constexpr unsigned derived = 3;  // I0, -p/2, bg
    static constexpr unsigned powers = 1;
    static constexpr bool meanRadius = false;  // no radius: m as the geometry measures it

    static std::vector<parameter_spec> table()
    {
        const double infinity = std::numeric_limits<double>::infinity();
        const double none = std::nan("");
        return {
            {"I0", 0.0, infinity, true, "amplitude of the power law", "counts", true, none, {}, false,
             parameter_role::powerAmplitude},
            {"p", 0.0, 10.0, false, "exponent of the power law", "", false, none, {}, false,
             parameter_role::powerExponent},
            {"bg", -infinity, infinity, false, "flat background, in counts", "counts", true, none, {}, false,
             parameter_role::background},
        };
    }
    static void derive(const double* P, double* D)
    {
        D[0] = P[0];
        D[1] = -(P[1] / 2.0);
        D[2] = P[2];
    }
    // The intensity at m, its derivatives in the own parameters and d f / d m.
    template <typename V, typename Math>
    static inline __attribute__((always_inline)) V radial(const V* D, V m, Math& math, V* d, V& dfdm)
    {
        V L, t;
        math.power(0, m, D[1], L, t);
        d[0] = t;
        d[1] = Math::splat(-0.5) * L * D[0] * t;
        d[2] = Math::splat(1.0);
        dfdm = D[1] * D[0] * t / m;
        return D[0] * t + D[2];
    }
};
