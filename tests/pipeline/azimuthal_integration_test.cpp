// The azimuthal average on frames small enough to work by hand: a 3 x 3 frame around its
// middle pixel, whose four side pixels lie at one q and four corners at another.
#include "pipeline/azimuthal_integration.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const double pi = 3.14159265358979323846;
const double pixel = 1e-3, distance = 0.5, wavelength = 2.0;

double qAt(double r) { return 4.0 * pi / wavelength * std::sin(std::atan(r * pixel / distance) / 2.0); }
double cosine(double r) { return distance / std::hypot(distance, r * pixel); }

// Counts 10 in the middle; the side pixels 1 and 2 left and right of it (azimuth 0 and 180
// degrees), 3 and 4 above and below; corners 5 to 8; uncertainties 1, 2, ... 9.
detector_frame threeByThree()
{
    detector_frame frame(3, 1.0);
    const double counts[9] = {5, 3, 6, 1, 10, 2, 7, 4, 8};
    for (int k = 0; k < 9; ++k) {
        frame.counts[k] = counts[k];
        frame.errors[k] = k + 1;
    }
    frame.loaded = true;
    return frame;
}

detector_geometry middleGeometry()
{
    detector_geometry g;
    g.pixelSize = pixel;
    g.distance = distance;
    g.wavelength = wavelength;
    g.beamCentreX = 1.0;
    g.beamCentreY = 1.0;
    return g;
}

integration_settings bins(int n)
{
    integration_settings s;
    s.bins = n;
    return s;
}

TEST(AzimuthalIntegration, ThreeByThreeByHand)
{
    // pyFAI's range: 0 to the corners' q widened by 2^-23; four bins put the sides (q at 1
    // pixel is 0.7071 of the corners') in the third, the corners in the last, closed one.
    const azimuthal_average a = integrateAzimuthally(threeByThree(), middleGeometry(), bins(4));
    ASSERT_EQ(a.problem, "");
    const double top = qAt(std::sqrt(2.0)) * (1.0 + std::ldexp(1.0, -23));
    EXPECT_EQ(a.qMin, 0.0);
    EXPECT_DOUBLE_EQ(a.qMax, top);
    ASSERT_EQ(a.bins.size(), 4u);
    const int64_t pixels[4] = {1, 0, 4, 4};
    const double means[4] = {10, NAN, 2.5, 6.5};
    // sqrt of the summed variances over the pixels.
    const double errors[4] = {5, NAN, std::sqrt(4.0 + 16 + 36 + 64) / 4, std::sqrt(1.0 + 9 + 49 + 81) / 4};
    for (int b = 0; b < 4; ++b) {
        SCOPED_TRACE(b);
        EXPECT_NEAR(a.bins[b].q, top * (b + 0.5) / 4, 1e-15);
        EXPECT_EQ(a.bins[b].pixels, pixels[b]);
        if (pixels[b] == 0) {
            EXPECT_TRUE(std::isnan(a.bins[b].intensity) && std::isnan(a.bins[b].error));
            continue;
        }
        EXPECT_NEAR(a.bins[b].intensity, means[b], 1e-12);
        EXPECT_NEAR(a.bins[b].error, errors[b], 1e-12);
    }
    EXPECT_EQ(a.maskedPixels, 0);
}

TEST(AzimuthalIntegration, MaskedPixelsLeftOutButInTheRange)
{
    detector_frame frame = threeByThree();
    frame.errors[8] = maskedError;   // the corner of count 8
    frame.counts[8] = 0.0;
    frame.errors[4] = NAN;           // the middle
    const azimuthal_average a = integrateAzimuthally(frame, middleGeometry(), bins(4));
    EXPECT_EQ(a.maskedPixels, 2);
    EXPECT_EQ(a.qMin, 0.0);
    EXPECT_DOUBLE_EQ(a.qMax, qAt(std::sqrt(2.0)) * (1.0 + std::ldexp(1.0, -23)));
    EXPECT_EQ(a.bins[0].pixels, 0);
    EXPECT_EQ(a.bins[3].pixels, 3);
    EXPECT_NEAR(a.bins[3].intensity, 6.0, 1e-12);
}

TEST(AzimuthalIntegration, CorrectionsByHand)
{
    // The pixels above and below masked, the sides left and right stand at azimuth 0 and
    // 180 degrees, where cos 2 chi is 1.
    detector_frame frame = threeByThree();
    frame.errors[1] = frame.errors[7] = maskedError;
    const double c2 = cosine(1) * cosine(1);   // cos^2 2theta at one pixel
    struct correction {
        bool solid;
        double factor;
        double norm;   // of a side pixel
    };
    const correction cases[] = {
        {true, NAN, std::pow(cosine(1), 3)},
        {false, 0.0, 0.5 * (1 + c2)},
        {false, 0.9, 0.5 * (1 + c2 - 0.9 * (1 - c2))},
        {true, -0.7, std::pow(cosine(1), 3) * 0.5 * (1 + c2 + 0.7 * (1 - c2))},
    };
    for (const correction& c : cases) {
        SCOPED_TRACE(c.factor);
        integration_settings s = bins(4);
        s.solidAngle = c.solid;
        s.polarisation = c.factor;
        const azimuthal_average a = integrateAzimuthally(frame, middleGeometry(), s);
        ASSERT_EQ(a.bins[2].pixels, 2);
        EXPECT_NEAR(a.bins[2].intensity, 3.0 / (2 * c.norm), 1e-12);
        EXPECT_NEAR(a.bins[2].error, std::sqrt(16.0 + 36) / (2 * c.norm), 1e-12);
        // The beam's own pixel needs no correction.
        EXPECT_NEAR(a.bins[0].intensity, 10.0, 1e-12);
    }
}

TEST(AzimuthalIntegration, GivenRangeLeavesPixelsOutside)
{
    integration_settings s = bins(2);
    s.qMin = qAt(0.5);
    s.qMax = qAt(1.0);   // the sides on the closed upper edge, the corners beyond it
    const azimuthal_average a = integrateAzimuthally(threeByThree(), middleGeometry(), s);
    EXPECT_EQ(a.qMin, s.qMin);
    EXPECT_EQ(a.qMax, s.qMax);
    EXPECT_EQ(a.bins[0].pixels, 0);
    EXPECT_EQ(a.bins[1].pixels, 4);
    EXPECT_NEAR(a.bins[1].q, (s.qMin + s.qMax) / 2 + (s.qMax - s.qMin) / 4, 1e-15);
}

TEST(AzimuthalIntegration, PaddingIsNoPixelOfTheImage)
{
    // An image two columns wide padded to 3 x 3: the third column is no pixel, masked or not.
    detector_frame frame = threeByThree();
    frame.imageWidth = 2;
    frame.imageHeight = 3;
    const azimuthal_average a = integrateAzimuthally(frame, middleGeometry(), bins(4));
    int64_t pixels = 0;
    for (const integration_bin& b : a.bins)
        pixels += b.pixels;
    EXPECT_EQ(pixels, 6);
    EXPECT_DOUBLE_EQ(a.qMax, qAt(std::sqrt(2.0)) * (1.0 + std::ldexp(1.0, -23)));
    frame.imageHeight = 1;   // row 0, columns 0 and 1: a corner and a side
    EXPECT_DOUBLE_EQ(integrateAzimuthally(frame, middleGeometry(), bins(4)).qMin, qAt(1.0));
}

TEST(AzimuthalIntegration, ProblemsAsValues)
{
    struct problem_case {
        const char* what;
        detector_geometry geometry;
        bool loaded;
        std::string problem;
    };
    detector_geometry noScale = middleGeometry();
    noScale.distance = NAN;
    detector_geometry noCentre = middleGeometry();
    noCentre.beamCentreX = NAN;
    detector_geometry turned = middleGeometry();
    turned.rot1 = 2.0;   // past a right angle
    const problem_case cases[] = {
        {"not loaded", middleGeometry(), false, "frame not loaded"},
        {"no scale", noScale, true, "no geometry (pixel size, distance, wavelength)"},
        {"no centre", noCentre, true, "no beam centre"},
        {"turned", turned, true, "the rotations turn the detector to or past the beam"},
    };
    for (const problem_case& c : cases) {
        detector_frame frame = threeByThree();
        frame.loaded = c.loaded;
        const azimuthal_average a = integrateAzimuthally(frame, c.geometry, bins(4));
        EXPECT_EQ(a.problem, c.problem) << c.what;
        EXPECT_TRUE(a.bins.empty()) << c.what;
    }
}

TEST(AzimuthalIntegration, SettingsProblems)
{
    struct settings_case {
        int32_t bins;
        double qMin, qMax, factor;
        bool usable;
    };
    const settings_case cases[] = {
        {1, NAN, NAN, NAN, true},         {integration_settings::maxBins, 0, 1, 1, true},
        {0, NAN, NAN, NAN, false},        {integration_settings::maxBins + 1, NAN, NAN, NAN, false},
        {10, 0.2, 0.1, NAN, false},       {10, 0.1, 0.1, NAN, false},
        {10, -0.1, 0.1, NAN, false},      {10, 0.1, NAN, NAN, false},
        {10, 0, INFINITY, NAN, false},    {10, NAN, NAN, 1.0001, false},
        {10, NAN, NAN, -INFINITY, false}, {10, NAN, NAN, -1, true},
    };
    for (const settings_case& c : cases) {
        integration_settings s;
        s.bins = c.bins;
        s.qMin = c.qMin;
        s.qMax = c.qMax;
        s.polarisation = c.factor;
        EXPECT_EQ(integrationSettingsProblem(s).empty(), c.usable)
            << c.bins << " " << c.qMin << ":" << c.qMax << " " << c.factor;
    }
}

TEST(AzimuthalIntegration, GeometryOfAProcessedFrame)
{
    const detector_frame frame = threeByThree();
    processing_result r;
    processing_settings s;
    integration_geometry g;
    std::string problem;
    EXPECT_FALSE(integrationGeometry(frame, s, r, g, problem));
    EXPECT_EQ(problem, "no geometry (pixel size, distance, wavelength)");
    r.scale = middleGeometry();
    r.scale.rot2 = 0.01;
    r.scaleSource = "poni p.poni";
    problem.clear();
    EXPECT_FALSE(integrationGeometry(frame, s, r, g, problem));
    EXPECT_EQ(problem, "no beam centre");
    // The processing's centre, else the one given wherever it lies.
    r.beamCentreX = 0.5;
    r.beamCentreY = 2.0;
    r.beamCentreSource = "automatic";
    ASSERT_TRUE(integrationGeometry(frame, s, r, g, problem));
    EXPECT_EQ(g.geometry.beamCentreX, 0.5);
    EXPECT_EQ(g.geometry.beamCentreY, 2.0);
    EXPECT_EQ(g.geometry.rot2, 0.01);
    EXPECT_EQ(g.centreSource, "automatic");
    EXPECT_EQ(g.scaleSource, "poni p.poni");
    s.beamCentre = beam_centre_rule::given;
    s.beamCentreX = -40.0;
    s.beamCentreY = 1.5;
    s.beamCentreGivenBy = "poni p.poni";
    ASSERT_TRUE(integrationGeometry(frame, s, r, g, problem));
    EXPECT_EQ(g.geometry.beamCentreX, -40.0);
    EXPECT_EQ(g.centreSource, "poni p.poni");
}

}  // namespace
