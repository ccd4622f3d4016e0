#include "numerics/vector_math.h"

#include <cmath>
#include <cstring>

#include "numerics/vector_math_avx2.h"

namespace {

#if defined(__x86_64__)
typedef double v2d __attribute__((vector_size(16)));
extern "C" v2d _ZGVbN2v_log(v2d);
extern "C" v2d _ZGVbN2v_exp(v2d);

bool hasAvx2()
{
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}

// Two values a call; a last odd value goes through the same call, padded with 1.
template <v2d (*F)(v2d)>
void pairs(const double* in, double* out, size_t n)
{
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        v2d a;
        std::memcpy(&a, in + i, sizeof a);
        a = F(a);
        std::memcpy(out + i, &a, sizeof a);
    }
    if (i < n) {
        v2d a = {in[i], 1.0};
        a = F(a);
        out[i] = a[0];
    }
}
#endif

}  // namespace

void logArray(const double* in, double* out, size_t n)
{
#if defined(__x86_64__)
    if (hasAvx2())
        return logArrayAvx2(in, out, n);
    return pairs<_ZGVbN2v_log>(in, out, n);
#else
    for (size_t i = 0; i < n; ++i)
        out[i] = std::log(in[i]);
#endif
}

void expArray(const double* in, double* out, size_t n)
{
#if defined(__x86_64__)
    if (hasAvx2())
        return expArrayAvx2(in, out, n);
    return pairs<_ZGVbN2v_exp>(in, out, n);
#else
    for (size_t i = 0; i < n; ++i)
        out[i] = std::exp(in[i]);
#endif
}
