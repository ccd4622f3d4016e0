#include "geometry/orientation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double degree = pi / 180.0;
const double notANumber = std::numeric_limits<double>::quiet_NaN();

// Angle into (-90, 90] degrees: directions, not vectors, so 180 degrees apart are one.
double directionDeg(double deg)
{
    double a = std::fmod(deg, 180.0);
    if (a <= -90.0)
        a += 180.0;
    else if (a > 90.0)
        a -= 180.0;
    return a;
}

// The folded profile: bins over [0, 180) with their values, uncertainties and whether a
// pixel reached them.
struct folded_profile {
    std::vector<double> phiDeg, value, sigma;
    std::vector<bool> measuredBin;
};

folded_profile fold(const std::vector<azimuthal_bin>& profile)
{
    const size_t half = profile.size() / 2;
    double fullest = 0;
    for (const azimuthal_bin& bin : profile)
        if (bin.area > fullest && std::isfinite(bin.mean) && std::isfinite(bin.error))
            fullest = bin.area;
    folded_profile f;
    for (size_t k = 0; k < half; ++k) {
        const azimuthal_bin& a = profile[k];
        const azimuthal_bin& b = profile[k + half];
        // Area-weighted over the halves that hold at least half the fullest bin's area. A bin
        // cut by the frame's edge or a mask's edge holds only part of the band's radii, the
        // inner ones mostly (a near pixel spans more angle), and with the steep radial fall
        // its mean would speak for those radii alone; it is left out and, where its twin is
        // cut too, filled from its neighbours.
        const bool useA = a.area > 0 && a.area >= 0.5 * fullest;
        const bool useB = b.area > 0 && b.area >= 0.5 * fullest;
        const double n = (useA ? a.area : 0.0) + (useB ? b.area : 0.0);
        double sum = 0, variance = 0;
        for (const auto& [bin, used] : {std::pair<const azimuthal_bin*, bool>{&a, useA}, {&b, useB}}) {
            if (used) {
                sum += bin->mean * bin->area;
                variance += (bin->error * bin->area) * (bin->error * bin->area);
            }
        }
        f.phiDeg.push_back(a.phiDeg);
        f.measuredBin.push_back(n > 0 && std::isfinite(sum) && std::isfinite(variance));
        f.value.push_back(f.measuredBin.back() ? sum / n : notANumber);
        f.sigma.push_back(f.measuredBin.back() ? std::sqrt(variance) / n : notANumber);
    }
    return f;
}

// Bins no pixel reached take the straight line between the nearest measured bins on
// either side, around the half circle; values of measured bins stay.
std::vector<double> filled(const std::vector<double>& value, const std::vector<bool>& measuredBin)
{
    const int n = int(value.size());
    std::vector<double> out(value);
    for (int k = 0; k < n; ++k) {
        if (measuredBin[size_t(k)])
            continue;
        int before = 1, after = 1;
        while (before < n && !measuredBin[size_t(((k - before) % n + n) % n)])
            ++before;
        while (after < n && !measuredBin[size_t((k + after) % n)])
            ++after;
        if (before >= n)
            return std::vector<double>(size_t(n), notANumber);
        const double vb = value[size_t(((k - before) % n + n) % n)];
        const double va = value[size_t((k + after) % n)];
        out[size_t(k)] = (vb * after + va * before) / (before + after);
    }
    return out;
}

// The profile between bin middles, straight lines around the half circle.
double interpolated(const std::vector<double>& v, double firstDeg, double stepDeg, double deg)
{
    const int n = int(v.size());
    double t = (deg - firstDeg) / stepDeg;
    t = std::fmod(t, double(n));
    if (t < 0)
        t += n;
    const int i = std::min(int(std::floor(t)), n - 1);
    const double w = t - i;
    return v[size_t(i)] * (1.0 - w) + v[size_t((i + 1) % n)] * w;
}

// Where the profile first falls below level walking from the axis in one direction,
// in degrees from the axis; 90 when it never does within a quarter turn.
double halfWidthSide(const std::vector<double>& v, double firstDeg, double stepDeg, double axisDeg, double level,
                     int direction)
{
    // The line bends at bin middles only: walk from bend to bend, in units of bins.
    const double start = (axisDeg - firstDeg) / stepDeg;
    double bend = direction > 0 ? std::ceil(start) : std::floor(start);
    if (bend == start)
        bend += direction;
    const double quarter = 90.0 / stepDeg;
    double previousAt = 0.0;   // bins from the axis
    double previousValue = interpolated(v, firstDeg, stepDeg, axisDeg);
    for (;;) {
        const double at = std::min(std::fabs(bend - start), quarter);
        const double value = interpolated(v, firstDeg, stepDeg, axisDeg + direction * at * stepDeg);
        if (value < level) {
            const double w = (previousValue - level) / (previousValue - value);
            return (previousAt + w * (at - previousAt)) * stepDeg;
        }
        if (at >= quarter)
            return 90.0;
        previousAt = at;
        previousValue = value;
        bend += direction;
    }
}

// cos 2phi and sin 2phi of the folded bins' middles, worked out once per profile.
struct bin_angles {
    std::vector<double> phiDeg, cos2, sin2;
    explicit bin_angles(const std::vector<double>& phi) : phiDeg(phi)
    {
        for (const double p : phi) {
            cos2.push_back(std::cos(2.0 * p * degree));
            sin2.push_back(std::sin(2.0 * p * degree));
        }
    }
};

// The four values of a folded profile; the bins are all measured or filled. No angle
// function per bin: cos^2 beta and |sin beta| follow from cos 2beta, which the double
// angles of bin and axis give.
void valuesOf(const std::vector<double>& v, const bin_angles& angles, double out[4])
{
    out[0] = out[1] = out[2] = out[3] = notANumber;
    double s = 0, c = 0, total = 0, magnitude = 0;
    for (size_t k = 0; k < v.size(); ++k) {
        s += v[k] * angles.sin2[k];
        c += v[k] * angles.cos2[k];
        total += v[k];
        magnitude += std::fabs(v[k]);
    }
    if (!std::isfinite(s) || !std::isfinite(c) || !std::isfinite(magnitude))
        return;
    // A profile without a second moment (flat up to rounding) has no axis and no peak; its
    // order parameters are those of any axis: 0.
    const double length = std::hypot(s, c);
    const bool noAxis = length <= 1e-12 * magnitude;
    const double cosAxis2 = noAxis ? 1.0 : c / length, sinAxis2 = noAxis ? 0.0 : s / length;
    const double axis = noAxis ? 0.0 : directionDeg(0.5 * std::atan2(s, c) / degree);
    out[0] = noAxis ? notANumber : axis;

    double cos2 = 0, weight3 = 0, cos2w3 = 0;
    for (size_t k = 0; k < v.size(); ++k) {
        const double cosBeta2 = angles.cos2[k] * cosAxis2 + angles.sin2[k] * sinAxis2;
        const double c2 = (1.0 + cosBeta2) / 2.0;
        const double w3 = v[k] * std::sqrt(std::max(0.0, (1.0 - cosBeta2) / 2.0));
        cos2 += v[k] * c2;
        weight3 += w3;
        cos2w3 += w3 * c2;
    }
    if (total != 0.0)
        out[1] = 2.0 * cos2 / total - 1.0;
    if (weight3 != 0.0)
        out[2] = (3.0 * cos2w3 / weight3 - 1.0) / 2.0;

    const std::vector<double>& phiDeg = angles.phiDeg;
    const double step = v.size() > 1 ? phiDeg[1] - phiDeg[0] : 180.0;
    const double peak = interpolated(v, phiDeg[0], step, axis);
    const double lowest = *std::min_element(v.begin(), v.end());
    if (!noAxis && peak > lowest) {
        const double level = lowest + (peak - lowest) / 2.0;
        out[3] = halfWidthSide(v, phiDeg[0], step, axis, level, +1) + halfWidthSide(v, phiDeg[0], step, axis, level, -1);
    }
}

}  // namespace

std::vector<azimuthal_bin> azimuthalProfile(const detector_frame& frame, double x0, double y0, double background,
                                            double rmin, double rmax)
{
    const double width = 360.0 / azimuthalBinCount;
    std::vector<azimuthal_bin> bins(static_cast<size_t>(azimuthalBinCount));
    for (int32_t k = 0; k < azimuthalBinCount; ++k)
        bins[size_t(k)].phiDeg = (k + 0.5) * width;
    std::vector<double> sum(bins.size(), 0.0), weights(bins.size(), 0.0), variance(bins.size(), 0.0);

    const double h = frame.pixelSize;
    const bool usable = std::isfinite(x0) && std::isfinite(y0) && std::isfinite(background) && std::isfinite(rmin) &&
                        std::isfinite(rmax) && rmin < rmax && h > 0 && frame.size > 0 &&
                        frame.counts.size() >= size_t(frame.size) * size_t(frame.size) &&
                        frame.errors.size() >= size_t(frame.size) * size_t(frame.size);
    if (usable) {
        // Only the rows and columns the band can reach, clipped to the frame.
        const double reach = rmax + h;
        auto clip = [&](double value) { return std::max(0.0, std::min(double(frame.size - 1), value)); };
        const int32_t c0 = int32_t(std::floor(clip((x0 - reach) / h)));
        const int32_t c1 = int32_t(std::ceil(clip((x0 + reach) / h)));
        const int32_t r0 = int32_t(std::floor(clip((y0 - reach) / h)));
        const int32_t r1 = int32_t(std::ceil(clip((y0 + reach) / h)));
        const double binsPerRadian = 1.0 / (width * degree);
        const double nearest = std::max(0.0, rmin - h), farthest = rmax + h;
        for (int32_t row = r0; row <= r1; ++row) {
            const double dy = row * h - y0;
            for (int32_t column = c0; column <= c1; ++column) {
                const double dx = column * h - x0;
                const double d2 = dx * dx + dy * dy;
                if (d2 < nearest * nearest || d2 > farthest * farthest)
                    continue;
                const size_t k = size_t(row) * size_t(frame.size) + size_t(column);
                const double count = frame.counts[k], error = frame.errors[k];
                if (!(error > 0.0 && error < maskedError && std::isfinite(count)))
                    continue;
                const double d = std::sqrt(d2);
                // A pixel is spread over the band and the bins by the share of its extent
                // that falls in them, seen from the centre as a polar box as wide as the
                // pixel's shadow. Given whole to the bin of its middle, the steep fall of
                // the intensity with the distance would make each bin's mean depend on how
                // near the band's inner edge its few inner pixels happen to lie.
                const double half = d > 0 ? 0.5 * h * (std::fabs(dx) + std::fabs(dy)) / d : 0.5 * h;
                const double inBand = std::min(d + half, rmax) - std::max(d - half, rmin);
                if (!(inBand > 0.0))
                    continue;
                const double radial = inBand / (2.0 * half);
                // In units of bins from phi = 0; the pixel's half angle asin(half / d) by its
                // series where that is small (its error then below 1e-6 rad).
                const double phi = d > 0 ? std::atan2(dy, dx) * binsPerRadian : 0.0;
                const double x = d > half ? half / d : 1.0;
                const double x2 = x * x;
                const double spread =
                    (d > half ? (x < 0.2 ? x * (1.0 + x2 * (1.0 / 6.0 + x2 * (3.0 / 40.0))) : std::asin(x))
                              : 3.14159265358979323846) *
                    binsPerRadian;
                const double from = phi - spread, to = phi + spread;
                const double sum0 = radial * (count - background), variance0 = radial * radial * error * error;
                for (int32_t b = int32_t(std::floor(from)); b < to; ++b) {
                    const double share = (std::min(double(b + 1), to) - std::max(double(b), from)) / (to - from);
                    if (!(share > 0.0))
                        continue;
                    const size_t bin = size_t(((b % azimuthalBinCount) + azimuthalBinCount) % azimuthalBinCount);
                    sum[bin] += share * sum0;
                    weights[bin] += share * radial;
                    variance[bin] += share * share * variance0;
                    ++bins[bin].pixels;
                }
            }
        }
    }
    for (size_t k = 0; k < bins.size(); ++k) {
        const double w = weights[k];
        bins[k].mean = w > 0 ? sum[k] / w : notANumber;
        bins[k].error = w > 0 ? std::sqrt(variance[k]) / w : notANumber;
        bins[k].area = w;
        if (!(w > 0))
            bins[k].pixels = 0;
    }
    return bins;
}

orientation_numbers orientationFromProfile(const std::vector<azimuthal_bin>& profile)
{
    orientation_numbers numbers;
    measured* fields[4] = {&numbers.axisDeg, &numbers.hermans2d, &numbers.hermans3d, &numbers.fwhmDeg};
    for (measured* field : fields)
        *field = {notANumber, notANumber};
    if (profile.size() < 2 || profile.size() % 2 != 0)
        return numbers;

    const folded_profile f = fold(profile);
    const bin_angles angles(f.phiDeg);
    double values[4];
    valuesOf(filled(f.value, f.measuredBin), angles, values);

    // Linear propagation, one measured bin at a time by central differences: the filled
    // bins and the peak's half height move with the bins they come from.
    double variance[4] = {0, 0, 0, 0};
    std::vector<double> shifted(f.value);
    for (size_t k = 0; k < f.value.size(); ++k) {
        if (!f.measuredBin[k] || !(f.sigma[k] > 0.0) || !std::isfinite(f.sigma[k]))
            continue;
        const double step = 1e-4 * f.sigma[k];
        double up[4], down[4];
        shifted[k] = f.value[k] + step;
        valuesOf(filled(shifted, f.measuredBin), angles, up);
        shifted[k] = f.value[k] - step;
        valuesOf(filled(shifted, f.measuredBin), angles, down);
        shifted[k] = f.value[k];
        for (int i = 0; i < 4; ++i) {
            double difference = up[i] - down[i];
            if (i == 0)
                difference = directionDeg(difference);
            const double derivative = difference / (2.0 * step);
            variance[i] += derivative * f.sigma[k] * derivative * f.sigma[k];
        }
    }
    for (int i = 0; i < 4; ++i)
        *fields[i] = {values[i], std::isfinite(values[i]) ? std::sqrt(variance[i]) : notANumber};
    return numbers;
}
