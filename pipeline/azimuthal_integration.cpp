#include "pipeline/azimuthal_integration.h"

#include <algorithm>
#include <cmath>

#include "geometry/lab_frame.h"
#include "support/messages.h"

namespace {

// pyFAI's upper end of a range taken from the pixels: the greatest q times 1 + the single
// precision epsilon, so that the pixel of the greatest q falls inside.
const double rangeWidening = 1.0 + 1.1920928955078125e-07;

std::string number(double value) { return formatNumber(value, 10); }

bool usable(const detector_frame& frame, size_t k)
{
    const double count = frame.counts[k], error = frame.errors[k];
    return std::isfinite(count) && error >= 0.0 && error < maskedError;
}

// The bin of q among edges (edges.size() - 1 bins), as numpy's histogram has it: the bins
// are [e_i, e_i+1), the last one closed; -1 outside [e_0, e_n].
int64_t binOf(double q, const std::vector<double>& edges, double perBin)
{
    const int64_t n = static_cast<int64_t>(edges.size()) - 1;
    if (!(q >= edges.front() && q <= edges.back()))
        return -1;
    int64_t i = static_cast<int64_t>((q - edges.front()) * perBin);
    if (i >= n)
        i = n - 1;
    if (q < edges[static_cast<size_t>(i)])
        --i;
    else if (i != n - 1 && q >= edges[static_cast<size_t>(i) + 1])
        ++i;
    return i;
}

}  // namespace

std::string integrationSettingsProblem(const integration_settings& s)
{
    if (s.bins < 1 || s.bins > integration_settings::maxBins)
        return "bins: needs a whole number from 1 to " + std::to_string(integration_settings::maxBins);
    const bool someRange = !std::isnan(s.qMin) || !std::isnan(s.qMax);
    if (someRange && !(s.hasRange() && s.qMin >= 0.0 && s.qMin < s.qMax))
        return "q range: needs 0 <= QMIN < QMAX, finite, in 1/\u00C5";
    if (!std::isnan(s.polarisation) && !(s.polarisation >= -1.0 && s.polarisation <= 1.0))
        return "polarisation: needs a factor from -1 to 1";
    return std::string();
}

azimuthal_average integrateAzimuthally(const detector_frame& frame, const detector_geometry& geometry,
                                       const integration_settings& settings)
{
    const std::string problem = integrationSettingsProblem(settings);
    if (!problem.empty())
        failWith("integrateAzimuthally : unusable settings, " + problem);
    azimuthal_average out;
    lab_frame lab;
    if (!frame.loaded || frame.size <= 0) {
        out.problem = "frame not loaded";
        return out;
    }
    if (!geometry.hasScale()) {
        out.problem = "no geometry (pixel size, distance, wavelength)";
        return out;
    }
    if (!geometry.hasBeamCentre()) {
        out.problem = "no beam centre";
        return out;
    }
    if (!labFrameOf(geometry, lab)) {
        out.problem = "the rotations turn the detector to or past the beam";
        return out;
    }
    // The image's pixels: the square's padding is none of them.
    const size_t side = static_cast<size_t>(frame.size);
    const size_t width = frame.imageWidth > 0 ? std::min(static_cast<size_t>(frame.imageWidth), side) : side;
    const size_t height = frame.imageHeight > 0 ? std::min(static_cast<size_t>(frame.imageHeight), side) : side;
    const size_t readable = readablePixelCount(frame);
    const auto visit = [&](auto each) {
        for (size_t row = 0; row < height; ++row)
            for (size_t column = 0; column < width; ++column) {
                const size_t k = row * side + column;
                if (k >= readable)
                    return;
                double t[3];
                labVector(lab, static_cast<double>(column) - geometry.beamCentreX,
                          static_cast<double>(row) - geometry.beamCentreY, t);
                each(k, t);
            }
    };

    double qMin = settings.qMin, qMax = settings.qMax;
    if (!settings.hasRange()) {
        qMin = HUGE_VAL;
        qMax = -HUGE_VAL;
        visit([&](size_t, const double* t) {
            const double q = qOfLabVector(lab, t);
            qMin = std::min(qMin, q);
            qMax = std::max(qMax, q);
        });
        if (!(qMin <= qMax)) {
            out.problem = "no pixels";
            return out;
        }
        qMax *= rangeWidening;
        // numpy widens a range of one value by half a unit each way.
        if (qMin == qMax) {
            qMin -= 0.5;
            qMax += 0.5;
        }
    }
    const size_t n = static_cast<size_t>(settings.bins);
    // Edges as numpy's linspace makes them: e_i = qMin + i step, the last one qMax.
    std::vector<double> edges(n + 1);
    const double step = (qMax - qMin) / static_cast<double>(n);
    for (size_t i = 0; i < n; ++i)
        edges[i] = static_cast<double>(i) * step + qMin;
    edges[n] = qMax;
    const double perBin = static_cast<double>(n) / (qMax - qMin);

    std::vector<double> signal(n, 0.0), variance(n, 0.0), normalisation(n, 0.0);
    std::vector<int64_t> pixels(n, 0);
    const bool polarised = !std::isnan(settings.polarisation);
    visit([&](size_t k, const double* t) {
        if (!usable(frame, k)) {
            ++out.maskedPixels;
            return;
        }
        const int64_t bin = binOf(qOfLabVector(lab, t), edges, perBin);
        if (bin < 0)
            return;
        double norm = 1.0;
        const double across = t[0] * t[0] + t[1] * t[1];
        const double length2 = across + t[2] * t[2];
        if (settings.solidAngle) {
            const double cosine = lab.normalDistance / std::sqrt(length2);
            norm *= cosine * cosine * cosine;
        }
        if (polarised) {
            const double cos2 = t[2] * t[2] / length2;
            // cos 2 chi, chi = atan2(t1, t2); 1 on the beam, where sin^2 2theta is 0.
            const double cos2chi = across > 0.0 ? (t[1] * t[1] - t[0] * t[0]) / across : 1.0;
            norm *= 0.5 * (1.0 + cos2 - settings.polarisation * cos2chi * (1.0 - cos2));
        }
        if (!(norm > 0.0) || !std::isfinite(norm))
            return;
        const size_t b = static_cast<size_t>(bin);
        signal[b] += frame.counts[k];
        variance[b] += frame.errors[k] * frame.errors[k];
        normalisation[b] += norm;
        ++pixels[b];
    });

    out.qMin = qMin;
    out.qMax = qMax;
    out.bins.resize(n);
    for (size_t i = 0; i < n; ++i) {
        integration_bin& b = out.bins[i];
        b.q = (edges[i] + edges[i + 1]) / 2.0;
        b.pixels = pixels[i];
        b.intensity = pixels[i] > 0 ? signal[i] / normalisation[i] : std::nan("");
        b.error = pixels[i] > 0 ? std::sqrt(variance[i]) / normalisation[i] : std::nan("");
    }
    return out;
}

bool integrationGeometry(const detector_frame& frame, const processing_settings& settings,
                         const processing_result& result, integration_geometry& out, std::string& problem)
{
    if (!result.scale.hasScale()) {
        problem = "no geometry (pixel size, distance, wavelength)";
        return false;
    }
    out.geometry = result.scale;
    out.scaleSource = result.scaleSource;
    const double unit = frame.pixelSize > 0.0 ? frame.pixelSize : 1.0;
    // A centre given is where the user (or the PONI file's direct beam) puts it, on the
    // frame or off it; the processing falls back to another for its rings only.
    if (settings.beamCentre == beam_centre_rule::given && std::isfinite(settings.beamCentreX) &&
        std::isfinite(settings.beamCentreY)) {
        out.geometry.beamCentreX = settings.beamCentreX / unit;
        out.geometry.beamCentreY = settings.beamCentreY / unit;
        out.centreSource = settings.beamCentreGivenBy;
        return true;
    }
    if (std::isfinite(result.beamCentreX) && std::isfinite(result.beamCentreY)) {
        out.geometry.beamCentreX = result.beamCentreX / unit;
        out.geometry.beamCentreY = result.beamCentreY / unit;
        out.centreSource = result.beamCentreSource;
        return true;
    }
    problem = "no beam centre";
    return false;
}

std::string integrationFileText(const std::string& file, const detector_frame& frame,
                                const integration_geometry& g, const integration_settings& settings,
                                const azimuthal_average& average)
{
    const detector_geometry& s = g.geometry;
    // ASCII only: every reader takes it, whatever encoding it assumes.
    std::string text = "# RUMO azimuthal average\n";
    text += "# file: " + file + "\n";
    text += "# sample: " + frame.sampleName + "\n";
    text += "# geometry (" + g.scaleSource + "): pixel size " + number(s.pixelSize) + " m, distance " +
            number(s.distance) + " m, wavelength " + number(s.wavelength) + " A, rot1 " + number(s.rot1) +
            " rot2 " + number(s.rot2) + " rot3 " + number(s.rot3) + " rad\n";
    text += "# beam centre (" + g.centreSource + "): x " + number(s.beamCentreX) + ", y " + number(s.beamCentreY) +
            " (pixels: x the column, y the row, from the first pixel's centre)\n";
    text += "# bins: " + std::to_string(average.bins.size()) + " uniform in q from " + number(average.qMin) +
            " to " + number(average.qMax) + " 1/A, each pixel whole in the bin of its centre's q; bins without " +
            "pixels left out\n";
    std::string corrections;
    if (settings.solidAngle)
        corrections = "solid angle";
    if (!std::isnan(settings.polarisation))
        corrections += (corrections.empty() ? "" : ", ") + std::string("polarisation factor ") +
                       number(settings.polarisation);
    text += "# corrections: " + (corrections.empty() ? std::string("none") : corrections) + "\n";
    text += "# masked pixels left out: " + std::to_string(average.maskedPixels) + "\n";
    text += "# Q (1/A)  I (counts per pixel)  dI (counts per pixel)\n";
    for (const integration_bin& b : average.bins)
        if (b.pixels > 0)
            text += number(b.q) + " " + number(b.intensity) + " " + number(b.error) + "\n";
    return text;
}
