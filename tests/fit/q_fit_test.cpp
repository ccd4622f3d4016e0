// Fits in q: a Porod frame simulated on a tilted detector with the q of every pixel from
// the lab vector (the geometry checked against pyFAI) gives its exponent and amplitude back
// within their standard errors, seed after seed.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "fit/frame_processing.h"
#include "geometry/lab_frame.h"
#include "geometry/q_scale.h"

namespace {

struct porod_truth {
    double I0, p, bg;
};

detector_geometry tiltedScale(double rot1, double rot2)
{
    detector_geometry g;
    g.pixelSize = 172e-6;
    g.distance = 2.0;
    g.wavelength = 6.0;
    g.rot1 = rot1;
    g.rot2 = rot2;
    return g;
}

// I0 q^-p + bg at each pixel's q about the direct beam (x0, y0), Gaussian noise of the
// counts' own size.
detector_frame simulatedFrame(const detector_geometry& g, const porod_truth& truth, double x0, double y0, int side,
                              unsigned seed)
{
    lab_frame lab;
    EXPECT_TRUE(labFrameOf(g, lab));
    detector_frame frame(side, 1.0);
    std::mt19937 random(seed);
    std::normal_distribution<double> normal;
    for (int k = 0; k < frame.dataSize; ++k) {
        const double q = qOfOffset(lab, k % side - x0, k / side - y0);
        const double f = truth.I0 * std::pow(q, -truth.p) + truth.bg;
        const double error = std::sqrt(f);
        frame.counts[size_t(k)] = f + error * normal(random);
        frame.errors[size_t(k)] = error;
    }
    frame.loaded = true;
    return frame;
}

processing_settings qSettings(const detector_geometry& g, double x0, double y0)
{
    processing_settings s;
    s.scale = g;
    s.scaleGivenBy = "command line";
    s.beamCentre = beam_centre_rule::given;
    s.beamCentreX = x0 + 0.4;  // a start off the truth: the fit moves the centre
    s.beamCentreY = y0 - 0.3;
    s.beamCentreGivenBy = "command line";
    s.fitMinRadius = 10.0;
    s.fitMaxRadius = 90.0;
    s.regressionMinRadius = 15.0;
    s.regressionMaxRadius = 60.0;
    s.profilePoints = false;
    return s;
}

struct pull_case {
    const char* what;
    double rot1, rot2;
    porod_truth truth;
};

void PrintTo(const pull_case& c, std::ostream* os) { *os << c.what; }

class TiltedPorod : public ::testing::TestWithParam<pull_case> {};

// Ten seeds: every pull within 3, their mean within what ten draws allow.
TEST_P(TiltedPorod, GivesItsExponentAndAmplitudeBackWithinTheirErrors)
{
    const pull_case& c = GetParam();
    const detector_geometry g = tiltedScale(c.rot1, c.rot2);
    const double x0 = 100.3, y0 = 99.6;
    constexpr int seeds = 10;
    double pullP = 0.0, pullI0 = 0.0;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE(seed);
        const detector_frame frame = simulatedFrame(g, c.truth, x0, y0, 200, seed);
        const processing_result r = processFrame(frame, qSettings(g, x0, y0));
        ASSERT_EQ(r.status, statusOk);
        ASSERT_TRUE(r.fittedInQ);
        // theta may end on 0 or pi for a round pattern; the amplitude never on 0.
        for (const std::string& name : r.atBounds)
            EXPECT_EQ(name, "theta");
        const double p = (r.fit[1] - c.truth.p) / r.fitStdErrors[1];
        const double I0 = (r.fit[0] - c.truth.I0) / r.fitStdErrors[0];
        EXPECT_LT(std::fabs(p), 3.0) << r.fit[1] << " +- " << r.fitStdErrors[1];
        EXPECT_LT(std::fabs(I0), 3.0) << r.fit[0] << " +- " << r.fitStdErrors[0];
        // The fitted centre is the direct beam's point.
        EXPECT_LT(std::fabs(r.fit[5] - x0), 3.0 * r.fitStdErrors[5] + 1e-3);
        EXPECT_LT(std::fabs(r.fit[6] - y0), 3.0 * r.fitStdErrors[6] + 1e-3);
        EXPECT_EQ(r.I0q, r.fit[0]);
        pullP += p / seeds;
        pullI0 += I0 / seeds;
    }
    // The mean of ten unit pulls has a spread of 0.32.
    EXPECT_LT(std::fabs(pullP), 1.0);
    EXPECT_LT(std::fabs(pullI0), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Geometries, TiltedPorod,
                         ::testing::Values(pull_case{"rot1 0.003, rot2 -0.002", 0.003, -0.002, {6e-7, 4.0, 5.0}},
                                           pull_case{"untilted", 0.0, 0.0, {6e-7, 4.0, 5.0}},
                                           pull_case{"steep tilt, p 3", 0.15, -0.1, {2e-4, 3.0, 2.0}},
                                           // An amplitude far below 1 is no amplitude on 0.
                                           pull_case{"I0 5e-9, p 4", 0.003, -0.002, {5e-9, 4.0, 5.0}}));

// The same tilted frame fitted as if the detector were normal to the beam: the fit has no
// way to see the tilt, and its exponent or centre moves off by more than its errors allow
// (the tilt is what the exact q adds).
TEST(TiltedPorod, SteepTiltIgnoredIsSeen)
{
    const detector_geometry g = tiltedScale(0.15, -0.1);
    detector_geometry flat = g;
    flat.rot1 = flat.rot2 = 0.0;
    const double x0 = 100.3, y0 = 99.6;
    const detector_frame frame = simulatedFrame(g, {2e-4, 3.0, 2.0}, x0, y0, 200, 3);
    const processing_result exact = processFrame(frame, qSettings(g, x0, y0));
    const processing_result ignored = processFrame(frame, qSettings(flat, x0, y0));
    ASSERT_EQ(exact.status, statusOk);
    ASSERT_EQ(ignored.status, statusOk);
    EXPECT_LT(exact.goodness, ignored.goodness);
    const double offP = std::fabs(ignored.fit[1] - 3.0) / ignored.fitStdErrors[1];
    const double offX = std::fabs(ignored.fit[5] - x0) / ignored.fitStdErrors[5];
    const double offY = std::fabs(ignored.fit[6] - y0) / ignored.fitStdErrors[6];
    EXPECT_GT(std::max({offP, offX, offY}), 5.0) << offP << " " << offX << " " << offY;
}

}  // namespace

namespace {

// The radial profile's q: on a detector normal to the beam q(radius) of the bin's middle, as
// in pixels; with a tilt, where a radius has no one q, the mean q of the bin's pixels.
TEST(TiltedPorod, ProfileBinsTakeTheirPixelsMeanQ)
{
    for (const double rot : {0.0, 0.15}) {
        SCOPED_TRACE(rot);
        const detector_geometry g = tiltedScale(rot, -rot);
        const double x0 = 100.3, y0 = 99.6;
        const detector_frame frame = simulatedFrame(g, {2e-4, 3.0, 2.0}, x0, y0, 200, 4);
        processing_settings s = qSettings(g, x0, y0);
        s.radialProfile = true;
        const processing_result r = processFrame(frame, s);
        ASSERT_EQ(r.status, statusOk);
        ASSERT_GT(r.radialProfile.size(), 100u);
        lab_frame lab;
        ASSERT_TRUE(labFrameOf(g, lab));
        const size_t n = r.fit.size();
        const double c = std::cos(r.fit[n - 4]), sn = std::sin(r.fit[n - 4]), iso = r.fit[n - 3];
        for (const radial_bin& b : r.radialProfile) {
            if (b.radius < 10 || b.radius > 90 || static_cast<int>(b.radius) % 20 != 0)
                continue;
            if (rot == 0.0) {
                EXPECT_EQ(b.q, qOfRadius(g, b.radius));
                continue;
            }
            // The bin's pixels by their elliptic radius in pixels; q from the lab vector
            // (the fitted isotropy lies within 1e-3 of 1).
            double sum = 0.0;
            int pixels = 0;
            for (int k = 0; k < frame.dataSize; ++k) {
                const double dx = k % frame.size - r.fit[n - 2], dy = k / frame.size - r.fit[n - 1];
                const double u = c * dx + sn * dy, v = c * dy - sn * dx;
                if (std::floor(std::sqrt(u * u + iso * iso * v * v) + 0.5) != b.radius)
                    continue;
                sum += qOfOffset(lab, dx, dy);
                ++pixels;
            }
            ASSERT_EQ(pixels, b.pixels);
            EXPECT_NEAR(b.q, sum / pixels, 2e-3 * b.q) << b.radius;
            // Not the flat detector's q of the radius: the tilt moves it by more than that.
            EXPECT_GT(std::fabs(b.q - qOfRadius(g, b.radius)), 2e-3 * b.q) << b.radius;
        }
    }
}

}  // namespace
