#pragma once
// The scattering vector of a pixel: q = 4 pi sin(theta) / lambda, 2 theta the scattering
// angle of a pixel on a flat detector normal to the beam, at the geometry's distance. q is
// in 1/Å (the wavelength in Å), radii in the frame's pixels (the geometry's pixel size is
// that of one frame pixel).
#include "frame/detector_geometry.h"

// q at radius pixels from the beam; NaN without a scale (hasScale) or for a negative radius.
double qOfRadius(const detector_geometry& geometry, double radius);

// The radius in pixels where q is reached; NaN without a scale, for a negative q, or for a
// q that no pixel of a flat detector reaches (2 theta of 90 degrees or more).
double radiusOfQ(const detector_geometry& geometry, double q);

// q of one pixel's distance, up to the small-angle approximation the inverse of the factor
// that takes I0 from the pixel scale to the q scale: I0 r^-p = I0 q1^p q^-p.
double qOfOnePixel(const detector_geometry& geometry);
