/*
 * Produces uniform and normal deviates from a multiplicative generator. next() advances the state,
 * uniform() spends two steps per number and normal() builds pairs from uniform(). The sequence
 * depends on the seed and the order of calls.
 */
#include "fit/random_source.h"

#include <chrono>
#include <cmath>

namespace {
constexpr uint64_t modulus = 2147483647;  // 2^31 - 1
constexpr uint64_t multiplier = 16807;

uint64_t clockSeed()
{
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const int64_t reduced = nanoseconds % static_cast<int64_t>(modulus);
    return static_cast<uint64_t>(reduced < 0 ? reduced + static_cast<int64_t>(modulus) : reduced);
}
}

random_source::random_source(uint32_t seed)
    : state_(seed == 0 ? clockSeed() : seed % modulus)
{
    // Zero would reproduce itself forever; a seed equal to the modulus also reduces to it.
    if (state_ == 0)
        state_ = 1;
}

uint64_t random_source::next()
{
    state_ = state_ * multiplier % modulus;
    return state_;
}

double random_source::uniform()
{
    // Outputs lie in [1, m - 1]; two of them give about 62 bits.
    const double range = static_cast<double>(modulus - 1);
    const double high = static_cast<double>(next() - 1);
    const double low = static_cast<double>(next() - 1);
    const double u = (high + low / range) / range;
    // Rounding may lift the quotient to 1, which must stay excluded.
    return u < 1.0 ? u : std::nextafter(1.0, 0.0);
}

double random_source::normal()
{
    if (haveSpare_) {
        haveSpare_ = false;
        return spare_;
    }
    double a, b, r2;
    do {
        a = 2.0 * uniform() - 1.0;
        b = 2.0 * uniform() - 1.0;
        // Points outside the unit circle are redrawn, as is the origin, where the logarithm would
        // diverge.
        r2 = a * a + b * b;
    } while (r2 > 1.0 || r2 == 0.0);
    const double factor = std::sqrt(-2.0 * std::log(r2) / r2);
    spare_ = b * factor;
    haveSpare_ = true;
    return a * factor;
}
