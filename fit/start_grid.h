#pragma once
// Starts for the fit from a coarse grid of the Porod model's shape (exponent, angle,
// isotropy) at a fixed centre. Amplitude and background are linear in the model, so each
// grid point gets its best ones from a weighted least-squares solve over the window's
// pixels, and a point costs a few multiplications per pixel.
#include <cstdint>
#include <utility>
#include <vector>

#include "fit/model_template.h"

// The grid's exponents lie half a step apart, (k + 1/2) / 2 for k < exponents, so that
// every power of a pixel's m follows from m^(-1/8) by multiplications.
constexpr double gridExponentStep = 0.5;

// The grid: exponents (k + 1/2) gridExponentStep (k < exponents); isotropy 1 and
// each of the isotropies at angles (k + 1/2) pi / angles (k < angles). Angles that are
// whole steps apart map onto each other when the frame is turned by 90 degrees or
// mirrored, and none lies on the angle's bounds.
struct start_grid_settings {
    int32_t exponents = 12;
    std::vector<double> isotropies = {1.25, 1.6, 2.2, 3.2};
    int32_t angles = 8;
};

// One grid point: Porod parameters (I0, p, bg, theta, isotropy, x0, y0) and the mean
// chi-square over the window's pixels at (x0, y0).
struct grid_start {
    std::vector<double> parameters;
    double chi2;
};

// The grid's local minima at each centre (no neighbour in exponent, angle or isotropy
// lower), evaluated on the gathered pixels whose distance from the centre lies strictly
// between the window's radii; the lowest count of them over all centres, lowest first.
// I0 is kept at 0 or above (bg then takes the weighted mean). Empty when no centre
// leaves a usable pixel or count is 0.
std::vector<grid_start> gridStarts(const window_pixels& window, const std::vector<std::pair<double, double>>& centres,
                                   const start_grid_settings& settings, size_t count);

// The weighted least-squares amplitude I0 >= 0 and background of counts c ~ I0 t + bg,
// from the sums of w, w t, w t^2, w c and w c t; the second value is bg.
void linearAmplitudes(double s1, double st, double stt, double sc, double sct, double& i0, double& bg);

// The Porod parameters' I0 >= 0 and bg (those not held) solved again by weighted least
// squares for their exponent and shape, over the window's pixels at their centre (those
// strictly between its radii); left as they were where no pixel is usable. For a start
// whose exponent a held value or a bound moved: amplitudes made for another exponent
// start the fit millions above its minimum.
void porodAmplitudes(const model_template& model, const window_pixels& window, std::vector<double>& parameters,
                     bool i0Held = false, bool bgHeld = false);
