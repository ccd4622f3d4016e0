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
    // fmod returns what is already within a half turn as it is; the call is the cost.
    double a = std::fabs(deg) < 180.0 ? deg : std::fmod(deg, 180.0);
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
// either side, around the half circle; values of measured bins stay. Which bins those are
// is found once per profile: the values change, the measured bins do not.
struct fill_plan {
    struct gap {
        int bin, before, after;   // the bin and its distances to the measured bins around it
    };
    std::vector<gap> gaps;
    bool nothingMeasured = false;

    explicit fill_plan(const std::vector<bool>& measuredBin)
    {
        const int n = int(measuredBin.size());
        for (int k = 0; k < n; ++k) {
            if (measuredBin[size_t(k)])
                continue;
            int before = 1, after = 1;
            while (before < n && !measuredBin[size_t(((k - before) % n + n) % n)])
                ++before;
            while (after < n && !measuredBin[size_t((k + after) % n)])
                ++after;
            if (before >= n) {
                nothingMeasured = true;
                return;
            }
            gaps.push_back({k, before, after});
        }
    }

    // The filled profile of value into out.
    void fill(const std::vector<double>& value, std::vector<double>& out) const
    {
        const int n = int(value.size());
        if (nothingMeasured) {
            out.assign(size_t(n), notANumber);
            return;
        }
        out = value;
        for (const gap& g : gaps) {
            const double vb = value[size_t(((g.bin - g.before) % n + n) % n)];
            const double va = value[size_t((g.bin + g.after) % n)];
            out[size_t(g.bin)] = (vb * g.after + va * g.before) / (g.before + g.after);
        }
    }
};

// The profile between bin middles, straight lines around the half circle.
double interpolated(const std::vector<double>& v, double firstDeg, double stepDeg, double deg)
{
    const int n = int(v.size());
    double t = (deg - firstDeg) / stepDeg;
    if (!(std::fabs(t) < n))
        t = std::fmod(t, double(n));
    if (t < 0)
        t += n;
    // t >= 0 here: truncation is floor.
    const int i = std::min(int(t), n - 1);
    const double w = t - i;
    return v[size_t(i)] * (1.0 - w) + v[size_t(i + 1 < n ? i + 1 : 0)] * w;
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
    double lowest = v[0];   // the first of the lowest, as min_element, without its branches
    for (const double value : v)
        lowest = value < lowest ? value : lowest;
    if (!noAxis && peak > lowest) {
        const double level = lowest + (peak - lowest) / 2.0;
        out[3] = halfWidthSide(v, phiDeg[0], step, axis, level, +1) + halfWidthSide(v, phiDeg[0], step, axis, level, -1);
    }
}

// One bin's sums over its pixels' shares.
struct bin_sums {
    double sum = 0, weight = 0, variance = 0;
    int32_t pixels = 0;
};

// A pixel of a row near the band, between the passes over the row.
struct band_pixel {
    double dx, d, half, radial, sum0, variance0;
    double low, high;   // its extent in bins from phi = 0
    int32_t firstBin;   // floor(low)
    int32_t kind;       // 1 to be placed by its direction, 2 inside bin firstBin
};

// A bin from phi = 0, any number of turns, into [0, azimuthalBinCount).
int32_t wrappedBin(int32_t b)
{
    b %= azimuthalBinCount;
    return b < 0 ? b + azimuthalBinCount : b;
}

// floor() of a number well within int32_t, without a library call.
int32_t floorOf(double value)
{
    const int32_t t = int32_t(value);
    return t - int32_t(double(t) > value);
}

// The share of bin b in a pixel's extent from low to high, in bins.
double shareOf(int32_t b, double low, double high)
{
    return (std::min(double(b + 1), high) - std::max(double(b), low)) / (high - low);
}

// The bins' edges as unit vectors: edge j at (j - edgeOffset) bin widths from +x, so that
// the bin from edge j to edge j + 1 is bin j - edgeOffset, from -180 degrees to +185.
constexpr int32_t edgeOffset = azimuthalBinCount / 2;
struct edge_directions {
    double cosine[azimuthalBinCount + 2], sine[azimuthalBinCount + 2];
};

const edge_directions& edgeDirections()
{
    static const edge_directions edges = [] {
        edge_directions e{};
        for (int32_t j = 0; j < azimuthalBinCount + 2; ++j) {
            const double angle = (j - edgeOffset) * (2.0 * pi / azimuthalBinCount);
            e.cosine[j] = std::cos(angle);
            e.sine[j] = std::sin(angle);
        }
        return e;
    }();
    return edges;
}

// The slopes of the edges inside the first octant.
static_assert(azimuthalBinCount % 8 == 0, "whole bins per octant");
constexpr int32_t binsPerOctant = azimuthalBinCount / 8;
struct octant_slopes {
    double tangent[binsPerOctant - 1];
};

const octant_slopes& octantSlopes()
{
    static const octant_slopes slopes = [] {
        octant_slopes s{};
        for (int32_t k = 1; k < binsPerOctant; ++k)
            s.tangent[k - 1] = std::tan(k * (2.0 * pi / azimuthalBinCount));
        return s;
    }();
    return slopes;
}

// The edge below the direction (dx, dy), by its octant and its slope in the octant, without
// branches. Within rounding of an edge it may be the neighbour's; the caller tests both
// edges of the bin it names.
int32_t edgeBelow(double dx, double dy, const octant_slopes& slopes)
{
    const double ax = std::fabs(dx), ay = std::fabs(dy);
    const double lo = std::min(ax, ay), hi = std::max(ax, ay);
    int32_t k = 0;
    for (int32_t i = 0; i < binsPerOctant - 1; ++i)
        k += int32_t(lo > hi * slopes.tangent[i]);
    // The bin from +x in the upper half plane, octant by octant counterclockwise from +x
    // (|dy| > |dx| adds 1, dx < 0 adds 2).
    static const int32_t base[4] = {0, 2 * binsPerOctant - 1, 4 * binsPerOctant - 1, 2 * binsPerOctant};
    static const int32_t sign[4] = {1, -1, -1, 1};
    const int32_t octant = int32_t(ay > ax) + 2 * int32_t(dx < 0.0);
    const int32_t upper = base[octant] + sign[octant] * k;
    // Below the x axis the bins mirror: bin -1 - upper, which is ~upper.
    return edgeOffset + (upper ^ -int32_t(dy < 0.0));
}

// Pixels seen from the centre under a half angle below asin of this are tested for lying
// inside one bin: from here on more than half of them do (a pixel straddles an edge with
// odds of its extent over the bin's width), which pays for the test.
constexpr double singleBinTestBelow = 0.02;

}  // namespace

std::vector<azimuthal_bin> azimuthalProfile(const detector_frame& frame, double x0, double y0, double background,
                                            double rmin, double rmax)
{
    const double width = 360.0 / azimuthalBinCount;
    std::vector<azimuthal_bin> bins(static_cast<size_t>(azimuthalBinCount));
    for (int32_t k = 0; k < azimuthalBinCount; ++k)
        bins[size_t(k)].phiDeg = (k + 0.5) * width;
    bin_sums sums[azimuthalBinCount];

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
        const double nearest2 = nearest * nearest, farthest2 = farthest * farthest;
        const edge_directions& edges = edgeDirections();
        const octant_slopes& slopes = octantSlopes();
        // A row at a time, in passes: the pixels in the band with their numbers, the
        // directions of those not known to lie inside one bin (atan2), then the bins' sums
        // in the pixels' order, so that every sum keeps its bits. A branch on the pixel that
        // the processor cannot foresee costs more than the arithmetic when it waits on a
        // square root and two divisions; in passes the branches wait on loads only.
        std::vector<band_pixel> pixels(size_t(c1 - c0 + 1));
        std::vector<int32_t> straddling(pixels.size());
        for (int32_t row = r0; row <= r1; ++row) {
            const double dy = row * h - y0;
            const double dy2 = dy * dy;
            if (dy2 > farthest2)
                continue;
            // The row's chord of the outer circle, a column wider each side than it needs.
            const double chord = std::sqrt(farthest2 - dy2);
            const int32_t first = std::max(c0, int32_t(std::floor(clip((x0 - chord) / h))) - 1);
            const int32_t last = std::min(c1, int32_t(std::ceil(clip((x0 + chord) / h))) + 1);
            const double* rowCounts = frame.counts.data() + size_t(row) * size_t(frame.size);
            const double* rowErrors = frame.errors.data() + size_t(row) * size_t(frame.size);
            int32_t n = 0;
            bool tested = false;
            for (int32_t column = first; column <= last; ++column) {
                band_pixel& p = pixels[size_t(n)];
                const double dx = column * h - x0;
                const double d2 = dx * dx + dy2;
                const double count = rowCounts[column], error = rowErrors[column];
                const double d = std::sqrt(d2);
                // A pixel is spread over the band and the bins by the share of its extent
                // that falls in them, seen from the centre as a polar box as wide as the
                // pixel's shadow. Given whole to the bin of its middle, the steep fall of
                // the intensity with the distance would make each bin's mean depend on how
                // near the band's inner edge its few inner pixels happen to lie.
                const double shadow = 0.5 * h * (std::fabs(dx) + std::fabs(dy)) / d;
                const double half = d > 0 ? shadow : 0.5 * h;
                // min(outer, rmax) - max(inner, rmin), written so that it compiles without branches.
                const double outer = d + half, inner = d - half;
                const double inBand = (rmax < outer ? rmax : outer) - (inner < rmin ? rmin : inner);
                p.dx = dx;
                p.d = d;
                p.half = half;
                p.radial = inBand / (2.0 * half);
                p.sum0 = p.radial * (count - background);
                p.variance0 = p.radial * p.radial * error * error;
                // A pixel whose extent lies inside one bin with room to spare has a share of
                // 1 in it whatever its exact direction: no atan2. Room: the sine of its
                // angle to either edge (d sin is the cross product) beyond half / d, which is
                // at least the sine of the half extent below (its series falls short of
                // asin), by more than any rounding of atan2 and of the edges.
                p.kind = 1;
                if (half < singleBinTestBelow * d) {
                    tested = true;
                    const int32_t e = edgeBelow(dx, dy, slopes);
                    const double margin = half + 1e-9 * d;
                    const int32_t inside = int32_t((edges.cosine[e] * dy - edges.sine[e] * dx > margin) &
                                                   (edges.sine[e + 1] * dx - edges.cosine[e + 1] * dy > margin));
                    // As an extent inside the bin: the sums give it a share of 0.5 / 0.5.
                    p.firstBin = e - edgeOffset;
                    p.low = p.firstBin + 0.25;
                    p.high = p.firstBin + 0.75;
                    p.kind = 1 + inside;
                }
                n += int32_t(!(d2 < nearest2) & !(d2 > farthest2) & (error > 0.0) & (error < maskedError) &
                             (std::fabs(count) <= std::numeric_limits<double>::max()) & (inBand > 0.0));
            }
            auto place = [&](band_pixel& p) {
                const double d = p.d, half = p.half;
                // In units of bins from phi = 0; the pixel's half angle asin(half / d) by its
                // series where that is small (its error then below 1e-6 rad).
                const double phi = d > 0 ? std::atan2(dy, p.dx) * binsPerRadian : 0.0;
                const double x = d > half ? half / d : 1.0;
                const double x2 = x * x;
                const double spread =
                    (d > half ? (x < 0.2 ? x * (1.0 + x2 * (1.0 / 6.0 + x2 * (3.0 / 40.0))) : std::asin(x))
                              : 3.14159265358979323846) *
                    binsPerRadian;
                p.low = phi - spread;
                p.high = phi + spread;
                p.firstBin = floorOf(p.low);
            };
            if (tested) {
                int32_t m = 0;
                for (int32_t i = 0; i < n; ++i) {
                    straddling[size_t(m)] = i;
                    m += int32_t(pixels[size_t(i)].kind == 1);
                }
                for (int32_t j = 0; j < m; ++j)
                    place(pixels[size_t(straddling[size_t(j)])]);
            } else {
                for (int32_t i = 0; i < n; ++i)
                    place(pixels[size_t(i)]);
            }
            for (int32_t i = 0; i < n; ++i) {
                const band_pixel& p = pixels[size_t(i)];
                for (int32_t b = p.firstBin; b < p.high; ++b) {
                    const double share = shareOf(b, p.low, p.high);
                    if (!(share > 0.0))
                        continue;
                    bin_sums& s = sums[wrappedBin(b)];
                    s.sum += share * p.sum0;
                    s.weight += share * p.radial;
                    s.variance += share * share * p.variance0;
                    ++s.pixels;
                }
            }
        }
    }
    for (size_t k = 0; k < bins.size(); ++k) {
        const double w = sums[k].weight;
        bins[k].mean = w > 0 ? sums[k].sum / w : notANumber;
        bins[k].error = w > 0 ? std::sqrt(sums[k].variance) / w : notANumber;
        bins[k].area = w;
        bins[k].pixels = w > 0 ? sums[k].pixels : 0;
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
    const fill_plan plan(f.measuredBin);
    std::vector<double> filledValues;
    double values[4];
    plan.fill(f.value, filledValues);
    valuesOf(filledValues, angles, values);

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
        plan.fill(shifted, filledValues);
        valuesOf(filledValues, angles, up);
        shifted[k] = f.value[k] - step;
        plan.fill(shifted, filledValues);
        valuesOf(filledValues, angles, down);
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
