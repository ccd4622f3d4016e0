#pragma once
// The eight symmetries of a square frame, for tests that a fit gives one answer however the
// frame is turned or mirrored.
#include <algorithm>
#include <cmath>

#include "frame/detector_frame.h"

// Turned by +90 degrees: the pixel at (x, y) goes to (N - 1 - y, x).
inline detector_frame turned(const detector_frame& frame)
{
    detector_frame out = frame;
    const int n = frame.size;
    for (int row = 0; row < n; ++row) {
        for (int column = 0; column < n; ++column) {
            const size_t from = static_cast<size_t>(row) * n + column;
            const size_t to = static_cast<size_t>(column) * n + (n - 1 - row);
            out.counts[to] = frame.counts[from];
            out.errors[to] = frame.errors[from];
        }
    }
    return out;
}

// Symmetry k of the square (0..7): turned k mod 4 times by +90 degrees, then mirrored
// about the diagonal (x and y swapped) when k >= 4.
inline detector_frame symmetric(const detector_frame& frame, int k)
{
    detector_frame out = frame;
    for (int t = 0; t < k % 4; ++t)
        out = turned(out);
    if (k >= 4) {
        const detector_frame from = out;
        const size_t n = static_cast<size_t>(frame.size);
        for (size_t row = 0; row < n; ++row) {
            for (size_t column = 0; column < n; ++column) {
                out.counts[column * n + row] = from.counts[row * n + column];
                out.errors[column * n + row] = from.errors[row * n + column];
            }
        }
    }
    return out;
}

// An angle of symmetry k's frame taken back to the frame itself.
inline double angleBack(double theta, int k)
{
    if (k >= 4)
        theta = M_PI / 2 - theta;
    return theta - (k % 4) * M_PI / 2;
}

// Distance between two axis angles, which repeat every pi.
inline double angleDistance(double a, double b)
{
    const double d = std::fmod(std::fabs(a - b), M_PI);
    return std::min(d, M_PI - d);
}
