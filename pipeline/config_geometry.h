#pragma once
// The keys of "rumogui.conf" that steer the beam centre, the ellipse estimate's rings and
// the scale for q, turned into processing settings the same way for the window and
// rumo-batch --config.
#include <string>

#include "fit/frame_processing.h"
#include "support/config_lines.h"

// Applies the keys the file set (minRadius_ellipse, maxRadius_ellipse; beamCentreX and
// beamCentreY, or beamCentre 'auto' or 'middle'; pixelSize, detectorDistance, wavelength,
// the pixel size the detector's, a frame pixel being bin x bin of them; model, a model's
// key or 'auto'; statistic, 'chi2', 'poisson' or 'auto'). Returns what is
// wrong with a value, naming its keys, and leaves settings as they were; empty on success.
std::string applyConfigGeometry(const config_settings& config, int bin, processing_settings& settings);
