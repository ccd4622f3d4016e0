#include "fit/porod_kernel.h"

#include "fit/porod_kernel_avx2.h"

bool porodKernelAvailable()
{
#if defined(__x86_64__)
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
#else
    return false;
#endif
}

size_t porodChiSquareSums(const porod_kernel_input& in, double sums[8])
{
#if defined(__x86_64__)
    return porodChiSquareSumsAvx2(in, sums);
#else
    (void)in;
    (void)sums;
    return 0;
#endif
}
