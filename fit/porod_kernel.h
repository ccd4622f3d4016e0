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
};

// True when the processor runs the kernel.
bool porodKernelAvailable();
// sums[0] += the squared residuals over e^2, sums[1 + j] += -2 r / e^2 times gradient
// entry j; returns the pixels in the window. Only where porodKernelAvailable().
size_t porodChiSquareSums(const porod_kernel_input& in, double sums[8]);
