#pragma once
// The Porod model's chi-square sums over gathered pixels in one pass, four pixels at a
// time with AVX2: selection of the window's pixels, intensity, logarithm and power, the
// residuals and the gradient terms. The same numbers as the model's general path up to
// the rounding of the vector logarithm and power and the order of the sums.
#include <cstddef>

struct porod_kernel_input {
    const double* x;
    const double* y;
    const double* counts;
    const double* weights;  // 1 / error^2
    size_t n;
    double I0, p, bg, iso, c, s, x0, y0;  // c, s: cosine and sine of theta
    double rmin, rmax;
    // The window's squared radii with their margins (clearly out below innerOut or above
    // outerOut, clearly in between innerIn and outerIn); unusable: every pixel takes the root.
    bool ringUsable;
    double innerOut, innerIn, outerIn, outerOut;
    // Pairs [begin, end) of candidate indices, ascending, outside which no pixel lies in
    // the window; none: every candidate.
    const size_t* ranges = nullptr;
    size_t rangeCount = 0;
};

// One parameter vector of the model, with theta as its cosine and sine.
struct porod_kernel_terms {
    double I0, p, bg, iso, c, s, x0, y0;
};

// True where the environment has RUMO_GENERAL_PATH=1: every model evaluation takes the
// general path, point by point, for checking the kernels against it. Read once.
bool generalPathForced();
// True when the processor runs the kernel and the general path is not forced.
bool porodKernelAvailable();
// sums[0] += the squared residuals over e^2, sums[1 + j] += -2 r / e^2 times gradient
// entry j; returns the pixels in the window. Only where porodKernelAvailable().
size_t porodChiSquareSums(const porod_kernel_input& in, double sums[8]);
// The chi-square Hessian's sums over the window's pixels with the model Hessian of
// central differences of step h: hessian(a, b) += sum of 2 g_a g_b / e^2 + 2 (f - c) / e^2
// M(a, b), where M is symmetrised from the gradients at plus[i] and minus[i], the vector
// with parameter i moved by +h and -h. Returns the pixels in the window. Only where
// porodKernelAvailable().
size_t porodChiSquareHessianSums(const porod_kernel_input& in, const porod_kernel_terms plus[7],
                                 const porod_kernel_terms minus[7], double h, double hessian[49]);
