#pragma once
// The lane operations a model's radial function uses, for one double at a time: the
// scalar path's, the same for the array path's two passes (first the powers' arguments
// recorded, then their logarithms and powers, taken over whole arrays, replayed).
// A radial function calls math.power(k, arg, a, L, t) for its k-th power: L = ln arg,
// t = e^(a L). The exponent a is the same for every pixel of a parameter vector, and no
// power's argument may depend on another power.
#include <cmath>
#include <cstddef>

struct scalar_lane_ops {
    typedef bool mask;
    static double splat(double a) { return a; }
    static double sqrt(double a) { return std::sqrt(a); }
    static double abs(double a) { return std::fabs(a); }
    static bool positive(double a) { return a > 0.0; }
    static bool nonNegative(double a) { return a >= 0.0; }
    static double select(bool m, double a, double b) { return m ? a : b; }
};

struct scalar_math : scalar_lane_ops {
    void power(unsigned, double arg, double a, double& L, double& t) const
    {
        L = std::log(arg);
        t = std::exp(a * L);
    }
};

// The most powers of one radial function.
constexpr unsigned maxPowers = 2;

// Records point i's arguments and each power's exponent; the values it gives are none.
struct recording_math : scalar_lane_ops {
    double* args[maxPowers] = {};
    double exponents[maxPowers] = {};
    size_t i = 0;
    void power(unsigned k, double arg, double a, double& L, double& t)
    {
        args[k][i] = arg;
        exponents[k] = a;
        L = t = 0.0;
    }
};

// Gives point i's logarithms and powers, worked out over the arrays.
struct replay_math : scalar_lane_ops {
    const double* logs[maxPowers] = {};
    const double* powers[maxPowers] = {};
    size_t i = 0;
    void power(unsigned k, double, double, double& L, double& t) const
    {
        L = logs[k][i];
        t = powers[k][i];
    }
};
