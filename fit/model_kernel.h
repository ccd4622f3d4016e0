#pragma once
// A model's chi-square sums over gathered pixels in one pass, four or eight pixels at a
// time with AVX2 or AVX-512: the selection of the window's pixels, the geometry, the
// law's radial function with the kernel's own logarithm and power, the residuals and the
// gradient terms. The same numbers as the model's general path up to the rounding of
// the vector logarithm and power and the order of the sums; the same bits at either width.
#include <cstddef>

#include "fit/model_geometry.h"

// The most derived terms of a law.
constexpr unsigned maxDerivedTerms = 8;

// One parameter vector: the law's derived terms and the geometry's.
struct kernel_terms {
    double derived[maxDerivedTerms];
    geometry_terms geometry;
};

struct kernel_input {
    const double* x;
    const double* y;
    const double* counts;
    const double* weights;  // 1 / error^2; under Poisson the counts' deviance constants c ln c - c
    size_t n;
    kernel_terms terms;
    double rmin, rmax;
    // The window's squared radii with their margins (clearly out below innerOut or above
    // outerOut, clearly in between innerIn and outerIn); unusable: every pixel takes the root.
    bool ringUsable;
    double innerOut, innerIn, outerIn, outerOut;
    // Pairs [begin, end) of candidate indices, ascending, outside which no pixel lies in
    // the window; none: every candidate.
    const size_t* ranges = nullptr;
    size_t rangeCount = 0;
    // The Poisson deviance in place of the chi-square (fit_statistic).
    bool poisson = false;
};

// True where the environment has RUMO_GENERAL_PATH=1: every model evaluation takes the
// general path, point by point, for checking the kernels against it. Read once.
bool generalPathForced();
// True when the processor runs the kernels and the general path is not forced.
bool modelKernelAvailable();

// sums[0] += the squared residuals over e^2, sums[1 + j] += -2 r / e^2 times gradient
// entry j (Law::own + 4 entries); under Poisson the deviances and their slopes times the
// gradient entries. Returns the pixels in the window. Only where modelKernelAvailable().
template <typename Law>
size_t kernelChiSquareSums(const kernel_input& in, double* sums);
// The chi-square Hessian's sums over the window's pixels with the model Hessian of
// central differences of step h: hessian(a, b) += sum of 2 g_a g_b / e^2 + 2 (f - c) / e^2
// M(a, b), where M is symmetrised from the gradients at plus[i] and minus[i], the vector
// with parameter i moved by +h and -h; under Poisson the expected Hessian, the sum of
// 2 g_a g_b / f. Returns the pixels in the window. Only where modelKernelAvailable().
template <typename Law>
size_t kernelHessianSums(const kernel_input& in, const kernel_terms* plus, const kernel_terms* minus, double h,
                         double* hessian);

// Each law's kernels, built for each instruction set.
#define RUMO_FOR_EACH_LAW(X) X(porod_law) X(correlation_length_law) X(broad_peak_law)

// A parameter vector (the law's own, then theta, isotropy, x0, y0) as the kernels take it.
template <typename Law>
kernel_terms kernelTermsOf(const double* parameters, const q_geometry& q = q_geometry())
{
    kernel_terms T{};
    Law::derive(parameters, T.derived);
    T.geometry = geometryTermsOf(parameters + Law::own, Law::meanRadius, &q);
    return T;
}
