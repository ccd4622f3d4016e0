#pragma once
// Ellipse forms. Canonical: [theta, a, b, x0, y0]. General: [A, B, C, D, E, F] of
// A x^2 + B x y + C y^2 + D x + E y + F = 0.
#include <vector>

std::vector<double> canonicalToGeneral(const std::vector<double>& canonical);
std::vector<double> generalToCanonical(const std::vector<double>& general);

// The same without ending the process: the failure message (not six values, or not an
// ellipse) or nullptr on success. For callers where data, not misuse, can make it fail.
const char* generalToCanonicalChecked(const std::vector<double>& general, std::vector<double>& canonical);
