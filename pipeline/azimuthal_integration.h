#pragma once
// The azimuthal average of a frame in bins uniform in q, as pyFAI's integrate1d makes it
// without pixel splitting (its histogram method): each pixel's q at its centre, from the
// detector's geometry (geometry/lab_frame.h, tilts included), puts the whole pixel in one
// bin, and a bin's intensity is sum(count) / sum(normalisation), its error
// sqrt(sum(variance)) / sum(normalisation), the normalisation of a pixel 1 or the
// corrections asked for, its variance the square of its uncertainty (for counted events
// max(count, 1), pyFAI's Poisson model). Masked pixels are left out; negative counts are
// kept (an image file's are masked when it is read).
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fit/frame_processing.h"
#include "frame/detector_frame.h"
#include "frame/detector_geometry.h"

struct integration_settings {
    // The number of bins; at most maxBins, so that a bin count cannot take the memory.
    int32_t bins = 200;
    static constexpr int32_t maxBins = 1000000;
    // The range in q (1/Å), both ends set, 0 <= qMin < qMax: pixels outside it are left
    // out. NaN: from the least q of the image's pixels to its greatest times 1 + 2^-23,
    // masked pixels included, as pyFAI takes it.
    double qMin = std::numeric_limits<double>::quiet_NaN();
    double qMax = std::numeric_limits<double>::quiet_NaN();
    // Divide by the pixel's solid angle relative to one at the foot of the normal, (L / |t|)^3.
    bool solidAngle = false;
    // pyFAI's polarisation factor, -1 to 1 (0: unpolarised); NaN: no correction. A pixel is
    // divided by (1 + cos^2 2theta - factor cos(2 chi) sin^2 2theta) / 2.
    double polarisation = std::numeric_limits<double>::quiet_NaN();

    bool hasRange() const { return std::isfinite(qMin) && std::isfinite(qMax); }
};

// What is wrong with the settings, in a few words ("bins: ..."); empty when they can be used.
std::string integrationSettingsProblem(const integration_settings& settings);

struct integration_bin {
    double q;           // the bin's middle, (lower + upper edge) / 2, in 1/Å
    double intensity;   // the mean count, corrected; NaN for a bin without pixels
    double error;       // its standard error; NaN likewise
    int64_t pixels;
};

struct azimuthal_average {
    // Empty on success; otherwise why there is no average, and bins is empty.
    std::string problem;
    double qMin = 0, qMax = 0;           // the range the bins cover
    std::vector<integration_bin> bins;   // every bin, in order of q
    int64_t maskedPixels = 0;            // of the image's pixels, those left out as masked
};

// The average of frame for geometry: its scale and rotations, and its beam centre in the
// frame's pixel indices (x the column, y the row; where the direct beam meets the detector,
// which may lie off the frame). settings must pass integrationSettingsProblem. The problem
// names a frame not loaded, a geometry without a scale or beam centre, or rotations that
// turn the detector to or past the beam.
azimuthal_average integrateAzimuthally(const detector_frame& frame, const detector_geometry& geometry,
                                       const integration_settings& settings);

// The geometry a processed frame is averaged in: the scale the processing used
// (result.scale, with its rotations) and the beam centre given in the settings (command
// line, config or PONI file) wherever it lies, else the one the processing chose (the
// file's, the one found in the pattern, the middle), in the frame's pixel indices; and
// who gave each.
struct integration_geometry {
    detector_geometry geometry;
    std::string scaleSource, centreSource;
};
// False, with why in problem ("no geometry (pixel size, distance, wavelength)", "no beam
// centre"), when there is none.
bool integrationGeometry(const detector_frame& frame, const processing_settings& settings,
                         const processing_result& result, integration_geometry& geometry, std::string& problem);

// The file's text: "#" comment lines (the file, the sample, the geometry, the bins, the
// corrections, the columns), then one line per bin that holds pixels: q (1/A), mean
// intensity, its error, blank-separated. The form SasView's ASCII reader loads.
std::string integrationFileText(const std::string& file, const detector_frame& frame,
                                const integration_geometry& geometry, const integration_settings& settings,
                                const azimuthal_average& average);
