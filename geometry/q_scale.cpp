/*
 * Converts a pixel radius into q and back through the scattering angle, using the exact tangent
 * and sine, so that each direction undoes the other up to rounding.
 */
#include "geometry/q_scale.h"

#include <cmath>

namespace {
const double pi = 3.14159265358979323846;
}

double qOfRadius(const detector_geometry& geometry, double radius)
{
    // Written as a negated comparison so that a NaN radius is refused too.
    if (!geometry.hasScale() || !(radius >= 0.0))
        return std::nan("");
    const double twoTheta = std::atan2(radius * geometry.pixelSize, geometry.distance);
    return 4.0 * pi * std::sin(twoTheta / 2.0) / geometry.wavelength;
}

double radiusOfQ(const detector_geometry& geometry, double q)
{
    if (!geometry.hasScale() || !(q >= 0.0))
        return std::nan("");
    const double sine = q * geometry.wavelength / (4.0 * pi);
    // A flat detector normal to the beam sees 2 theta below 90 degrees only.
    if (!(sine < std::sqrt(0.5)))
        return std::nan("");
    const double twoTheta = 2.0 * std::asin(sine);
    return geometry.distance * std::tan(twoTheta) / geometry.pixelSize;
}

double qOfOnePixel(const detector_geometry& geometry)
{
    return qOfRadius(geometry, 1.0);
}
