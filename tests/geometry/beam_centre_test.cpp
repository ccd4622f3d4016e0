#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "frame/detector_frame.h"
#include "geometry/beam_centre.h"

namespace {

// Porod pattern I0 m^(-p/2) + bg, m = u^2 + isotropy^2 v^2, u along theta from (x0, y0).
struct porod_pattern {
    double i0, p, bg, theta, isotropy, x0, y0;
};

// Counting noise from a fixed seed (Gaussian where the mean is large), errors sqrt(count) but
// at least 1; without a seed the means themselves with errors sqrt(mean). Coordinates in
// pixels; the pixel size is set afterwards where wanted.
detector_frame porodFrame(int side, const porod_pattern& t, uint32_t seed)
{
    detector_frame frame(side, 1.0);
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const double c = std::cos(t.theta), s = std::sin(t.theta);
    for (int k = 0; k < side * side; ++k) {
        const double dx = k % side - t.x0, dy = k / side - t.y0;
        const double u = c * dx + s * dy, v = c * dy - s * dx;
        const double mean = t.i0 * std::pow(u * u + t.isotropy * t.isotropy * v * v, -t.p / 2) + t.bg;
        double count = mean;
        if (seed != 0 && mean < 50)
            count = std::poisson_distribution<int>(mean)(random);
        else if (seed != 0)
            count = std::round(std::max(0.0, mean + std::sqrt(mean) * gauss(random)));
        frame.counts[static_cast<size_t>(k)] = count;
        frame.errors[static_cast<size_t>(k)] = seed == 0 ? std::sqrt(mean) : std::sqrt(std::max(count, 1.0));
    }
    frame.loaded = true;
    return frame;
}

void maskWhere(detector_frame& frame, bool (*masked)(double x, double y, const porod_pattern&),
               const porod_pattern& t)
{
    for (int k = 0; k < frame.dataSize; ++k)
        if (masked(k % frame.size, k / frame.size, t))
            frame.errors[static_cast<size_t>(k)] = maskedError;
}

bool nothing(double, double, const porod_pattern&) { return false; }
bool beamStop(double x, double y, const porod_pattern& t) { return std::hypot(x - t.x0, y - t.y0) <= 3; }
// Four rows just above the beam: the pattern loses pixels on one side only.
bool rowGapNearBeam(double x, double y, const porod_pattern& t)
{
    return beamStop(x, y, t) || (y >= std::floor(t.y0) + 2 && y <= std::floor(t.y0) + 5);
}
// Four columns through the beam.
bool columnGapThroughBeam(double x, double, const porod_pattern& t)
{
    return x >= std::floor(t.x0) - 1 && x <= std::floor(t.x0) + 2;
}

struct centre_case {
    const char* name;
    int side;
    porod_pattern truth;
    bool (*masked)(double, double, const porod_pattern&);
    double pixelSize;
    std::vector<int> hotPixels;  // column, row pairs far from the beam, counts 1e9
};

TEST(FindBeamCentre, FindsOffMiddleBeamsToAFewTenthsOfAPixel)
{
    const porod_pattern iso64{1e5, 4.0, 1.0, 0.0, 1.0, 40.3, 27.8};
    const porod_pattern aniso64{1e5, 3.5, 1.0, 0.7, 1.6, 40.3, 27.8};
    const porod_pattern iso128{3e5, 3.0, 2.0, 0.0, 1.0, 30.6, 90.2};
    const porod_pattern aniso128{3e5, 3.8, 2.0, 0.7, 1.6, 30.6, 90.2};
    // About 3 counts at 25 pixels from the beam.
    const porod_pattern low64{4.5e4, 3.0, 0.3, 0.0, 1.0, 40.3, 27.8};
    const porod_pattern lowAniso128{1.2e5, 3.2, 0.3, 0.7, 1.6, 30.6, 90.2};
    const std::vector<centre_case> cases = {
        {"isotropic, beam stop", 64, iso64, beamStop, 1.0, {}},
        {"anisotropic, beam stop", 64, aniso64, beamStop, 1.0, {}},
        {"direct beam unmasked", 64, iso64, nothing, 1.0, {}},
        {"row gap beside the beam", 128, iso128, rowGapNearBeam, 1.0, {}},
        {"column gap through the beam, anisotropic", 128, aniso128, columnGapThroughBeam, 1.0, {}},
        {"low counts, beam stop", 64, low64, beamStop, 1.0, {}},
        {"low counts, anisotropic, row gap", 128, lowAniso128, rowGapNearBeam, 1.0, {}},
        {"hot pixels far from the beam", 128, aniso128, beamStop, 1.0, {110, 10, 120, 20, 100, 15, 90, 110}},
        {"pixel size 0.5", 64, aniso64, beamStop, 0.5, {}},
    };
    uint32_t seed = 11;
    for (const centre_case& c : cases) {
        SCOPED_TRACE(c.name);
        detector_frame frame = porodFrame(c.side, c.truth, seed++);
        maskWhere(frame, c.masked, c.truth);
        for (size_t i = 0; i + 1 < c.hotPixels.size(); i += 2)
            frame.counts[static_cast<size_t>(c.hotPixels[i + 1] * c.side + c.hotPixels[i])] = 1e9;
        frame.pixelSize = c.pixelSize;

        const beam_centre_result found = findBeamCentre(frame);
        ASSERT_TRUE(found.found) << found.problem;
        EXPECT_TRUE(found.problem.empty());
        // Compared in pixels.
        EXPECT_NEAR(found.x / c.pixelSize, c.truth.x0, 0.3);
        EXPECT_NEAR(found.y / c.pixelSize, c.truth.y0, 0.3);
        // The refinement only looks within reach of the coarse guess.
        EXPECT_LT(std::hypot(found.coarseX / c.pixelSize - c.truth.x0, found.coarseY / c.pixelSize - c.truth.y0),
                  beam_centre_search{}.reach);
    }
}

// Without noise the centre is placed between the pixels to a few hundredths, wherever it lies
// between them and whatever is masked.
TEST(FindBeamCentre, PlacesTheCentreBetweenPixels)
{
    const std::vector<std::pair<double, double>> fractions = {{0.0, 0.0}, {0.25, 0.5}, {0.5, 0.8},
                                                              {0.75, 0.3}, {0.1, 0.9}, {0.6, 0.0}};
    const struct {
        const char* name;
        bool (*masked)(double, double, const porod_pattern&);
    } masks[] = {{"beam stop", beamStop}, {"row gap", rowGapNearBeam}, {"column gap", columnGapThroughBeam}};
    for (const auto& mask : masks)
        for (const auto& fraction : fractions) {
            const porod_pattern truth{1e5, 3.5, 1.0, 0.7, 1.6, 30 + fraction.first, 33 + fraction.second};
            SCOPED_TRACE(std::string(mask.name) + " at " + std::to_string(truth.x0) + ", " + std::to_string(truth.y0));
            detector_frame frame = porodFrame(64, truth, 0);
            maskWhere(frame, mask.masked, truth);
            const beam_centre_result found = findBeamCentre(frame);
            ASSERT_TRUE(found.found) << found.problem;
            EXPECT_NEAR(found.x, truth.x0, 0.05);
            EXPECT_NEAR(found.y, truth.y0, 0.05);
        }
}

// The beam 25 pixels right of the middle and 18 above it, a beam stop and a gap.
TEST(FindBeamCentre, FindsTheBeamOfALargeFrameWithWideRadii)
{
    const porod_pattern truth{1e7, 3.5, 1.0, 0.7, 1.6, 281.3, 237.6};
    detector_frame frame = porodFrame(512, truth, 5);
    for (int k = 0; k < frame.dataSize; ++k)
        if (std::hypot(k % 512 - truth.x0, k / 512 - truth.y0) <= 8 || (k / 512 >= 300 && k / 512 < 304))
            frame.errors[static_cast<size_t>(k)] = maskedError;
    beam_centre_search search;
    search.minRadius = 20;
    search.maxRadius = 200;
    const beam_centre_result found = findBeamCentre(frame, search);
    ASSERT_TRUE(found.found) << found.problem;
    EXPECT_NEAR(found.x, truth.x0, 0.3);
    EXPECT_NEAR(found.y, truth.y0, 0.3);
}

// A 2048 x 2048 frame whose pattern is faint against a counted background: among millions of
// pixels the brightest single ones are mostly the background's noise, spread over the
// frame; the brightest blocks lie around the beam, far from the middle, with the default radii.
TEST(FindBeamCentre, FindsAFaintBeamFarFromTheMiddleOfALargeFrame)
{
    const porod_pattern truth{1e6, 3.2, 2.0, 0.6, 1.6, 962.6, 1085.4};
    detector_frame frame = porodFrame(2048, truth, 9);
    for (int k = 0; k < frame.dataSize; ++k)
        if (std::hypot(k % 2048 - truth.x0, k / 2048 - truth.y0) <= 6 || (k % 2048 >= 1044 && k % 2048 < 1052))
            frame.errors[static_cast<size_t>(k)] = maskedError;
    const beam_centre_result found = findBeamCentre(frame);
    ASSERT_TRUE(found.found) << found.problem;
    EXPECT_NEAR(found.x, truth.x0, 0.3);
    EXPECT_NEAR(found.y, truth.y0, 0.3);
}

TEST(FindBeamCentre, ReportsFramesWithoutACentre)
{
    const detector_frame pattern = porodFrame(64, {1e5, 4.0, 1.0, 0.0, 1.0, 40.3, 27.8}, 3);
    detector_frame allMasked = pattern;
    allMasked.errors.assign(allMasked.errors.size(), maskedError);
    detector_frame allZero = pattern;
    allZero.counts.assign(allZero.counts.size(), 0.0);
    // Equal counts have no pattern whose symmetry could place a centre.
    detector_frame flat = pattern;
    flat.counts.assign(flat.counts.size(), 5.0);
    // Every pixel NaN but a few: far too few pairs for any candidate.
    detector_frame fewPixels = pattern;
    for (size_t k = 0; k < fewPixels.counts.size(); ++k)
        if (k % 97 != 0)
            fewPixels.counts[k] = std::numeric_limits<double>::quiet_NaN();
    beam_centre_search crossedRadii;
    crossedRadii.minRadius = 30;
    crossedRadii.maxRadius = 10;
    detector_frame noPixelSize = pattern;
    noPixelSize.pixelSize = 0;
    const detector_frame empty(0, 1.0);

    const struct {
        const char* name;
        const detector_frame& frame;
        beam_centre_search search;
    } cases[] = {
        {"all masked", allMasked, {}},
        {"all zero", allZero, {}},
        {"empty frame", empty, {}},
        {"flat", flat, {}},
        {"few usable pixels", fewPixels, {}},
        {"min radius above max radius", pattern, crossedRadii},
        {"zero pixel size", noPixelSize, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const beam_centre_result found = findBeamCentre(c.frame, c.search);
        EXPECT_FALSE(found.found);
        EXPECT_FALSE(found.problem.empty());
        EXPECT_TRUE(std::isnan(found.x) && std::isnan(found.y));
    }
}

// A frame whose vectors fall short of its rows: the centre comes from the rows there are.
TEST(FindBeamCentre, UsesOnlyTheRowsTheFrameHolds)
{
    const porod_pattern truth{1e5, 3.5, 1.0, 0.7, 1.6, 40.3, 27.8};
    detector_frame frame = porodFrame(64, truth, 4);
    maskWhere(frame, beamStop, truth);
    frame.counts.resize(48 * 64);
    frame.errors.resize(50 * 64);
    const beam_centre_result found = findBeamCentre(frame);
    ASSERT_TRUE(found.found) << found.problem;
    EXPECT_NEAR(found.x, truth.x0, 0.3);
    EXPECT_NEAR(found.y, truth.y0, 0.3);

    frame.counts.resize(10);
    EXPECT_FALSE(findBeamCentre(frame).found);
}

}  // namespace
