#include "numerics/vector_math_avx2.h"

#if defined(__x86_64__)

namespace {

typedef double v4d __attribute__((vector_size(32)));
extern "C" v4d _ZGVdN4v_log(v4d);
extern "C" v4d _ZGVdN4v_exp(v4d);

// Four values a call; the last few go through the same call, padded with 1.
template <v4d (*F)(v4d)>
void quads(const double* in, double* out, size_t n)
{
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        v4d a;
        __builtin_memcpy(&a, in + i, sizeof a);
        a = F(a);
        __builtin_memcpy(out + i, &a, sizeof a);
    }
    if (i < n) {
        v4d a = {1.0, 1.0, 1.0, 1.0};
        for (size_t k = 0; i + k < n; ++k)
            a[k] = in[i + k];
        a = F(a);
        for (size_t k = 0; i + k < n; ++k)
            out[i + k] = a[k];
    }
}

}  // namespace

void logArrayAvx2(const double* in, double* out, size_t n) { quads<_ZGVdN4v_log>(in, out, n); }
void expArrayAvx2(const double* in, double* out, size_t n) { quads<_ZGVdN4v_exp>(in, out, n); }

#endif
