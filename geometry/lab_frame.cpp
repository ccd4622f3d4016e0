#include "geometry/lab_frame.h"

#include <cmath>

namespace {
const double pi = 3.14159265358979323846;
}

bool labFrameOf(const detector_geometry& g, lab_frame& out)
{
    if (!g.hasScale() || !(g.distance > 0.0) || !(g.pixelSize > 0.0) || !(g.wavelength > 0.0))
        return false;
    const double c1 = std::cos(g.rot1), s1 = std::sin(g.rot1);
    const double c2 = std::cos(g.rot2), s2 = std::sin(g.rot2);
    const double c3 = std::cos(g.rot3), s3 = std::sin(g.rot3);
    if (!(c1 * c2 > 0.0))
        return false;
    // Columns of R = R3 R2 R1: the first for p1 (rows), the second for p2 (columns).
    const double first[3] = {c2 * c3, c2 * s3, s2};
    const double second[3] = {c3 * s1 * s2 - c1 * s3, c1 * c3 + s1 * s2 * s3, -c2 * s1};
    for (int k = 0; k < 3; ++k) {
        out.alongY[k] = g.pixelSize * first[k];
        out.alongX[k] = g.pixelSize * second[k];
    }
    out.normalDistance = g.distance;
    out.beamDistance = g.distance / (c1 * c2);
    out.fourPiOverLambda = 4.0 * pi / g.wavelength;
    return true;
}

void labVector(const lab_frame& f, double dx, double dy, double t[3])
{
    t[0] = dx * f.alongX[0] + dy * f.alongY[0];
    t[1] = dx * f.alongX[1] + dy * f.alongY[1];
    t[2] = f.beamDistance + dx * f.alongX[2] + dy * f.alongY[2];
}

double qOfLabVector(const lab_frame& f, const double t[3])
{
    const double across = t[0] * t[0] + t[1] * t[1];
    const double length = std::sqrt(across + t[2] * t[2]);
    return f.fourPiOverLambda * std::sqrt(across / (2.0 * length * (length + t[2])));
}

double qOfOffset(const lab_frame& f, double dx, double dy)
{
    double t[3];
    labVector(f, dx, dy, t);
    return qOfLabVector(f, t);
}

double solidAngleOfOffset(const lab_frame& f, double dx, double dy)
{
    double t[3];
    labVector(f, dx, dy, t);
    const double cosine = f.normalDistance / std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    return cosine * cosine * cosine;
}

double chiOfOffset(const lab_frame& f, double dx, double dy)
{
    double t[3];
    labVector(f, dx, dy, t);
    return std::atan2(t[0], t[1]);
}

double twoThetaOfOffset(const lab_frame& f, double dx, double dy)
{
    double t[3];
    labVector(f, dx, dy, t);
    return std::atan2(std::sqrt(t[0] * t[0] + t[1] * t[1]), t[2]);
}

bool beamCentreOfPoni(double distance, double poni1, double poni2, double pixel1, double pixel2, double rot1,
                      double rot2, double& x, double& y)
{
    const double c1 = std::cos(rot1), c2 = std::cos(rot2);
    if (!(c1 * c2 > 0.0) || !(pixel1 > 0.0) || !(pixel2 > 0.0))
        return false;
    y = (poni1 + distance * std::tan(rot2) / c1) / pixel1 - 0.5;
    x = (poni2 - distance * std::tan(rot1)) / pixel2 - 0.5;
    return true;
}
