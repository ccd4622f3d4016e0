// The azimuthal profile and its orientation numbers: by hand on tiny frames and profiles,
// against the Porod model's own angular function on simulated frames, turned frames,
// masked wedges and bands that leave the frame.
#include <algorithm>
#include <cmath>
#include <vector>

#include "common/test_support.h"
#include "fit/porod.h"
#include "fit/frame_processing.h"
#include "geometry/orientation.h"
#include "fit/random_source.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// A side x side frame of the given counts, every uncertainty 1.
detector_frame flatFrame(int side, double count)
{
    detector_frame frame(side, 1.0);
    frame.counts.assign(size_t(side) * side, count);
    frame.errors.assign(size_t(side) * side, 1.0);
    frame.loaded = true;
    return frame;
}

// A profile of 72 bins with the given intensity function of phi (degrees) and uncertainty.
std::vector<azimuthal_bin> profileOf(double (*intensity)(double), double error)
{
    std::vector<azimuthal_bin> bins(azimuthalBinCount);
    for (int k = 0; k < azimuthalBinCount; ++k)
        bins[size_t(k)] = {(k + 0.5) * 5.0, intensity((k + 0.5) * 5.0), error, 10, 10.0};
    return bins;
}

// Difference of two directions in degrees, in [0, 90].
double directionGap(double a, double b)
{
    const double d = std::fmod(std::fabs(a - b), 180.0);
    return std::min(d, 180.0 - d);
}

// The numbers of a continuous angular function g(beta) about its axis, by the midpoint
// rule on a fine grid: what the profile's numbers should approach.
struct continuous_numbers {
    double hermans2d, hermans3d, fwhmDeg;
};

template <typename G>
continuous_numbers integrated(G g)
{
    const int steps = 36000;
    double w2 = 0, c2 = 0, w3 = 0, c3 = 0, lowest = g(90.0);
    for (int i = 0; i < steps; ++i) {
        const double beta = (-90.0 + (i + 0.5) * 180.0 / steps) * pi / 180.0;
        const double value = g(beta * 180.0 / pi);
        const double cos2 = std::cos(beta) * std::cos(beta);
        w2 += value;
        c2 += value * cos2;
        w3 += value * std::fabs(std::sin(beta));
        c3 += value * std::fabs(std::sin(beta)) * cos2;
        lowest = std::min(lowest, value);
    }
    // Half height above the lowest value; g falls monotonically from the axis here.
    const double level = lowest + (g(0.0) - lowest) / 2.0;
    double lo = 0.0, hi = 90.0;
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2.0;
        (g(mid) > level ? lo : hi) = mid;
    }
    return {2.0 * c2 / w2 - 1.0, (3.0 * c3 / w3 - 1.0) / 2.0, 2.0 * lo};
}

// The Porod model's angular factor at a fixed distance: (cos^2 b + iso^2 sin^2 b)^(-p/2).
struct porod_angular {
    double isotropy, p;
    double operator()(double betaDeg) const
    {
        const double b = betaDeg * pi / 180.0;
        const double c = std::cos(b), s = std::sin(b);
        return std::pow(c * c + isotropy * isotropy * s * s, -p / 2.0);
    }
};

// Turned by +90 degrees about the frame's middle: the pixel at (x, y) goes to (N - 1 - y, x).
detector_frame turned(const detector_frame& frame)
{
    detector_frame out = frame;
    const int n = frame.size;
    for (int row = 0; row < n; ++row) {
        for (int column = 0; column < n; ++column) {
            const size_t from = size_t(row) * n + column;
            const size_t to = size_t(column) * n + (n - 1 - row);
            out.counts[to] = frame.counts[from];
            out.errors[to] = frame.errors[from];
        }
    }
    return out;
}

// I0, p, bg, theta, isotropy, x0, y0 on a side x side frame with relative noise.
detector_frame simulated(const std::vector<double>& parameters, int side, double noise, uint64_t seed)
{
    detector_frame frame(side, 1.0);
    frame.loaded = true;
    const porod model{double(side)};
    model.simulate(parameters, frame, noise, seed);
    return frame;
}

processing_result processed(const detector_frame& frame, const processing_settings& settings = processing_settings())
{
    processing_result r;
    capturedStdout([&] { r = processFrame(porod(64.0), frame, settings); });
    return r;
}

}  // namespace

// Single pixels, all else masked: a pixel 10 away along an axis spans 2 x 2.87 degrees as seen
// from the centre, half in each of the bins beside its direction; one on the diagonal
// spans sqrt 2 times as much. Means above the background, uncertainties of area-weighted
// means, the band's edge cutting a pixel, and pixels without a usable uncertainty.
TEST(AzimuthalProfile, BinsByHand)
{
    detector_frame frame = flatFrame(31, 0.0);
    frame.errors.assign(frame.errors.size(), maskedError);
    auto set = [&](int column, int row, double count, double error) {
        frame.counts[size_t(row) * 31 + column] = count;
        frame.errors[size_t(row) * 31 + column] = error;
    };
    set(25, 15, 7, 1);     // phi 0, d 10
    set(15, 25, 11, 2);    // phi 90 (+y), d 10
    set(22, 22, 4, 1);     // phi 45, d 9.9
    set(25, 25, 8, 3);     // phi 45, d 14.1
    set(5, 15, 13, 0);     // phi 180: no uncertainty, not measured
    struct expected_bin {
        int bin;
        double mean, error, area;
        int pixels;
    };
    auto check = [](const std::vector<azimuthal_bin>& profile, const std::vector<expected_bin>& expected) {
        ASSERT_EQ(profile.size(), 72u);
        std::vector<bool> seen(72, false);
        for (const expected_bin& e : expected) {
            SCOPED_TRACE(e.bin);
            const azimuthal_bin& bin = profile[size_t(e.bin)];
            EXPECT_DOUBLE_EQ(bin.phiDeg, e.bin * 5.0 + 2.5);
            EXPECT_NEAR(bin.mean, e.mean, 1e-12);
            EXPECT_NEAR(bin.error, e.error, 1e-12);
            EXPECT_NEAR(bin.area, e.area, 1e-12);
            EXPECT_EQ(bin.pixels, e.pixels);
            seen[size_t(e.bin)] = true;
        }
        for (int k = 0; k < 72; ++k)
            if (!seen[size_t(k)])
                EXPECT_TRUE(profile[size_t(k)].pixels == 0 && std::isnan(profile[size_t(k)].mean)) << k;
    };
    // Background 1; the two diagonal pixels share bins 8 and 9 half and half each.
    check(azimuthalProfile(frame, 15, 15, 1.0, 5, 25),
          {{71, 6, 1, 0.5, 1}, {0, 6, 1, 0.5, 1}, {17, 10, 2, 0.5, 1}, {18, 10, 2, 0.5, 1},
           {8, 5, std::sqrt(10.0) / 2, 1, 2}, {9, 5, std::sqrt(10.0) / 2, 1, 2}});
    // The band's edge at 10.2 keeps 0.7 of the pixels 10 away (radially 9.5 to 10.5), of the
    // diagonal one 9.9 away the part of its 9.19 to 10.61, and none of the farther one.
    const double diagonal = (10.2 - (std::sqrt(98.0) - std::sqrt(0.5))) / (2 * std::sqrt(0.5)) / 2;
    check(azimuthalProfile(frame, 15, 15, 1.0, 5, 10.2),
          {{71, 6, 1, 0.35, 1}, {0, 6, 1, 0.35, 1}, {17, 10, 2, 0.35, 1}, {18, 10, 2, 0.35, 1},
           {8, 3, 1, diagonal, 1}, {9, 3, 1, diagonal, 1}});
}

// I = 1 + cos 2(phi - 30): equally spaced bins make the second moments exact, so the axis
// is 30 and Hermans' 2D parameter <cos 2 beta> = 1/2; the 3D one and the width follow the
// continuous function within the 5-degree binning.
TEST(OrientationNumbers, OfAKnownProfile)
{
    const orientation_numbers n = orientationFromProfile(profileOf(
        [](double phi) { return 1.0 + std::cos(2.0 * (phi - 30.0) * pi / 180.0); }, 0.01));
    const continuous_numbers c = integrated([](double beta) { return 1.0 + std::cos(2.0 * beta * pi / 180.0); });
    EXPECT_NEAR(n.axisDeg.value, 30.0, 1e-9);
    EXPECT_NEAR(n.hermans2d.value, 0.5, 1e-12);
    EXPECT_NEAR(c.hermans2d, 0.5, 1e-6);
    EXPECT_NEAR(n.hermans3d.value, c.hermans3d, 0.005);
    EXPECT_NEAR(n.fwhmDeg.value, c.fwhmDeg, 0.5);
    EXPECT_NEAR(c.fwhmDeg, 90.0, 1e-6);

    // An axis beyond 90 comes back in (-90, 90].
    const orientation_numbers back = orientationFromProfile(profileOf(
        [](double phi) { return 2.0 + std::cos(2.0 * (phi - 150.0) * pi / 180.0); }, 0.01));
    EXPECT_NEAR(back.axisDeg.value, -30.0, 1e-9);
    const orientation_numbers vertical = orientationFromProfile(profileOf(
        [](double phi) { return 2.0 + std::cos(2.0 * (phi - 90.0) * pi / 180.0); }, 0.01));
    EXPECT_NEAR(vertical.axisDeg.value, 90.0, 1e-9);

    // A flat profile has no axis and no peak: NaN, not a made-up direction; its order
    // parameters, the same about any axis, are 0.
    const orientation_numbers flat = orientationFromProfile(profileOf([](double) { return 3.0; }, 0.01));
    EXPECT_TRUE(std::isnan(flat.axisDeg.value));
    EXPECT_TRUE(std::isnan(flat.fwhmDeg.value));
    EXPECT_NEAR(flat.hermans2d.value, 0.0, 1e-12);
    EXPECT_NEAR(flat.hermans3d.value, 0.0, 0.002);
}

// The propagated uncertainties are the spread of the numbers over noisy copies of a profile.
TEST(OrientationNumbers, UncertaintiesAreTheSpreadUnderNoise)
{
    const double sigma = 0.05;
    auto shape = [](double phi) {
        const double b = (phi - 20.0) * pi / 180.0;
        return 0.2 + std::pow(std::cos(b) * std::cos(b) + 4.0 * std::sin(b) * std::sin(b), -1.5);
    };
    std::vector<azimuthal_bin> clean(azimuthalBinCount);
    for (int k = 0; k < azimuthalBinCount; ++k)
        clean[size_t(k)] = {(k + 0.5) * 5.0, shape((k + 0.5) * 5.0), sigma, 1, 1.0};
    const orientation_numbers reference = orientationFromProfile(clean);

    random_source random(17);
    const int copies = 2000;
    std::vector<std::vector<double>> samples(4);
    for (int i = 0; i < copies; ++i) {
        std::vector<azimuthal_bin> noisy = clean;
        for (azimuthal_bin& bin : noisy)
            bin.mean += sigma * random.normal();
        const orientation_numbers n = orientationFromProfile(noisy);
        samples[0].push_back(n.axisDeg.value);
        samples[1].push_back(n.hermans2d.value);
        samples[2].push_back(n.hermans3d.value);
        samples[3].push_back(n.fwhmDeg.value);
    }
    const measured* propagated[4] = {&reference.axisDeg, &reference.hermans2d, &reference.hermans3d,
                                     &reference.fwhmDeg};
    const char* names[4] = {"axis", "hermans2d", "hermans3d", "fwhm"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        double mean = 0, square = 0;
        for (double v : samples[size_t(i)])
            mean += v / copies;
        for (double v : samples[size_t(i)])
            square += (v - mean) * (v - mean) / (copies - 1);
        // 2000 copies know a standard deviation to about 1.6 %; the rest is the linearity.
        EXPECT_NEAR(std::sqrt(square) / propagated[i]->error, 1.0, 0.1);
        EXPECT_GT(propagated[i]->error, 0.0);
    }
}

// Simulated anisotropic frames: the profile's numbers are those of the model's angular
// factor, and the axis is the fitted angle.
TEST(OrientationNumbers, SimulatedFramesFollowTheModelsAngularFunction)
{
    struct case_ {
        double theta, isotropy, p;
    };
    for (const case_& c : std::vector<case_>{{0.5, 1.5, 4.0}, {2.3, 3.0, 3.0}, {1.2, 1.15, 3.5}}) {
        SCOPED_TRACE(c.isotropy);
        const std::vector<double> truth = {1e6, c.p, 2.0, c.theta, c.isotropy, 64.3, 63.6};
        const detector_frame frame = simulated(truth, 128, 0.01, 5);
        processing_settings settings;
        settings.fitMinRadius = 8;
        settings.fitMaxRadius = 40;
        const processing_result r = processed(frame, settings);
        ASSERT_EQ(r.status, "ok");
        EXPECT_EQ(r.azimuthalBandMin, 8.0);
        EXPECT_EQ(r.azimuthalBandMax, 40.0);
        ASSERT_EQ(r.azimuthal.size(), 72u);

        const continuous_numbers expected = integrated(porod_angular{c.isotropy, c.p});
        const orientation_numbers& n = r.orientation;
        const double thetaDeg = c.theta * 180.0 / pi;
        // 1 % noise on about 4,800 band pixels leaves the numbers uncertain by a few
        // thousandths (their propagated errors say so); what remains is the pixel grid's
        // sampling of the band in 5-degree bins, which these margins cover.
        EXPECT_LT(directionGap(n.axisDeg.value, thetaDeg), 0.3 + 4 * n.axisDeg.error);
        EXPECT_LT(directionGap(n.axisDeg.value, r.fit[3] * 180.0 / pi), 0.3);
        EXPECT_NEAR(n.hermans2d.value, expected.hermans2d, 0.01 + 4 * n.hermans2d.error);
        EXPECT_NEAR(n.hermans3d.value, expected.hermans3d, 0.01 + 4 * n.hermans3d.error);
        // The width also sees the profile blurred: by the 5-degree bins and by each pixel's own
        // angular extent, up to +-asin(0.71 / 8) = 5 degrees at the band's inner edge, where the
        // intensity is highest; together a blur of rms up to 3 degrees, which widens a peak of
        // width W to about sqrt(W^2 + 8 ln 2 * 9).
        const double W = expected.fwhmDeg;
        const double blurred = std::sqrt(W * W + 8 * std::log(2.0) * 9.0) - W;
        EXPECT_NEAR(n.fwhmDeg.value, W, 0.02 * W + blurred + 4 * n.fwhmDeg.error);
        for (const measured* m : {&n.axisDeg, &n.hermans2d, &n.hermans3d, &n.fwhmDeg})
            EXPECT_TRUE(std::isfinite(m->error) && m->error > 0.0);
    }

    // Isotropic: both order parameters vanish within their noise.
    const detector_frame round = simulated({1e6, 4.0, 2.0, 0.0, 1.0, 64.3, 63.6}, 128, 0.01, 8);
    const processing_result r = processed(round);
    ASSERT_EQ(r.status, "ok");
    EXPECT_LT(std::fabs(r.orientation.hermans2d.value), 4 * r.orientation.hermans2d.error + 0.002);
    EXPECT_LT(std::fabs(r.orientation.hermans3d.value), 4 * r.orientation.hermans3d.error + 0.002);
}

// Turning the frame by 90 degrees about a centre turned with it turns the axis by 90 degrees
// and leaves every other number as it was; through the whole processing too, within the fit.
TEST(OrientationNumbers, TurnWithTheFrame)
{
    const detector_frame frame = simulated({1e6, 4.0, 2.0, 0.4, 2.0, 60.3, 66.8}, 128, 0.02, 3);
    const std::vector<azimuthal_bin> before = azimuthalProfile(frame, 60.3, 66.8, 2.0, 5, 25);
    const std::vector<azimuthal_bin> after = azimuthalProfile(turned(frame), 127 - 66.8, 60.3, 2.0, 5, 25);
    for (int k = 0; k < azimuthalBinCount; ++k) {
        const azimuthal_bin& a = before[size_t(k)];
        const azimuthal_bin& b = after[size_t((k + 18) % 72)];
        EXPECT_EQ(a.pixels, b.pixels) << k;
        EXPECT_NEAR(a.mean, b.mean, 1e-9 * std::fabs(a.mean)) << k;
    }
    const orientation_numbers n = orientationFromProfile(before), t = orientationFromProfile(after);
    EXPECT_NEAR(directionGap(t.axisDeg.value, n.axisDeg.value + 90.0), 0.0, 1e-9);
    EXPECT_NEAR(t.hermans2d.value, n.hermans2d.value, 1e-12);
    EXPECT_NEAR(t.hermans3d.value, n.hermans3d.value, 1e-12);
    EXPECT_NEAR(t.fwhmDeg.value, n.fwhmDeg.value, 1e-9);
    EXPECT_NEAR(t.hermans2d.error, n.hermans2d.error, 1e-9);

    const processing_result r = processed(frame), rt = processed(turned(frame));
    ASSERT_EQ(r.status, "ok");
    ASSERT_EQ(rt.status, "ok");
    EXPECT_LT(directionGap(rt.orientation.axisDeg.value, r.orientation.axisDeg.value + 90.0), 0.2);
    EXPECT_NEAR(rt.orientation.hermans2d.value, r.orientation.hermans2d.value, 0.005);
    EXPECT_NEAR(rt.orientation.hermans3d.value, r.orientation.hermans3d.value, 0.005);
}

// A masked wedge (and its twin across the centre), a band cut by the frame's edge, a band
// wholly outside it: empty bins are NaN in the profile, never in the numbers.
TEST(OrientationNumbers, MaskedWedgesAndBandsOutsideTheFrame)
{
    const std::vector<double> truth = {1e6, 4.0, 2.0, 0.7, 2.0, 64.0, 64.0};
    const detector_frame frame = simulated(truth, 128, 0.01, 11);
    const orientation_numbers whole = orientationFromProfile(azimuthalProfile(frame, 64, 64, 2.0, 8, 40));

    auto expectClose = [&](const orientation_numbers& n) {
        for (const measured* m : {&n.axisDeg, &n.hermans2d, &n.hermans3d, &n.fwhmDeg})
            EXPECT_TRUE(std::isfinite(m->value) && std::isfinite(m->error));
        EXPECT_LT(directionGap(n.axisDeg.value, whole.axisDeg.value), 1.0);
        EXPECT_NEAR(n.hermans2d.value, whole.hermans2d.value, 0.02);
        EXPECT_NEAR(n.hermans3d.value, whole.hermans3d.value, 0.02);
        EXPECT_NEAR(n.fwhmDeg.value, whole.fwhmDeg.value, 3.0);
    };

    // Pixels between 94 and 121 degrees and between 274 and 301 masked: no pixel reaches the
    // three folded bins between 100 and 115 (a pixel 8 away spans at most 5.1 degrees each way).
    detector_frame wedged = frame;
    for (int row = 0; row < 128; ++row) {
        for (int column = 0; column < 128; ++column) {
            double phi = std::atan2(row - 64.0, column - 64.0) * 180.0 / pi;
            phi = std::fmod(phi + 360.0, 180.0);
            if (phi >= 94.0 && phi < 121.0)
                wedged.errors[size_t(row) * 128 + column] = maskedError;
        }
    }
    const std::vector<azimuthal_bin> wedgeProfile = azimuthalProfile(wedged, 64, 64, 2.0, 8, 40);
    for (int bin : {20, 21, 22, 56, 57, 58})
        EXPECT_TRUE(wedgeProfile[size_t(bin)].pixels == 0 && std::isnan(wedgeProfile[size_t(bin)].mean)) << bin;
    {
        SCOPED_TRACE("masked wedge");
        expectClose(orientationFromProfile(wedgeProfile));
    }

    // Centre 6 pixels from the left edge: the left half of the band is off the frame, and the
    // folding fills it from the right half.
    const std::vector<double> edge = {1e6, 4.0, 2.0, 0.7, 2.0, 6.0, 64.0};
    const std::vector<azimuthal_bin> cut = azimuthalProfile(simulated(edge, 128, 0.01, 12), 6, 64, 2.0, 8, 40);
    EXPECT_EQ(cut[36].pixels, 0);
    {
        SCOPED_TRACE("band cut by the edge");
        expectClose(orientationFromProfile(cut));
    }

    // Wholly outside, or at a centre that is no number: every bin empty, every number NaN.
    for (double x0 : {-500.0, std::nan("")}) {
        const std::vector<azimuthal_bin> none = azimuthalProfile(frame, x0, 64, 2.0, 8, 40);
        ASSERT_EQ(none.size(), 72u);
        for (const azimuthal_bin& bin : none)
            EXPECT_EQ(bin.pixels, 0);
        const orientation_numbers n = orientationFromProfile(none);
        EXPECT_TRUE(std::isnan(n.axisDeg.value) && std::isnan(n.hermans2d.value) && std::isnan(n.fwhmDeg.value));
    }
}

// The band is a setting: negative radii mean the fit window, and a band must be 0 <= RMIN < RMAX.
TEST(OrientationNumbers, BandSetting)
{
    processing_settings s;
    EXPECT_EQ(s.azimuthalBandMin(), s.fitMinRadius);
    EXPECT_EQ(s.azimuthalBandMax(), s.fitMaxRadius);
    s.azimuthalMinRadius = 3;
    s.azimuthalMaxRadius = 12;
    EXPECT_EQ(settingsProblem(s), "");
    EXPECT_EQ(s.azimuthalBandMin(), 3.0);
    for (const std::pair<double, double>& band : std::vector<std::pair<double, double>>{
             {12, 3}, {3, 3}, {-1, 12}, {3, std::nan("")}, {3, INFINITY}}) {
        s.azimuthalMinRadius = band.first;
        s.azimuthalMaxRadius = band.second;
        EXPECT_EQ(settingsProblem(s), "azimuthal band: needs 0 <= RMIN < RMAX") << band.first << " " << band.second;
    }
}
