#pragma once
// The laboratory vector of a pixel as pyFAI defines it: t = R (p1 - poni1, p2 - poni2, L),
// R = R3 R2 R1 of the detector's rotations, the beam along t's third axis. Measured here
// from the point where the direct beam meets the detector, whose vector is (0, 0, D):
// t(dx, dy) = (0, 0, D) + dx alongX + dy alongY for a pixel dx columns and dy rows from it,
// so that a fit that moves the centre moves the detector in its own plane. Lengths in
// metres; x is the column (pyFAI's second axis), y the row (its first axis).
#include "frame/detector_geometry.h"

struct lab_frame {
    double alongX[3];        // t per pixel along a row (the column index)
    double alongY[3];        // t per pixel along a column (the row index)
    double beamDistance;     // D: from the sample to where the direct beam meets the detector
    double normalDistance;   // L: from the sample to the detector's plane
    double fourPiOverLambda; // 4 pi / wavelength, in 1/Å
};

// The frame of a geometry with a scale (hasScale); false, and out untouched, without one or
// for rotations that turn the detector's plane to or past the beam (cos rot1 cos rot2 <= 0).
bool labFrameOf(const detector_geometry& geometry, lab_frame& out);

// t of the pixel dx, dy (in the geometry's pixels) from the beam centre.
void labVector(const lab_frame& frame, double dx, double dy, double t[3]);

// The scattering vector's length 4 pi sin(theta) / lambda, 2 theta the angle between t and
// the beam, in 1/Å. Worked out as sqrt((t1^2 + t2^2) / (2 |t| (|t| + t3))) times 4 pi /
// lambda, which keeps its precision at the beam.
double qOfLabVector(const lab_frame& frame, const double t[3]);
double qOfOffset(const lab_frame& frame, double dx, double dy);

// pyFAI's solid angle of a pixel relative to one at the foot of the normal: (L / |t|)^3.
double solidAngleOfOffset(const lab_frame& frame, double dx, double dy);

// The azimuth chi = atan2(t1, t2) in radians, and the scattering angle 2 theta.
double chiOfOffset(const lab_frame& frame, double dx, double dy);
double twoThetaOfOffset(const lab_frame& frame, double dx, double dy);

// Where the direct beam meets the detector of a PONI geometry, in the image's pixel
// indices (x the column, y the row; pyFAI's pixel i spans i to i + 1 pixel sizes, its
// centre at i + 0.5): poni1 + L tan(rot2) / cos(rot1) and poni2 - L tan(rot1), in pixels,
// less half a pixel. False for rotations that turn the plane to or past the beam.
bool beamCentreOfPoni(double distance, double poni1, double poni2, double pixel1, double pixel2, double rot1,
                      double rot2, double& x, double& y);
