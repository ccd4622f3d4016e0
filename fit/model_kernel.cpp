/*
 * Picks at run time which instruction set's kernels do the sums, so callers need only the header's
 * templates. Both templates go to AVX-512 where the processor has it and otherwise straight to
 * AVX2 without testing for it, so modelKernelAvailable() must have returned true first. Elsewhere
 * than x86-64 it is false, and the templates return 0 with the output arrays untouched.
 */
#include "fit/model_kernel.h"
#include "fit/model_kernel_widths.h"

#include <cstdlib>
#include <cstring>

#include "fit/broad_peak_law.h"
#include "fit/correlation_length_law.h"
#include "fit/porod_law.h"

bool generalPathForced()
{
    static const bool forced = [] {
        const char* value = std::getenv("RUMO_GENERAL_PATH");
        // Only the exact value 1 forces the general path; 0, an empty value or 01 leaves the
        // kernels on.
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return forced;
}

bool modelKernelAvailable()
{
#if defined(__x86_64__)
    // FMA has its own processor flag, and the AVX2 lanes call _mm256_fmadd_pd, so both are
    // required.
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

template <typename Law>
size_t kernelChiSquareSums(const kernel_input& in, double* sums)
{
#if defined(__x86_64__)
    if (wideLanes())
        return chiSquareSumsAvx512<Law>(in, sums);
    return chiSquareSumsAvx2<Law>(in, sums);
#else
    (void)in;
    (void)sums;
    return 0;
#endif
}

template <typename Law>
size_t kernelHessianSums(const kernel_input& in, const kernel_terms* plus, const kernel_terms* minus, double h,
                         double* hessian)
{
#if defined(__x86_64__)
    if (wideLanes())
        return hessianSumsAvx512<Law>(in, plus, minus, h, hessian);
    return hessianSumsAvx2<Law>(in, plus, minus, h, hessian);
#else
    (void)in;
    (void)plus;
    (void)minus;
    (void)h;
    (void)hessian;
    return 0;
#endif
}

#define RUMO_KERNEL_ENTRIES(Law)                                                                              \
    template size_t kernelChiSquareSums<Law>(const kernel_input&, double*);                                   \
    template size_t kernelHessianSums<Law>(const kernel_input&, const kernel_terms*, const kernel_terms*, double, \
                                           double*);
// The template bodies are visible only here, so other files link against these instantiations; a
// law missing from the list fails at link time.
RUMO_FOR_EACH_LAW(RUMO_KERNEL_ENTRIES)
