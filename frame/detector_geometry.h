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
    // The detector's rotations as pyFAI defines them (rot1 about its first axis, the rows'
    // direction, rot2 about the second, the columns', rot3 about the beam), in radians; 0
    // for a detector normal to the beam. With a tilt, distance is the normal distance from
    // the sample to the detector's plane (a PONI file's Distance), and the beam centre is
    // where the direct beam meets the detector.
    double rot1 = 0.0, rot2 = 0.0, rot3 = 0.0;

    // Whether the frame comes from an image file (EDF, TIFF, CBF, HDF5) rather than a
    // ".002" frame: without a stated centre, an image's beam is found in its pattern.
    bool fromImage = false;

    bool hasBeamCentre() const { return std::isfinite(beamCentreX) && std::isfinite(beamCentreY); }
    bool tilted() const { return rot1 != 0.0 || rot2 != 0.0 || rot3 != 0.0; }
    bool hasScale() const { return std::isfinite(pixelSize) && std::isfinite(distance) && std::isfinite(wavelength); }
};
