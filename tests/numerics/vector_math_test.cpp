// Logarithms and exponentials over arrays against the scalar library: within 4 ulp, the
// scalar's special values, every length (the vector's leftover lanes), in place.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "numerics/vector_math.h"

namespace {

// Distance in representable doubles; both finite and of one sign.
int64_t ulpsApart(double a, double b)
{
    // The bits of doubles of one sign, read as integers, step by one from each value to its
    // neighbour, so 1.0 and the next double above it are 1 apart. Among negative values the
    // integers run the other way, which is why the smaller is taken from the larger.
    int64_t ia, ib;
    std::memcpy(&ia, &a, sizeof a);
    std::memcpy(&ib, &b, sizeof b);
    return ia > ib ? ia - ib : ib - ia;
}

// Special results must match before any distance is measured: NaN needs NaN, and infinities and
// zeros must be equal, because a count of ulps means nothing there. The equality lets -0 stand for
// +0.
void expectLikeScalar(const std::vector<double>& in, const std::vector<double>& out, double (*scalar)(double))
{
    ASSERT_EQ(in.size(), out.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const double expected = scalar(in[i]);
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(out[i])) << "at " << in[i];
        } else if (std::isinf(expected) || expected == 0.0) {
            EXPECT_EQ(out[i], expected) << "at " << in[i];
        } else {
            EXPECT_LE(ulpsApart(out[i], expected), 4) << "at " << in[i] << ": " << out[i] << " against " << expected;
        }
    }
}

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(VectorMath, LogAndExpWithinFourUlpOfTheScalarOnes)
{
    std::mt19937_64 random(7);
    std::vector<double> logInputs, expInputs;
    for (int i = 0; i < 20000; ++i) {
        // Magnitudes over the whole normal range, and the pixels' usual ones.
        logInputs.push_back(std::ldexp(std::uniform_real_distribution<double>(1.0, 2.0)(random),
                                       std::uniform_int_distribution<int>(-1020, 1020)(random)));
        logInputs.push_back(std::uniform_real_distribution<double>(0.5, 5000.0)(random));
        // The lower end reaches below about -708.4, where the exponential becomes subnormal, so
        // the 4 ulp bound is also tested on gradual underflow.
        expInputs.push_back(std::uniform_real_distribution<double>(-740.0, 709.0)(random));
        expInputs.push_back(std::uniform_real_distribution<double>(-20.0, 5.0)(random));
    }
    // Special values, near 1, subnormal, and overflow and underflow of the power.
    for (double v : {0.0, -0.0, -1.0, 1.0, std::nextafter(1.0, 2.0), std::nextafter(1.0, 0.0), 4.9e-324, 2.2e-308,
                     1.7e308, inf, -inf, NaN})
        logInputs.push_back(v);
    // 709.78 still gives a finite power and 709.79 overflows to infinity; -745.2 already
    // underflows to zero.
    for (double v : {0.0, -0.0, 1e-300, 709.78, 709.79, 800.0, -745.2, -746.0, -1000.0, inf, -inf, NaN})
        expInputs.push_back(v);

    std::vector<double> out(logInputs.size());
    logArray(logInputs.data(), out.data(), logInputs.size());
    expectLikeScalar(logInputs, out, [](double v) { return std::log(v); });
    // The buffer still holds logarithms, so an element that expArray skipped would show up as a
    // wrong value.
    out.resize(expInputs.size());
    expArray(expInputs.data(), out.data(), expInputs.size());
    expectLikeScalar(expInputs, out, [](double v) { return std::exp(v); });
}

TEST(VectorMath, EveryLengthInPlaceAndTheSameResultWhereverAValueStands)
{
    const double value = 123.456;
    double reference = 0.0;
    // The reference comes from a call with a single value. Exact equality below then requires that
    // a value give the same logarithm in a full vector as among the leftover elements.
    logArray(&value, &reference, 1);
    // Length 0 is included: the calls must accept an empty array.
    for (size_t n = 0; n <= 9; ++n) {
        SCOPED_TRACE(n);
        std::vector<double> a(n, value);
        logArray(a.data(), a.data(), n);  // in place
        for (double v : a)
            EXPECT_EQ(v, reference);
        std::vector<double> b(n, 0.5);
        expArray(b.data(), b.data(), n);
        for (double v : b)
            EXPECT_LE(ulpsApart(v, std::exp(0.5)), 4);
    }
}
