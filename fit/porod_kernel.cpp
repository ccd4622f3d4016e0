#include "fit/porod_kernel.h"

#include <cstdlib>
#include <cstring>

#include "fit/porod_kernel_avx2.h"
#include "fit/porod_kernel_avx512.h"

bool generalPathForced()
{
    static const bool forced = [] {
        const char* value = std::getenv("RUMO_GENERAL_PATH");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return forced;
}

bool porodKernelAvailable()
{
#if defined(__x86_64__)
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && !generalPathForced();
    return yes;
#else
    return false;
#endif
}

#if defined(__x86_64__)
// The same bits either way; eight lanes take fewer instructions.
static bool wideLanes()
{
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
    return yes;
}
#endif

size_t porodChiSquareSums(const porod_kernel_input& in, double sums[8])
{
#if defined(__x86_64__)
    if (wideLanes())
        return porodChiSquareSumsAvx512(in, sums);
    return porodChiSquareSumsAvx2(in, sums);
#else
    (void)in;
    (void)sums;
    return 0;
#endif
}

size_t porodChiSquareHessianSums(const porod_kernel_input& in, const porod_kernel_terms plus[7],
                                 const porod_kernel_terms minus[7], double h, double hessian[49])
{
#if defined(__x86_64__)
    if (wideLanes())
        return porodChiSquareHessianSumsAvx512(in, plus, minus, h, hessian);
    return porodChiSquareHessianSumsAvx2(in, plus, minus, h, hessian);
#else
    (void)in;
    (void)plus;
    (void)minus;
    (void)h;
    (void)hessian;
    return 0;
#endif
}
