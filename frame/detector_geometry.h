#pragma once
// Where the beam meets the detector and how far the detector stands, as a file or the user
// states it: what turns a pixel's distance from the beam into a scattering vector q.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

struct detector_geometry {
    // The beam centre in the image's (or, in a frame, the frame's) pixel coordinates:
    // x the column, y the row; NaN where none is known.
    double beamCentreX = std::numeric_limits<double>::quiet_NaN();
    double beamCentreY = std::numeric_limits<double>::quiet_NaN();
    // The side of one pixel and the sample-to-detector distance in metres, the wavelength
    // in ångström; NaN where none is known.
    double pixelSize = std::numeric_limits<double>::quiet_NaN();
    double distance = std::numeric_limits<double>::quiet_NaN();
    double wavelength = std::numeric_limits<double>::quiet_NaN();

    // Whether the frame comes from an image file (EDF, TIFF, CBF, HDF5) rather than a
    // ".002" frame: without a stated centre, an image's beam is found in its pattern.
    bool fromImage = false;

    bool hasBeamCentre() const { return std::isfinite(beamCentreX) && std::isfinite(beamCentreY); }
    bool hasScale() const { return std::isfinite(pixelSize) && std::isfinite(distance) && std::isfinite(wavelength); }
};
