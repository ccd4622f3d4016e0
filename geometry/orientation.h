#pragma once
// How oriented a pattern is: its azimuthal intensity profile around the centre and the
// numbers scientists report from it (peak direction, Hermans' order parameters, peak width).
#include <cstdint>
#include <limits>
#include <vector>

#include "frame/detector_frame.h"

// The profile's bins: 72 of 5 degrees over [0, 360).
constexpr int32_t azimuthalBinCount = 72;

struct azimuthal_bin {
    double phiDeg = 0;    // the bin's middle; phi runs in the detector plane from +x towards +y
    double mean = 0;      // mean of count - background over the bin's pixels; NaN without pixels
    double error = 0;     // the mean's uncertainty from the pixels' uncertainties; NaN without pixels
    int32_t pixels = 0;   // pixels with a share in the bin
    double area = 0;      // the pixel area in the bin, in pixels: the weight of its mean
};

// The profile of the frame's unmasked pixels (0 < uncertainty < maskedError, finite count)
// in the band rmin < distance from (x0, y0) < rmax, all in frame coordinates. Each pixel
// counts with the share of its area that lies in the band and in the bin (the means are
// area-weighted), so that every bin weighs the band's radii alike. Pixels outside the frame
// simply do not exist: a band that leaves the frame gives fewer pixels, and bins without
// any are NaN. Always azimuthalBinCount bins.
std::vector<azimuthal_bin> azimuthalProfile(const detector_frame& frame, double x0, double y0, double background,
                                            double rmin, double rmax);

// A number and its uncertainty, propagated linearly from the bins' uncertainties.
struct measured {
    double value = std::numeric_limits<double>::quiet_NaN();
    double error = std::numeric_limits<double>::quiet_NaN();
};

struct orientation_numbers {
    measured axisDeg;     // 1/2 atan2(sum I sin 2phi, sum I cos 2phi), in (-90, 90]
    measured hermans2d;   // 2 <cos^2 beta> - 1, beta = phi - axis, weighted by I
    measured hermans3d;   // (3 <cos^2 beta> - 1) / 2, weighted by I |sin beta| (fibre symmetry)
    measured fwhmDeg;     // width of the peak at the axis, at half its height above the minimum
};

// The numbers of a profile of any even number of equal bins (the one above). The pattern
// is centrosymmetric, so the two halves are folded onto [0, 180) first, area-weighted,
// each half only where it holds at least half the fullest bin's area (a bin cut by an edge
// of the frame or a mask holds mostly the band's inner radii). Folded bins left without a
// half are interpolated from their neighbours for the numbers.
// All NaN when no bin holds a pixel or the intensities sum to nothing.
orientation_numbers orientationFromProfile(const std::vector<azimuthal_bin>& profile);
