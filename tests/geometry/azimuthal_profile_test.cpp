// The azimuthal profile against a straightforward reference: every pixel of the frame, its
// direction by atan2, its share of each bin one by one. The profile skips atan2 for pixels
// that lie inside one bin and visits only the rows' chords of the band; centres on and
// next to pixels put pixel middles on the 5-degree edges and extents just across them.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "common/test_support.h"
#include "geometry/orientation.h"

namespace {

// Checks azimuthalProfile by recomputing its bins with an exhaustive loop over the pixels and
// comparing the two results bin by bin. For each case patternFrame builds a repeatable noisy
// frame, and both calculations get the same frame, centre, background and radii. The reference
// gathers weighted sums, weights and variances per 5-degree bin and divides only at the end. Pixel
// counts and bin angles must agree exactly, the other values to a relative 1e-12.
constexpr double pi = 3.14159265358979323846;

std::vector<azimuthal_bin> referenceProfile(const detector_frame& frame, double x0, double y0, double background,
                                            double rmin, double rmax)
{
    const int bins = azimuthalBinCount;
    // Angles are measured in bins, so a quarter turn is 18 and the floor of an angle is its bin
    // number.
    const double binsPerRadian = 1.0 / (5.0 * (pi / 180.0));
    const double h = frame.pixelSize;
    std::vector<double> sum(bins, 0.0), weight(bins, 0.0), variance(bins, 0.0);
    std::vector<int32_t> pixels(bins, 0);
    for (int row = 0; row < frame.size; ++row) {
        for (int column = 0; column < frame.size; ++column) {
            const double count = frame.counts[size_t(row) * frame.size + column];
            const double error = frame.errors[size_t(row) * frame.size + column];
            // Written as a negated condition so that a NaN uncertainty, for which every comparison
            // is false, is skipped too.
            if (!(error > 0.0 && error < maskedError && std::isfinite(count)))
                continue;
            const double dx = column * h - x0, dy = row * h - y0;
            const double d = std::sqrt(dx * dx + dy * dy);
            // The pixel as a polar box as wide as its shadow: radially half to either side,
            // and asin(half / d) either side of its direction (by the series where small).
            const double half = d > 0 ? 0.5 * h * (std::fabs(dx) + std::fabs(dy)) / d : 0.5 * h;
            // Overlap of the pixel's radial extent with the band. With h = 1, dx = 3 and dy = 4, d
            // is 5 and half is 0.7; for rmin = 5 and a distant rmax, 0.7 of the 1.4 lies in the
            // band and radial becomes 0.5.
            const double inBand = std::min(d + half, rmax) - std::max(d - half, rmin);
            if (!(inBand > 0.0))
                continue;
            const double radial = inBand / (2.0 * half);
            const double sum0 = radial * (count - background), variance0 = radial * radial * error * error;
            const double phi = d > 0 ? std::atan2(dy, dx) * binsPerRadian : 0.0;
            // A centre within half of the pixel has no single direction to it: the spread becomes
            // pi, and the pixel is shared over the full turn.
            const double x = d > half ? half / d : 1.0;
            const double x2 = x * x;
            // The first term the series drops is about 6e-7 at x = 0.2, far above the test's
            // tolerance, so changing the threshold or the terms can shift the expected values
            // noticeably.
            const double spread =
                (d > half ? (x < 0.2 ? x * (1.0 + x2 * (1.0 / 6.0 + x2 * (3.0 / 40.0))) : std::asin(x)) : pi) *
                binsPerRadian;
            const double from = phi - spread, to = phi + spread;
            // The floor matters for negative angles: from = -0.3 and to = 0.4 visit bins -1 and 0
            // with shares 3/7 and 4/7.
            for (int b = int(std::floor(from)); b < to; ++b) {
                const double share = (std::min(double(b + 1), to) - std::max(double(b), from)) / (to - from);
                if (!(share > 0.0))
                    continue;
                // The remainder of a negative number is negative in C++, so bins is added before
                // the second remainder; -1 becomes the last bin.
                const int k = ((b % bins) + bins) % bins;
                sum[k] += share * sum0;
                weight[k] += share * radial;
                // The share scales the count linearly, hence its variance by the square.
                variance[k] += share * share * variance0;
                ++pixels[k];
            }
        }
    }
    std::vector<azimuthal_bin> profile(bins);
    for (int k = 0; k < bins; ++k) {
        azimuthal_bin& bin = profile[size_t(k)];
        bin.phiDeg = (k + 0.5) * 5.0;
        bin.area = weight[k];
        bin.pixels = weight[k] > 0 ? pixels[k] : 0;
        bin.mean = weight[k] > 0 ? sum[k] / weight[k] : std::nan("");
        bin.error = weight[k] > 0 ? std::sqrt(variance[k]) / weight[k] : std::nan("");
    }
    return profile;
}

// An anisotropic pattern with noise, some masked pixels, a count that is no number and an
// uncertainty of 0.
detector_frame patternFrame(int side, double pixelSize)
{
    detector_frame frame(side, pixelSize);
    frame.loaded = true;
    frame.counts.resize(size_t(side) * side);
    frame.errors.resize(size_t(side) * side);
    // The fixed seed and the generator's raw output, without a library distribution, give the same
    // frame on every platform.
    std::mt19937 random(5);
    for (int row = 0; row < side; ++row) {
        for (int column = 0; column < side; ++column) {
            const double dx = column - 0.5 * side, dy = row - 0.5 * side;
            // The 4 keeps the divisor above zero at the middle, and the factor 3 makes the means
            // differ between directions.
            const double r2 = dx * dx + 3.0 * dy * dy + 4.0;
            const size_t k = size_t(row) * side + column;
            frame.counts[k] = 1e5 / r2 + 2.0 + double(random() % 1000) / 1000.0;
            frame.errors[k] = k % 17 == 3 ? maskedError : 0.5 + double(random() % 100) / 100.0;
        }
    }
    frame.counts[size_t(side / 2) * side + side / 3] = std::nan("");
    frame.errors[size_t(side / 3) * side + side / 2] = 0.0;
    return frame;
}

}  // namespace

TEST(AzimuthalProfile, AsTheReference)
{
    struct case_ {
        const char* what;
        int side;
        double pixelSize, x0, y0, rmin, rmax;
    };
    const std::vector<case_> cases = {
        {"centre on a pixel: middles on the 0, 45, 90 ... degree edges", 160, 1.0, 80, 80, 0, 75},
        {"centre 1e-9 off a pixel", 160, 1.0, 80 + 1e-9, 80 - 1e-9, 20, 78},
        {"centre 1e-13 off a pixel", 160, 1.0, 80 - 1e-13, 80 + 3e-13, 30, 78},
        {"centre between pixels", 160, 1.0, 79.5, 80.5, 5, 60},
        {"default band", 64, 1.0, 31.3, 32.4, 5, 25},
        {"far band: nearly every pixel inside one bin", 400, 1.0, 200.3, 199.6, 150, 195},
        {"far band round a centre on a pixel", 400, 1.0, 200, 200, 120, 180},
        {"band leaving the frame at a corner", 160, 1.0, 12.7, 150.2, 5, 120},
        {"centre off the frame", 160, 1.0, -20.4, 70.2, 25, 100},
        {"pixels of 0.172", 160, 0.172, 13.76, 13.72, 1, 13},
        {"pixels of 0.172, centre on a pixel", 160, 0.172, 0.172 * 80, 0.172 * 80, 3, 13},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        const detector_frame frame = patternFrame(c.side, c.pixelSize);
        // The background of 2.0 equals the constant that patternFrame adds to its counts.
        const std::vector<azimuthal_bin> profile = azimuthalProfile(frame, c.x0, c.y0, 2.0, c.rmin, c.rmax);
        const std::vector<azimuthal_bin> reference = referenceProfile(frame, c.x0, c.y0, 2.0, c.rmin, c.rmax);
        ASSERT_EQ(profile.size(), reference.size());
        int32_t filledBins = 0;
        for (size_t k = 0; k < profile.size(); ++k) {
            SCOPED_TRACE(k);
            const azimuthal_bin &a = profile[k], &b = reference[k];
            EXPECT_EQ(a.phiDeg, b.phiDeg);
            // Exact equality exposes a pixel that just crosses a bin edge, whose tiny share could
            // vanish within the tolerance on the mean.
            EXPECT_EQ(a.pixels, b.pixels);
            for (const auto& [value, expected] :
                 {std::pair<double, double>{a.mean, b.mean}, {a.error, b.error}, {a.area, b.area}}) {
                // EXPECT_NEAR fails for NaN, which is the expected mean and error of a bin without
                // weight.
                if (std::isnan(expected))
                    EXPECT_TRUE(std::isnan(value));
                else
                    EXPECT_NEAR(value, expected, 1e-12 * std::fabs(expected));
            }
            filledBins += b.pixels > 0;
        }
        // Guards against a case that passes merely because its bins are all empty.
        EXPECT_GT(filledBins, 0);
    }
}
