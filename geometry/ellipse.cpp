/*
 * Converts ellipses between axis form and the coefficients of a quadratic equation. Both
 * directions check the vector's length; the way back also needs a negative discriminant, and its
 * checked core returns a message that the plain wrapper passes to failWith. The core ignores F, so
 * a round trip keeps centre, direction and axis ratio but not size.
 */
#include "geometry/ellipse.h"

#include <cmath>

#include "support/messages.h"

namespace {
const char* const canonicalLengthMessage = "Error : An ellipse must have 5 parameters in its canonical form.";
const char* const generalLengthMessage = "Error : An ellipse must have 6 parameters in its general form.";
const char* const notEllipticMessage = "Error : An ellipse must verify B^2-4AC<0 in its general form.";

// Direction of the first (longer) semi-axis of the centred form.
double orientation(double A, double B, double C, double R)
{
    // Slope of the eigenvector for the smaller eigenvalue (A + C - R) / 2; a tiny B would make the
    // quotient unstable.
    if (std::fabs(B) > 1e-14) {
        double theta = std::atan((C - A - R) / B);
        // Folds the direction into 0 to pi, as an axis has no sign.
        if (theta < 0)
            theta += M_PI;
        return theta;
    }
    if (C > A)
        return 0.0;
    if (A > C)
        return M_PI / 2;
    // Equal A and C, a circle, or NaN: no direction is preferred.
    return M_PI / 4;
}
}

std::vector<double> canonicalToGeneral(const std::vector<double>& canonical)
{
    if (canonical.size() != 5)
        failWith(canonicalLengthMessage);
    const double theta = canonical[0], a = canonical[1], b = canonical[2];
    const double x0 = canonical[3], y0 = canonical[4];
    const double s = std::sin(theta), c = std::cos(theta);
    const double a2 = a * a, b2 = b * b, c2 = c * c, s2 = s * s;
    const double A = b2 * c2 + a2 * s2;
    const double B = 2 * (b2 - a2) * s * c;
    const double C = a2 * c2 + b2 * s2;
    const double D = -2 * A * x0 - B * y0;
    const double E = -B * x0 - 2 * C * y0;
    // Makes the polynomial zero on the ellipse and -a2 * b2 at its centre.
    const double F = A * (x0 * x0) + B * x0 * y0 + C * (y0 * y0) - a2 * b2;
    return {A, B, C, D, E, F};
}

const char* generalToCanonicalChecked(const std::vector<double>& general, std::vector<double>& canonical)
{
    if (general.size() != 6)
        return generalLengthMessage;
    const double A = general[0], B = general[1], C = general[2], D = general[3], E = general[4];
    const double delta = B * B - 4 * A * C;
    // A NaN discriminant passes on purpose: NaN statistics propagate without a message.
    if (delta >= 0)
        return notEllipticMessage;
    // The centre is where both partial derivatives vanish.
    const double x0 = (2 * C * D - B * E) / delta;
    const double y0 = (2 * A * E - B * D) / delta;
    const double R = std::sqrt((A - C) * (A - C) + B * B);
    const double theta = orientation(A, B, C, R);
    // Semi-axes of the centred form at value 1: a = 2, b = 1, theta = 0 gives A = 1, C = 4, R = 3,
    // hence 1 and 0.5.
    const double s1 = std::sqrt(2 / (A + C - R));
    const double s2 = std::sqrt(2 / (A + C + R));
    canonical = {theta, s1, s2, x0, y0};
    return nullptr;
}

std::vector<double> generalToCanonical(const std::vector<double>& general)
{
    std::vector<double> canonical;
    if (const char* message = generalToCanonicalChecked(general, canonical))
        failWith(message);
    return canonical;
}
