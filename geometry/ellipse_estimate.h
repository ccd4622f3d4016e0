#pragma once
// The ellipse of a frame's intensity levels and the elliptic radius of every pixel.
#include <cstdint>
#include <cmath>
#include <string>
#include <vector>

#include "frame/detector_frame.h"

// General form of the ellipse of the valid pixels brighter than the level
// (NaN coefficients when no valid pixel is brighter).
std::vector<double> levelEllipse(const detector_frame& frame, double level);

// levelEllipse of each level, from one pass over the frame; ascending levels, as the
// estimate's, select each among the pixels of the one before.
std::vector<std::vector<double>> levelEllipses(const detector_frame& frame, const std::vector<double>& levels);

// The two rings around the beam (by default the frame's middle) whose mean counts set the
// range of levels.
constexpr double defaultInnerLevelRing = 15.0;
constexpr double defaultOuterLevelRing = 30.0;

// Normalised ellipse [theta, D, 1, x0, y0] of the pattern; errors becomes
// [dtheta, dD, 0, dx0, dy0]. Ends the process, with the numeric code's message,
// on a frame without an ellipse.
std::vector<double> estimateEllipse(const detector_frame& frame, std::vector<double>& errors,
                                    double* sigmaMin = nullptr, double* sigmaMax = nullptr);

// The same estimate for data-driven callers: on a frame without an ellipse it returns
// false, with what failed in a few words in problem ("the mean counts on the rings at 15
// and 30 pixels around (32, 32) are equal (5)"), and prints nothing: the numeric steps
// that would end the process are checked before they are taken.
// The levels run from the mean count on the outer ring to that on the inner one, both
// rings drawn around (ringCentreX, ringCentreY), the frame's middle where either is NaN.
bool tryEstimateEllipse(const detector_frame& frame, std::vector<double>& ellipse, std::vector<double>& errors,
                        double* sigmaMin = nullptr, double* sigmaMax = nullptr,
                        double innerRing = defaultInnerLevelRing, double outerRing = defaultOuterLevelRing,
                        double ringCentreX = std::nan(""), double ringCentreY = std::nan(""),
                        std::string* problem = nullptr);

// sqrt(u^2 + (p1/p2)^2 v^2) for every pixel, u along theta and v across it.
std::vector<double> ellipticRadii(int32_t count, int32_t rowLength, double pixelSize,
                                  const std::vector<double>& ellipse);

// The same radius for one pixel (index i of rows of rowLength), with the same arithmetic,
// for callers that need only some pixels. ellipse as for ellipticRadii.
class elliptic_radius {
public:
    elliptic_radius(int32_t rowLength, double pixelSize, const std::vector<double>& ellipse)
        : rowLength_(rowLength), pixelSize_(pixelSize), k_(ellipse[1] / ellipse[2]), s_(std::sin(ellipse[0])),
          c_(std::cos(ellipse[0])), x0_(ellipse[3]), y0_(ellipse[4])
    {
    }
    double at(int32_t i) const { return at(i % rowLength_, i / rowLength_); }
    double at(int32_t column, int32_t row) const
    {
        const double dx = column * pixelSize_ - x0_;
        const double dy = row * pixelSize_ - y0_;
        const double u = c_ * dx + s_ * dy;
        const double v = c_ * dy - s_ * dx;
        return std::sqrt(u * u + k_ * k_ * (v * v));
    }
    // A bound below the radius of every pixel of a row: the stretch k scales distances by
    // at least min(1, |k|). NaN where the radii are NaN.
    double rowBound(int32_t row) const
    {
        const double dy = std::fabs(row * pixelSize_ - y0_);
        const double k = std::fabs(k_);
        return (k < 1.0 ? k : (k >= 1.0 ? 1.0 : k)) * dy * (1.0 - 1e-9);
    }

private:
    int32_t rowLength_;
    double pixelSize_, k_, s_, c_, x0_, y0_;
};
