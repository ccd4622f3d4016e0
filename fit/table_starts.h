#pragma once
// Starts for a model's fit read from its parameter table: its shape parameters over
// their grids of start values, its linear parameters solved for by weighted least squares
// at each grid point, its fixed parameters at their values, and the geometry given.
#include <cstddef>
#include <vector>

#include "fit/model_template.h"

struct table_start {
    std::vector<double> parameters;
    double chi2;  // mean over the window's pixels at the start's centre
};

// The count lowest starts, lowest first, from the gathered pixels whose distance from the
// geometry's centre (geometry: theta, isotropy, x0, y0) lies strictly inside the window's
// radii. Each linear parameter keeps to its lower bound. Empty when no pixel is usable.
std::vector<table_start> tableStarts(const model_template& model, const window_pixels& window,
                                     const std::vector<double>& geometry, size_t count);
