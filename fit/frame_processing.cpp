#include "fit/frame_processing.h"

#include <nlopt.hpp>

#include <algorithm>
#include <limits>
#include <tuple>
#include <cmath>
#include <memory>

#include "support/messages.h"
#include "fit/fit_driver.h"
#include "fit/fit_verdict.h"
#include "fit/minimum_search.h"
#include "fit/model_catalogue.h"
#include "fit/porod_law.h"
#include "fit/start_grid.h"
#include "fit/table_starts.h"
#include "numerics/vector_math.h"
#include "numerics/vector_registers.h"
#include "geometry/beam_centre.h"
#include "geometry/ellipse_estimate.h"
#include "geometry/q_scale.h"
#include "geometry/statistics.h"
#include "numerics/matrix_inverse.h"

namespace {

const char* const noCorrectData = "No correct data";

std::string joinNames(const std::vector<std::string>& names, const std::string& separator)
{
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += separator;
        text += names[i];
    }
    return text;
}

processing_result unprocessed(const std::string& status)
{
    processing_result result;
    result.status = status;
    result.resultText = noCorrectData;
    return result;
}

// ln of the count (NaN where it is not positive) and the relative error; a masked
// pixel gets a NaN relative error so that the regression leaves it out.
void logCountsAndRelativeErrors(const detector_frame& frame, std::vector<double>& logCounts,
                                std::vector<double>& relativeErrors)
{
    const size_t n = frame.counts.size();
    const double nan = std::nan("");
    logCounts.assign(n, nan);
    relativeErrors.assign(n, nan);
    for (size_t i = 0; i < n; ++i) {
        const double c = frame.counts[i];
        const double e = frame.errors[i];
        if (c > 0) {
            logCounts[i] = std::log(c);
            relativeErrors[i] = e < maskedError ? e / c : nan;
        }
    }
}

std::vector<double> logs(const std::vector<double>& values);

// The start line: ln count against ln elliptic radius, regressed over the pixels whose
// ln radius lies strictly between lo and hi. Only the pixels of that band are handed to
// the regression, in their order and with the values the whole frame's arrays hold, so
// the result is the same without a logarithm for every pixel of a large frame.
std::vector<double> startRegression(const detector_frame& frame, const std::vector<double>& ellipse, double lo,
                                    double hi)
{
    const size_t n = frame.counts.size();
    if (frame.dataSize < 0 || static_cast<size_t>(frame.dataSize) != n || frame.errors.size() != n) {
        // Arrays of another length than the frame's: the regression refuses them.
        const std::vector<double> radii = ellipticRadii(frame.dataSize, frame.size, frame.pixelSize, ellipse);
        std::vector<double> logCounts, relativeErrors;
        logCountsAndRelativeErrors(frame, logCounts, relativeErrors);
        return linearRegression(logs(radii), logCounts, relativeErrors, lo, hi);
    }
    const elliptic_radius radius(frame.size, frame.pixelSize, ellipse);
    // Radii surely outside the band, whatever the rounding of the logarithm.
    const double below = std::exp(lo) * (1.0 - 1e-9), above = std::exp(hi) * (1.0 + 1e-9);
    std::vector<double> x, y, relative;
    // Row by row in index order; rows whose every radius lies beyond the band are skipped.
    const size_t side = frame.size > 0 ? static_cast<size_t>(frame.size) : 0;
    for (size_t row = 0, start = 0; start < n && side > 0; ++row, start += side) {
        if (radius.rowBound(static_cast<int32_t>(row)) > above)
            continue;
        const size_t columns = std::min(side, n - start);
        for (size_t column = 0; column < columns; ++column) {
            const double c = frame.counts[start + column];
            const double e = frame.errors[start + column];
            // The pixels that a NaN relative error leaves out of the regression.
            if (!(c > 0) || !(e < maskedError))
                continue;
            const double r = radius.at(static_cast<int32_t>(column), static_cast<int32_t>(row));
            if (!(r > below && r < above))
                continue;
            x.push_back(std::log(r));
            y.push_back(std::log(c));
            relative.push_back(e / c);
        }
    }
    return linearRegression(x, y, relative, lo, hi);
}

std::vector<double> logs(const std::vector<double>& values)
{
    std::vector<double> result(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        result[i] = std::log(values[i]);
    return result;
}

// The profile's points are only drawn, so their logarithms are taken over the whole array.
std::vector<double> logCountsAboveBackground(const detector_frame& frame, double background)
{
    std::vector<double> result(frame.counts.size());
    for (size_t i = 0; i < result.size(); ++i)
        result[i] = frame.counts[i] - background;
    logArray(result.data(), result.data(), result.size());
    return result;
}

// sqrt(|chi2 - 1| / H(k, k)): the uncertainty that raises the mean chi-square by its
// distance from the reference value 1.
std::vector<double> uncertaintiesFromHessian(const std::vector<double>& hessian, size_t n, double chi2)
{
    std::vector<double> result(n);
    for (size_t k = 0; k < n; ++k)
        result[k] = std::sqrt(std::fabs(chi2 - 1.0) / hessian[k * (n + 1)]);
    return result;
}

std::vector<double> diagonalRoots(const std::vector<double>& matrix, size_t n)
{
    std::vector<double> roots(n);
    for (size_t i = 0; i < n; ++i)
        roots[i] = std::sqrt(matrix[i * (n + 1)]);
    return roots;
}

// The optimiser's box: the model's intervals narrowed by the user's bounds, held values,
// the centre kept within the travel of its start (itself first brought inside [0, bound]).
void fitBounds(const model_template& model, const std::vector<parameter_bound>& user, const std::vector<double>& start,
               double travel, double rmin, double rmax, std::vector<double>& lower, std::vector<double>& upper)
{
    lower = model.minParameters;
    upper = model.maxParameters;
    const size_t n = model.nParameters;
    for (size_t i = 0; i < n; ++i) {
        for (const parameter_bound& b : user)
            if (b.name == model.parameterNames[i]) {
                lower[i] = std::max(lower[i], b.lower);
                upper[i] = std::min(upper[i], b.upper);
            }
        // A user's radius beyond the window is the user's to ask for.
        if (model.withinWindow[i] && std::max(lower[i], rmin) <= std::min(upper[i], rmax)) {
            lower[i] = std::max(lower[i], rmin);
            upper[i] = std::min(upper[i], rmax);
        }
        // Only a centre's bound can lie past this frame's side: its lower end then.
        if (lower[i] > upper[i])
            upper[i] = lower[i];
        if (!std::isnan(model.fixedParameters[i]))
            lower[i] = upper[i] = model.fixedParameters[i];
    }
    for (size_t i = n - 2; i < n; ++i) {
        if (std::isnan(start[i]))
            continue;
        const double centre = std::min(std::max(start[i], lower[i]), upper[i]);
        lower[i] = std::max(lower[i], centre - travel);
        upper[i] = std::min(upper[i], centre + travel);
    }
}

// The centre coordinates of fit that end within margin of an edge of the box [lower, upper]
// laid by the centre's travel (not the frame's or a user's bound) where the chi-square,
// the others held, is lower a tenth of margin beyond that edge: the minimum lies outside the
// box around the start, so another start (a turned frame's) may end elsewhere.
std::vector<std::string> centreBeyondBox(const model_template& model, const detector_frame& frame,
                                         const window_pixels& window, const std::vector<parameter_bound>& user,
                                         const std::vector<double>& fit, double chi2Fit, double rmin, double rmax,
                                         double windowMin, double windowMax, const std::vector<double>& lower,
                                         const std::vector<double>& upper, double margin)
{
    std::vector<std::string> names;
    const size_t n = model.nParameters;
    if (!(margin > 0.0) || fit.size() != n || !std::isfinite(chi2Fit))
        return names;
    std::vector<double> outerLower, outerUpper;
    fitBounds(model, user, fit, std::numeric_limits<double>::infinity(), windowMin, windowMax, outerLower, outerUpper);
    for (size_t i = n - 2; i < n; ++i) {
        if (lower[i] == upper[i] || !std::isfinite(fit[i]))
            continue;
        for (const int side : {-1, 1}) {
            const double edge = side < 0 ? lower[i] : upper[i];
            const double outer = side < 0 ? outerLower[i] : outerUpper[i];
            if (edge == outer || std::fabs(fit[i] - edge) > margin)
                continue;
            std::vector<double> beyond = fit;
            beyond[i] = edge + side * 0.1 * margin;
            if (chiSquareAt(model, frame, &window, beyond, nullptr, rmin, rmax) < chi2Fit)
                names.push_back(model.parameterNames[i]);
        }
    }
    return names;
}

// Each entry brought into its bounds; NaN stays NaN, and the optimiser refuses it.
std::vector<double> clamped(const std::vector<double>& values, const std::vector<double>& lower,
                            const std::vector<double>& upper)
{
    std::vector<double> result = values;
    for (size_t i = 0; i < result.size(); ++i) {
        if (result[i] < lower[i])
            result[i] = lower[i];
        if (result[i] > upper[i])
            result[i] = upper[i];
    }
    return result;
}

// A parameter is on a bound when it lies within a hair of it: the optimiser ends a few
// ulps to 1e-7 away from a bound it presses against. The hair scales with the
// parameter's magnitude at the start, as the optimiser's own steps do.
std::vector<std::string> namesAtBounds(const model_template& model, const std::vector<double>& values,
                                       const std::vector<double>& start, const std::vector<double>& lower,
                                       const std::vector<double>& upper)
{
    constexpr double hair = 1e-6;
    std::vector<std::string> names;
    for (size_t i = 0; i < values.size(); ++i) {
        if (!std::isnan(model.fixedParameters[i]))
            continue;  // held, not pressed against a bound
        // In q amplitudes, radii and lengths may be far below 1: there the hair scales with
        // the size the optimiser gives them (fit_driver's scales), so that an amplitude of
        // 1e-9 is not taken for one on 0.
        double unit = 1.0;
        if (model.qGeometry.known && i + 2 < values.size()) {
            const double pixel = model.qOfOnePixel();
            if (model.amplitudeParameters[i] && std::fabs(start[i]) > 0.0)
                unit = std::fabs(start[i]);
            else if (model.roles[i] == parameter_role::radius)
                unit = pixel;
            else if (model.roles[i] == parameter_role::length)
                unit = 1.0 / pixel;
        }
        auto near = [&](double bound) {
            if (!std::isfinite(bound))
                return false;
            const double scale = std::max({unit, std::fabs(bound), std::fabs(start[i])});
            return std::fabs(values[i] - bound) <= hair * scale;
        };
        if (near(lower[i]) || near(upper[i]))
            names.push_back(model.parameterNames[i]);
    }
    return names;
}

// 1 / sqrt(mean weight) over the gathered pixels: the uncertainty of a typical window pixel,
// leaning towards the faint outer ones that set the background.
double typicalUncertainty(const window_pixels& window)
{
    double sum = 0.0;
    for (const double w : window.weights)
        sum += w;
    return window.weights.empty() ? std::nan("") : 1.0 / std::sqrt(sum / static_cast<double>(window.weights.size()));
}

// The fitted geometry (the model's last four parameters) as an ellipse [theta, D, 1, x0, y0].
std::vector<double> fittedEllipse(const std::vector<double>& fit)
{
    const size_t n = fit.size();
    return {fit[n - 4], fit[n - 3], 1.0, fit[n - 2], fit[n - 1]};
}

// ln of each pixel's elliptic radius under the fitted angle, isotropy and centre: the
// radius of the fitted power law, so that the points and the line share one geometry.
// With a known q geometry, ln of each pixel's elliptic q, the model's own variable.
std::vector<double> logFittedRadii(const detector_frame& frame, const std::vector<double>& fit, const q_geometry& q)
{
    std::vector<double> radii;
    if (q.known) {
        const size_t n = fit.size();
        const double geometry[4] = {fit[n - 4], fit[n - 3], fit[n - 2], fit[n - 1]};
        const size_t points = frame.dataSize > 0 ? static_cast<size_t>(frame.dataSize) : 0;
        radii.resize(points);
        for (size_t k = 0; k < points; ++k) {
            const double x = static_cast<double>(k % size_t(frame.size)) * frame.pixelSize;
            const double y = static_cast<double>(k / size_t(frame.size)) * frame.pixelSize;
            radii[k] = std::sqrt(squaredEllipticRadius(q, geometry, x, y));
        }
    } else {
        radii = ellipticRadii(frame.dataSize, frame.size, frame.pixelSize, fittedEllipse(fit));
    }
    logArray(radii.data(), radii.data(), radii.size());
    return radii;
}

// q at radius r (frame coordinates) from (x0, y0), the least and the most over eight
// directions: a tilted detector's q differs with the direction.
void qAtRadius(const q_geometry& q, double x0, double y0, double r, double& lo, double& hi)
{
    const double round[4] = {0.0, 1.0, x0, y0};
    lo = HUGE_VAL;
    hi = -HUGE_VAL;
    for (int k = 0; k < 8; ++k) {
        const double phi = k * 3.14159265358979323846 / 4.0;
        const double value = std::sqrt(squaredEllipticRadius(q, round, x0 + r * std::cos(phi), y0 + r * std::sin(phi)));
        lo = std::min(lo, value);
        hi = std::max(hi, value);
    }
}

// The elliptic q of the point at radius r (frame coordinates) along the fitted first axis.
double qAlongAxis(const q_geometry& q, const std::vector<double>& fit, double r)
{
    const size_t n = fit.size();
    const double geometry[4] = {fit[n - 4], fit[n - 3], fit[n - 2], fit[n - 1]};
    return std::sqrt(squaredEllipticRadius(q, geometry, fit[n - 2] + r * std::cos(fit[n - 4]),
                                           fit[n - 1] + r * std::sin(fit[n - 4])));
}

// Parameters held on a bound have no spread of their own, and neither has the angle while
// the isotropy is held at 1: the chi-square does not depend on it there.
std::vector<bool> freeParameters(const model_template& model, const std::vector<std::string>& atBounds)
{
    const size_t theta = model.indexOf("theta"), isotropy = model.indexOf("isotropy");
    std::vector<bool> free(model.nParameters, true);
    for (size_t i = 0; i < free.size(); ++i) {
        for (const std::string& name : atBounds)
            if (model.parameterNames[i] == name)
                free[i] = false;
        if (!std::isnan(model.fixedParameters[i]))
            free[i] = false;
    }
    if (!free[isotropy])
        free[theta] = false;
    return free;
}

std::string statusOfFit(const fit_run& run, double chi2Fit)
{
    if (!run.failure.empty())
        return statusFailedPrefix + run.failure;
    // The optimiser may stop without complaint on a NaN objective; such a fit is no success.
    if (!std::isfinite(chi2Fit))
        return std::string(statusFailedPrefix) + "chi-square is not a finite number";
    if (run.result == nlopt::MAXEVAL_REACHED)
        return statusStopped;
    return statusOk;
}

// The pixel windows of the q windows that are set, for this frame's scale (radii in frame
// coordinates); the status of a frame that cannot have them, empty when it can.
std::string windowsFromQ(const detector_geometry& scale, const detector_frame& frame, processing_settings& s)
{
    if (!scale.hasScale())
        return statusNoScale;
    std::string problem;
    const auto convert = [&](double qmin, double qmax, double& rmin, double& rmax, const char* name) {
        if (std::isnan(qmin) || std::isnan(qmax) || !problem.empty())
            return;
        rmin = radiusOfQ(scale, qmin) * frame.pixelSize;
        rmax = radiusOfQ(scale, qmax) * frame.pixelSize;
        const std::string window = std::string(name) + " " + formatG(qmin) + ".." + formatG(qmax) + " 1/\u00C5";
        if (!std::isfinite(rmin) || !std::isfinite(rmax)) {
            // 2 theta of 90 degrees bounds every flat detector; the diagonal, this frame's pixels.
            problem = window + " lies beyond the frame's q range: this geometry sees q below " +
                      formatG(qOfRadius(scale, HUGE_VAL)) + " 1/\u00C5, the frame's pixels at most " +
                      formatG(qOfRadius(scale, std::sqrt(2.0) * frame.size)) + " 1/\u00C5";
        } else if (std::string(name).rfind("regression", 0) == 0 && !(rmin > 0.0)) {
            // Radius 0, which the start line's logarithm cannot take.
            problem = window + ": needs QMIN above 0";
        }
    };
    convert(s.fitMinQ, s.fitMaxQ, s.fitMinRadius, s.fitMaxRadius, "fit window in q");
    convert(s.regressionMinQ, s.regressionMaxQ, s.regressionMinRadius, s.regressionMaxRadius,
            "regression window in q");
    convert(s.azimuthalMinQ, s.azimuthalMaxQ, s.azimuthalMinRadius, s.azimuthalMaxRadius, "azimuthal band in q");
    if (problem.empty() && !settingsProblem(s).empty())
        problem = "in pixels, " + settingsProblem(s);
    return problem.empty() ? problem : statusQWindowPrefix + problem;
}

}  // namespace

bool insideFrame(const detector_frame& frame, double x, double y)
{
    const double last = (frame.size - 1) * frame.pixelSize;
    return x >= 0.0 && y >= 0.0 && x <= last && y <= last;
}

namespace {

fit_statistic statisticFor(const detector_frame& frame, statistic_rule rule)
{
    if (rule == statistic_rule::automatic)
        return frame.poissonCounts ? fit_statistic::poisson : fit_statistic::chiSquare;
    return rule == statistic_rule::poisson ? fit_statistic::poisson : fit_statistic::chiSquare;
}

// A counted pixel below 0 has no Poisson likelihood.
bool hasNegativeCounts(const detector_frame& frame)
{
    const size_t n = readablePixelCount(frame);
    for (size_t i = 0; i < n; ++i)
        if (frame.counts[i] < 0.0 && frame.errors[i] < maskedError)
            return true;
    return false;
}

// The statistic per degree of freedom (window pixels less the parameters fitted) and,
// beside it, the chi-square per degree of freedom of the same fit.
void goodnessOfFit(const model_template& model, const window_pixels& window, fit_statistic statistic,
                   processing_result& r)
{
    r.statistic = statisticKey(statistic);
    size_t fitted = 0;
    for (const bool held : r.fixedParameters)
        fitted += held ? 0 : 1;
    const double dof = static_cast<double>(r.fitPixels) - static_cast<double>(fitted);
    if (!(dof > 0.0) || r.fitFailed())
        return;
    r.goodness = r.chi2Fit * r.fitPixels / dof;
    r.chi2PerDof = r.goodness;
    const size_t n = model.nParameters;
    if (statistic == fit_statistic::poisson && window.covers(r.fit[n - 2], r.fit[n - 1])) {
        r.chi2PerDof = model.pearsonChiSquare(window, r.fit) / dof;
        // At low counts the deviance's noise is not the chi-square's: its own moments at
        // the fitted model, less a share for each parameter fitted.
        double mean, variance;
        model.expectedDeviance(window, r.fit, mean, variance);
        r.expectedStatistic = mean * dof / r.fitPixels;
        r.statisticSpread = std::sqrt(variance);
    } else if (statistic == fit_statistic::poisson) {
        r.chi2PerDof = std::nan("");
    }
}

// Where the ellipse estimate's rings go, by the rule of the settings.
void chooseBeamCentre(const detector_frame& frame, const processing_settings& s, processing_result& r)
{
    const auto take = [&](double x, double y, const std::string& source) {
        r.beamCentreX = x;
        r.beamCentreY = y;
        r.beamCentreSource = source;
    };
    if (s.beamCentre == beam_centre_rule::given) {
        if (insideFrame(frame, s.beamCentreX, s.beamCentreY)) {
            take(s.beamCentreX, s.beamCentreY, s.beamCentreGivenBy);
            return;
        }
        const std::string last = formatG((frame.size - 1) * frame.pixelSize);
        r.beamCentreProblem = "the centre given (" + formatG(s.beamCentreX) + ", " + formatG(s.beamCentreY) +
                              ") lies outside the frame (0.." + last + " x 0.." + last + ")";
    }
    if (s.beamCentre != beam_centre_rule::middle && frame.geometry.hasBeamCentre()) {
        // The file's centre is in pixels; the frame's coordinates scale with its pixel size.
        take(frame.geometry.beamCentreX * frame.pixelSize, frame.geometry.beamCentreY * frame.pixelSize, "file");
        return;
    }
    const bool automatic = s.beamCentre == beam_centre_rule::automatic ||
                           (s.beamCentre == beam_centre_rule::standard && frame.geometry.fromImage);
    if (automatic) {
        beam_centre_search search;
        search.minRadius = s.fitMinRadius / frame.pixelSize;
        search.maxRadius = s.fitMaxRadius / frame.pixelSize;
        const beam_centre_result found = findBeamCentre(frame, search);
        if (found.found) {
            take(found.x, found.y, "automatic");
            return;
        }
        r.beamCentreProblem = found.problem;
    }
    const double c = frame.size * 0.5;
    take(c, c, "middle");
}

// ln(f - bg) of the fitted model along its first axis at radii spread evenly in ln r over
// rmin..rmax (rmin 0: from a hundredth of rmax); points at or below the background are left out.
void fittedCurve(const model_template& model, const std::vector<double>& fit, double background, double rmin,
                 double rmax, std::vector<double>& lnR, std::vector<double>& lnF)
{
    constexpr int points = 64;
    const size_t n = fit.size();
    const double theta = fit[n - 4], x0 = fit[n - 2], y0 = fit[n - 1];
    const double from = std::log(rmin > 0.0 ? rmin : rmax / 100.0), to = std::log(rmax);
    std::vector<double> x, y, radii, values, gradients;
    for (int i = 0; i < points; ++i) {
        const double r = std::exp(from + (to - from) * i / (points - 1));
        radii.push_back(r);
        x.push_back(x0 + r * std::cos(theta));
        y.push_back(y0 + r * std::sin(theta));
    }
    model.mEvaluate(fit, x, y, values, gradients, nullptr, 0.0);
    lnR.clear();
    lnF.clear();
    for (int i = 0; i < points; ++i)
        if (values[i] - background > 0.0) {
            lnR.push_back(std::log(model.qGeometry.known ? qAlongAxis(model.qGeometry, fit, radii[i]) : radii[i]));
            lnF.push_back(std::log(values[i] - background));
        }
}

// I0 on the q scale: I0 r^-p = I0 q1^p q^-p in the small-angle limit, q1 the q of one
// pixel; its uncertainty from the fit's covariance of I0 and p.
void qScaleAmplitude(processing_result& r)
{
    // Fitted in q, I0 is on the q scale already.
    if (r.fittedInQ) {
        if (r.model == porod_law::key && !r.fit.empty() && !r.fitFailed()) {
            r.I0q = r.fit[0];
            r.I0qError = r.fitStdErrors.empty() ? std::nan("") : r.fitStdErrors[0];
        }
        return;
    }
    const double q1 = qOfOnePixel(r.scale);
    if (!std::isfinite(q1) || r.model != porod_law::key || r.fit.size() < 2 || r.fitFailed())
        return;
    const double I0 = r.fit[0], p = r.fit[1];
    const double factor = std::pow(q1, p);
    r.I0q = I0 * factor;
    if (r.fitCovariance.size() < 9)
        return;
    const size_t n = r.fit.size();
    // d(I0q) = q1^p (dI0 + I0 ln q1 dp).
    const double a = factor, b = I0 * factor * std::log(q1);
    const double variance = a * a * r.fitCovariance[0] + b * b * r.fitCovariance[n + 1] +
                            2.0 * a * b * r.fitCovariance[1];
    r.I0qError = variance >= 0.0 ? std::sqrt(variance) : std::nan("");
}

// Mean count - bg in unit bins of the elliptic radius under the fitted geometry, valid
// pixels only, with the standard error from the pixels' uncertainties.
std::vector<radial_bin> radialProfile(const detector_frame& frame, const std::vector<double>& fit, double background,
                                      const detector_geometry& scale, const q_geometry& q)
{
    const std::vector<double> radii = ellipticRadii(frame.dataSize, frame.size, frame.pixelSize, fittedEllipse(fit));
    // A tilted detector's radius has no one q: each bin's is the mean of its pixels' elliptic q.
    const bool meanQ = q.known && scale.tilted();
    const size_t nFit = fit.size();
    const double geometry[4] = {fit[nFit - 4], fit[nFit - 3], fit[nFit - 2], fit[nFit - 1]};
    std::vector<double> qSum;
    std::vector<double> sum, variance;
    std::vector<int32_t> count;
    const size_t n = std::min(radii.size(), std::min(frame.counts.size(), frame.errors.size()));
    for (size_t i = 0; i < n; ++i) {
        const double r = radii[i] / frame.pixelSize;
        // Radii beyond any detector (a fit gone astray) have no bin.
        if (!(frame.errors[i] < maskedError) || !(r >= 0.0 && r < 1e7) || !std::isfinite(frame.counts[i]))
            continue;
        const size_t bin = static_cast<size_t>(std::floor(r + 0.5));
        if (bin >= sum.size()) {
            sum.resize(bin + 1, 0.0);
            variance.resize(bin + 1, 0.0);
            count.resize(bin + 1, 0);
            if (meanQ)
                qSum.resize(bin + 1, 0.0);
        }
        if (meanQ) {
            const double x = static_cast<double>(i % size_t(frame.size)) * frame.pixelSize;
            const double y = static_cast<double>(i / size_t(frame.size)) * frame.pixelSize;
            qSum[bin] += std::sqrt(squaredEllipticRadius(q, geometry, x, y));
        }
        sum[bin] += frame.counts[i] - background;
        variance[bin] += frame.errors[i] * frame.errors[i];
        ++count[bin];
    }
    std::vector<radial_bin> bins;
    for (size_t b = 0; b < sum.size(); ++b) {
        if (count[b] == 0)
            continue;
        const double k = count[b];
        const double radius = static_cast<double>(b);
        const double binQ = meanQ ? qSum[b] / k : qOfRadius(scale, radius);
        bins.push_back({radius, binQ, sum[b] / k, std::sqrt(variance[b]) / k, count[b]});
    }
    return bins;
}

// "within LO..HI", "of at least LO" or "of at most HI", then the unit.
std::string rangeText(double lo, double hi, const std::string& unit = std::string())
{
    const std::string after = unit.empty() ? std::string() : " " + unit;
    if (std::isfinite(lo) && std::isfinite(hi))
        return "within " + formatG(lo) + ".." + formatG(hi) + after;
    if (std::isfinite(lo))
        return "of at least " + formatG(lo) + after;
    if (std::isfinite(hi))
        return "of at most " + formatG(hi) + after;
    return "that is finite";
}

}  // namespace

const char* const statusOk = "ok";
const char* const statusNotLoaded = "not loaded";
const char* const statusNoEllipse = "no ellipse";
const char* const statusStopped = "fit stopped: evaluation limit";
const char* const statusFailedPrefix = "fit failed: ";
const char* const statusNoScale = "no scale for the q windows";
const char* const statusNotPoisson = "not Poisson: negative counts";
const char* const statusQWindowPrefix = "q window not usable: ";

std::string processingNote(const processing_result& r)
{
    // The numeric code has said why it found no ellipse; a result without a status has
    // seen no processing.
    if (r.status.empty() || r.status == statusNotLoaded || r.status == statusNoEllipse)
        return std::string();
    if (!r.processed()) {
        const std::string why = r.status == statusNoScale
                                    ? ": the frame has no pixel size, distance and wavelength, and none was given"
                                    : std::string();
        return "Frame not fitted : " + r.status + why;
    }
    // A centre given that this frame does not hold: the rings went around the next source's.
    if (!r.beamCentreProblem.empty() && r.beamCentreProblem.rfind("the centre given", 0) == 0)
        return "Beam centre not used : " + r.beamCentreProblem + ", the " + r.beamCentreSource + " centre used";
    return std::string();
}

std::string statisticRuleKey(statistic_rule rule)
{
    switch (rule) {
    case statistic_rule::chiSquare:
        return "chi2";
    case statistic_rule::poisson:
        return "poisson";
    default:
        return "auto";
    }
}

bool statisticRuleOf(const std::string& key, statistic_rule& rule)
{
    for (const statistic_rule r : {statistic_rule::automatic, statistic_rule::chiSquare, statistic_rule::poisson})
        if (key == statisticRuleKey(r)) {
            rule = r;
            return true;
        }
    return false;
}

std::string modelNameProblem(const std::string& name)
{
    if (name == automaticModel || makeModel(name, 1.0))
        return std::string();
    return "model: '" + name + "' is not one of " + joinNames(modelKeys(), ", ") + ", " + automaticModel;
}

std::string statisticNameProblem(const std::string& name)
{
    statistic_rule rule;
    if (statisticRuleOf(name, rule))
        return std::string();
    std::vector<std::string> keys;
    for (const statistic_rule r : {statistic_rule::chiSquare, statistic_rule::poisson, statistic_rule::automatic})
        keys.push_back(statisticRuleKey(r));
    return "statistic: '" + name + "' is not one of " + joinNames(keys, ", ");
}

std::string statisticKey(fit_statistic statistic)
{
    return statistic == fit_statistic::poisson ? "poisson" : "chi2";
}

bool processing_settings::usesQWindows() const
{
    return !std::isnan(fitMinQ) || !std::isnan(fitMaxQ) || !std::isnan(regressionMinQ) ||
           !std::isnan(regressionMaxQ) || !std::isnan(azimuthalMinQ) || !std::isnan(azimuthalMaxQ);
}

bool processing_result::fitFailed() const { return status.rfind(statusFailedPrefix, 0) == 0; }

bool processing_result::heldOnBound(size_t i) const
{
    return i < parameterNames.size() &&
           std::find(atBounds.begin(), atBounds.end(), parameterNames[i]) != atBounds.end();
}

bool processing_result::processed() const { return status == statusOk || status == statusStopped || fitFailed(); }

void setGivenBand(processing_settings& s, double lo, double hi)
{
    s.azimuthalMinRadius = lo < 0.0 ? std::nan("") : lo;
    s.azimuthalMaxRadius = hi < 0.0 ? std::nan("") : hi;
}

std::string settingsProblem(const processing_settings& s)
{
    auto window = [](double lo, double hi) { return std::isfinite(lo) && std::isfinite(hi) && lo >= 0.0 && lo < hi; };
    if (!window(s.fitMinRadius, s.fitMaxRadius))
        return "fit window: needs 0 <= RMIN < RMAX";
    if (!window(s.regressionMinRadius, s.regressionMaxRadius))
        return "regression window: needs 0 <= RMIN < RMAX";
    if (!(s.ellipseInnerRing > 0.0 && s.ellipseInnerRing < s.ellipseOuterRing) || !std::isfinite(s.ellipseOuterRing))
        return "ellipse rings: need 0 < R1 < R2";
    if (s.maxEvaluations < 1)
        return "evaluation limit: needs at least 1";
    if (!(s.relativeTolerance >= 0.0) || !std::isfinite(s.relativeTolerance))
        return "tolerance: needs a finite value of at least 0";
    if (!(s.hessianStep > 0.0) || !std::isfinite(s.hessianStep))
        return "Hessian step: needs a positive value";
    if (std::isnan(s.centreBound) || std::isinf(s.centreBound))
        return "centre bound: needs a number";
    if (std::isnan(s.centreTravel))
        return "centre travel: needs a number";
    const std::string search = searchSettingsProblem(s.search);
    if (!search.empty())
        return "search: " + search;
    const std::string verdict = verdictRulesProblem(s.verdict);
    if (!verdict.empty())
        return verdict;
    const bool fitBand = s.azimuthalMinRadius < 0 && s.azimuthalMaxRadius < 0;
    if (!fitBand && !window(s.azimuthalMinRadius, s.azimuthalMaxRadius))
        return "azimuthal band: needs 0 <= RMIN < RMAX";
    // A q window is both ends or none.
    for (const auto& [lo, hi, name] : {std::make_tuple(s.fitMinQ, s.fitMaxQ, "fit window in q"),
                                       std::make_tuple(s.regressionMinQ, s.regressionMaxQ, "regression window in q"),
                                       std::make_tuple(s.azimuthalMinQ, s.azimuthalMaxQ, "azimuthal band in q")})
        if ((!std::isnan(lo) || !std::isnan(hi)) && !window(lo, hi))
            return std::string(name) + ": needs 0 <= QMIN < QMAX";
    // q 0 is radius 0, where the start line's logarithm cannot begin.
    if (!std::isnan(s.regressionMinQ) && !(s.regressionMinQ > 0.0))
        return "regression window in q: needs 0 < QMIN < QMAX";
    if (s.beamCentre == beam_centre_rule::given && !(std::isfinite(s.beamCentreX) && std::isfinite(s.beamCentreY)))
        return "beam centre: needs two finite numbers";
    // All three or none: a part of a scale is none, and would pass unnoticed.
    const double scale[3] = {s.scale.pixelSize, s.scale.distance, s.scale.wavelength};
    const bool someScale = !std::isnan(scale[0]) || !std::isnan(scale[1]) || !std::isnan(scale[2]);
    for (const double v : scale)
        if (someScale && !(v > 0.0 && std::isfinite(v)))
            return "geometry: needs positive pixel size, distance and wavelength";
    const std::string modelProblem = modelNameProblem(s.model);
    if (!modelProblem.empty())
        return modelProblem;
    const bool automatic = s.model == automaticModel;
    // Each model in use, its centre bounded only below: the frame's side is not known here.
    std::vector<std::unique_ptr<model_template>> models;
    for (const std::string& key : modelKeys())
        if (automatic || key == s.model)
            models.push_back(makeModel(key, HUGE_VAL));
    // The model's own range of a name, in each model that has it; false where none has it.
    const auto ranges = [&](const std::string& name, std::vector<std::tuple<double, double, std::string>>& found) {
        found.clear();
        for (const auto& m : models) {
            const size_t i = m->indexOf(name);
            if (i < m->nParameters)
                found.emplace_back(m->minParameters[i], m->maxParameters[i], m->units[i]);
        }
        return !found.empty();
    };
    std::vector<std::tuple<double, double, std::string>> found;
    for (const auto& [fixedName, value] : s.fixedParameters) {
        if (!std::isfinite(value))
            return "fixed parameter " + fixedName + ": needs a finite value";
        if (!ranges(fixedName, found))
            return "fixed parameter " + fixedName + ": the model has none of that name";
        for (const auto& [lo, hi, unit] : found)
            if (!(value >= lo && value <= hi))
                return "fixed parameter " + fixedName + ": needs a value " + rangeText(lo, hi, unit);
    }
    for (const std::string& freedName : s.freedParameters) {
        if (!ranges(freedName, found))
            return "freed parameter " + freedName + ": the model has none of that name";
        for (const auto& [fixedName, value] : s.fixedParameters)
            if (fixedName == freedName)
                return "freed parameter " + freedName + ": also held at a value";
    }
    for (size_t k = 0; k < s.parameterBounds.size(); ++k) {
        const parameter_bound& b = s.parameterBounds[k];
        const std::string prefix = "bound " + b.name + ": ";
        if (std::isnan(b.lower) || std::isnan(b.upper))
            return prefix + "needs numbers or empty ends";
        if (!ranges(b.name, found))
            return prefix + "the model has none of that name";
        if (b.lower > b.upper)
            return prefix + "needs LO <= HI";
        for (const auto& [lo, hi, unit] : found)
            for (const double end : {b.lower, b.upper})
                if (std::isfinite(end) && !(end >= lo && end <= hi))
                    return prefix + "needs ends " + rangeText(lo, hi, unit);
        double lower = b.lower, upper = b.upper;
        for (size_t j = 0; j < k; ++j)
            if (s.parameterBounds[j].name == b.name) {
                lower = std::max(lower, s.parameterBounds[j].lower);
                upper = std::min(upper, s.parameterBounds[j].upper);
            }
        if (lower > upper)
            return prefix + "leaves no value with the other bounds of " + b.name;
        for (const auto& [fixedName, value] : s.fixedParameters)
            if (fixedName == b.name && !(value >= b.lower && value <= b.upper))
                return "fixed parameter " + fixedName + ": needs a value " + rangeText(b.lower, b.upper) +
                       ", its bound";
    }
    return std::string();
}

processing_result processFrame(const model_template& model, const detector_frame& frame,
                               const processing_settings& given)
{
    clearUpperVectorState();
    const std::string problem = settingsProblem(given);
    if (!problem.empty())
        failWith("processFrame : unusable settings, " + problem);
    const size_t n = model.nParameters;
    if (n < 4 || model.parameterNames[n - 4] != "theta" || model.parameterNames[n - 3] != "isotropy")
        failWith("processFrame : Wrong number of parameters for " + model.name);
    if (!frame.loaded)
        return unprocessed(statusNotLoaded);
    if (frame.dataSize <= 0 || frame.size <= 0)
        return unprocessed(statusNoEllipse);
    const fit_statistic statistic = statisticFor(frame, given.statistic);

    processing_result r;
    // The scale: the one given, else the frame's own.
    if (given.scale.hasScale()) {
        r.scale = given.scale;
        r.scaleSource = given.scaleGivenBy;
    } else if (frame.geometry.hasScale()) {
        r.scale = frame.geometry;
        r.scaleSource = "file";
    }
    processing_settings settings = given;
    const std::string qProblem = settings.usesQWindows() ? windowsFromQ(r.scale, frame, settings) : std::string();
    if (!qProblem.empty()) {
        processing_result none = unprocessed(qProblem);
        none.scale = r.scale;
        none.scaleSource = r.scaleSource;
        return none;
    }
    if (statistic == fit_statistic::poisson && hasNegativeCounts(frame)) {
        processing_result none = unprocessed(statusNotPoisson);
        none.scale = r.scale;
        none.scaleSource = r.scaleSource;
        return none;
    }
    chooseBeamCentre(frame, settings, r);
    const bool middle = r.beamCentreSource == "middle";
    std::string noEllipse;
    if (!tryEstimateEllipse(frame, r.ellipse, r.ellipseErrors, &r.sigmaMin, &r.sigmaMax, settings.ellipseInnerRing,
                            settings.ellipseOuterRing, middle ? std::nan("") : r.beamCentreX,
                            middle ? std::nan("") : r.beamCentreY, &noEllipse)) {
        processing_result none = unprocessed(statusNoEllipse);
        none.reason = noEllipse;
        none.beamCentreX = r.beamCentreX;
        none.beamCentreY = r.beamCentreY;
        none.beamCentreSource = r.beamCentreSource;
        none.beamCentreProblem = r.beamCentreProblem;
        none.scale = r.scale;
        none.scaleSource = r.scaleSource;
        return none;
    }
    // A beam centre known from the user, the file or the pattern is where the start line
    // and the fit begin: the levels' ellipses of a faint pattern lean towards the frame's
    // middle, and the fit's centre may move only a few pixels from its start.
    std::vector<double> E = r.ellipse;
    if (!middle) {
        E[3] = r.beamCentreX;
        E[4] = r.beamCentreY;
    }
    const std::vector<double>& dE = r.ellipseErrors;

    const double regressionMin = std::log(settings.regressionMinRadius);
    const double regressionMax = std::log(settings.regressionMaxRadius);
    r.regression = startRegression(frame, E, regressionMin, regressionMax);
    const double a = r.regression[0], b = r.regression[1], sa = r.regression[2], sb = r.regression[3];

    // The centre is bounded by the frame fitted, for the optimiser and the warnings alike.
    const double side = frame.size * frame.pixelSize;
    const std::unique_ptr<model_template> bounded =
        model.withCentreBound(settings.centreBound > 0.0 ? settings.centreBound : side);
    for (const std::string& freedName : settings.freedParameters)
        bounded->fix(freedName, std::nan(""));
    for (const auto& [fixedName, value] : settings.fixedParameters)
        bounded->fix(fixedName, value);
    r.model = bounded->key;
    const double rmin = settings.fitMinRadius, rmax = settings.fitMaxRadius;
    // With a scale the model is a function of each pixel's exact q; the window and the
    // centre's box stay in pixels.
    q_geometry q;
    if (qGeometryOf(r.scale, frame.pixelSize, q))
        bounded->useQGeometry(q);
    r.fittedInQ = q.known;
    r.parameterUnits = bounded->units;
    // Porod starts from the start line; other models from their tables' grids.
    const bool porodStart = bounded->key == porod_law::key;
    if (porodStart) {
        // In q the line's amplitude at radius 1 moves to q = 1: q / rho taken in the
        // middle of the line's window.
        double amplitude = std::exp(a);
        if (q.known) {
            const double middle = std::sqrt(settings.regressionMinRadius * settings.regressionMaxRadius);
            double lo, hi;
            qAtRadius(q, E[3], E[4], middle, lo, hi);
            amplitude *= std::pow(0.5 * (lo + hi) / middle, -b);
        }
        r.start = {amplitude, -b, 0.0, E[0], E[1], E[3], E[4]};
        r.startErrors = {amplitude * sa, sb, 0.0, dE[0], dE[1], dE[3], dE[4]};
        for (size_t i = 0; i < n; ++i)
            if (!std::isnan(bounded->fixedParameters[i]))
                r.start[i] = bounded->fixedParameters[i];
    } else {
        r.start.assign(n, 0.0);
        r.startErrors.assign(n, std::nan(""));
        const double geometry[4] = {E[0], E[1], E[3], E[4]}, geometryErrors[4] = {dE[0], dE[1], dE[3], dE[4]};
        for (size_t i = 0; i < 4; ++i) {
            r.start[n - 4 + i] = geometry[i];
            r.startErrors[n - 4 + i] = geometryErrors[i];
        }
        for (size_t i = 0; i + 4 < n; ++i)
            if (!std::isnan(bounded->fixedParameters[i]))
                r.start[i] = bounded->fixedParameters[i];
    }

    fit_limits limits;
    // The window's radii in the model's unit, for the radii kept inside it.
    double windowMin = rmin, windowMax = rmax;
    if (q.known) {
        double lo, hi;
        qAtRadius(q, E[3], E[4], rmin, windowMin, hi);
        qAtRadius(q, E[3], E[4], rmax, lo, windowMax);
    }
    fitBounds(*bounded, settings.parameterBounds, r.start, settings.centreTravel < 0.0 ? rmin : settings.centreTravel,
              windowMin, windowMax, limits.lower, limits.upper);
    limits.maxEvaluations = settings.maxEvaluations;
    limits.relativeTolerance = settings.relativeTolerance;
    limits.statistic = statistic;
    limits.quietFailures = true;
    std::vector<double> fitStart = clamped(r.start, limits.lower, limits.upper);
    // Every chi-square of the fit's centres from the pixels gathered once.
    const window_pixels window = gatherForLimits(frame, rmin, rmax, limits, bounded->nParameters);
    limits.window = &window;
    // The start line's exponent moved by a held value or a user's bound:
    // the line's amplitude belongs to its own slope, and the fit from it runs far off (a
    // stretch of thousands to bring the intensity down).
    // In q the amplitude's pivot, q = 1/Å, lies far outside the data, so the line's small
    // error in the exponent takes its amplitude far off: solved again for the exponent.
    const auto heldHere = [&](size_t i) { return !std::isnan(bounded->fixedParameters[i]); };
    if (porodStart && std::isfinite(fitStart[1]) &&
        (q.known || fitStart[1] != std::min(std::max(-b, bounded->minParameters[1]), bounded->maxParameters[1]))) {
        porodAmplitudes(*bounded, window, fitStart, heldHere(0), heldHere(2));
        fitStart = clamped(fitStart, limits.lower, limits.upper);
        for (const size_t i : {size_t(0), size_t(2)})
            if (!heldHere(i))
                r.startErrors[i] = std::nan("");   // solved, not from the start line
        r.start = fitStart;
    }
    r.windowNoise = typicalUncertainty(window);
    std::vector<std::vector<double>> tableStartPoints;
    if (!porodStart) {
        const size_t count = static_cast<size_t>(std::max(settings.search.gridStarts, 0)) + 1;
        for (const table_start& t :
             tableStarts(*bounded, window, std::vector<double>(fitStart.end() - 4, fitStart.end()), count))
            tableStartPoints.push_back(clamped(t.parameters, limits.lower, limits.upper));
        if (!tableStartPoints.empty()) {
            r.start = tableStartPoints.front();
            fitStart = tableStartPoints.front();
        }
    }
    // Nothing to fit (no usable pixel in the window, or NaN data): the optimiser would
    // spend its whole budget on a NaN objective.
    fit_run run;
    const double chi2FitStart = chiSquareAt(*bounded, frame, &window, fitStart, nullptr, rmin, rmax);
    // Under Poisson no value of the mean deviance says the lowest minimum is found: at low
    // counts a good fit's lies well below 1, and where the pattern is faint against its
    // background a wrong basin's lies within what noise allows (measured: tested against
    // its own model's expected deviance, fits of the logarithmic valley pass at 2 to 10
    // counts of background). The search goes on unless Pearson's chi-square at many
    // counts says the start's fit is found (searchMinimum).
    minimum_search_settings search = settings.search;
    if (statistic == fit_statistic::poisson)
        search.acceptedChi2 = 0.0;
    if (std::isfinite(chi2FitStart)) {
        minimum_search_result found =
            porodStart ? searchMinimum(*bounded, frame, fitStart, rmin, rmax, limits, search)
                       : searchFromStarts(*bounded, frame, tableStartPoints, rmin, rmax, limits, search);
        run = found.run;
        if (!run.failure.empty())
            printLine("nlopt failed: " + run.failure);
        r.search = found.trace;
    } else {
        run.parameters = fitStart;
        run.value = std::nan("");
    }
    r.fit = run.parameters;
    r.lowerBounds = limits.lower;
    r.upperBounds = limits.upper;
    r.evaluations = run.evaluations;
    r.nloptResult = run.evaluations > 0 ? nloptResultName(run.result) : std::string();
    r.atBounds = namesAtBounds(*bounded, r.fit, fitStart, limits.lower, limits.upper);

    r.chi2Start = chiSquareAt(*bounded, frame, &window, r.start, nullptr, rmin, rmax);
    r.chi2Fit = chiSquareAt(*bounded, frame, &window, r.fit, nullptr, rmin, rmax, &r.fitPixels);
    r.status = statusOfFit(run, r.chi2Fit);
    r.centreBeyondBox = centreBeyondBox(*bounded, frame, window, settings.parameterBounds, r.fit, r.chi2Fit, rmin,
                                        rmax, windowMin, windowMax, limits.lower, limits.upper,
                                        settings.verdict.centreEdge);

    r.parameterNames = bounded->parameterNames;
    for (size_t i = 0; i < n; ++i)
        r.fixedParameters.push_back(!std::isnan(bounded->fixedParameters[i]));
    r.parameterText = joinNames(bounded->parameterNames, "; ");
    bounded->printResults(r.start, r.startErrors, r.chi2Start, r.startValuesText, r.startErrorsText,
                          r.startResultLine);

    const std::vector<double> hessian =
        chiSquareHessianAt(*bounded, frame, &window, r.fit, rmin, rmax, settings.hessianStep);
    r.fitErrors = uncertaintiesFromHessian(hessian, n, r.chi2Fit);
    for (size_t i = 0; i < n; ++i)
        if (r.fixedParameters[i])
            r.fitErrors[i] = std::nan("");  // given, not fitted
    r.fitCovariance =
        covarianceFromHessian(hessian, n, r.chi2Fit, r.fitPixels, freeParameters(*bounded, r.atBounds), statistic);
    goodnessOfFit(*bounded, window, statistic, r);
    r.fitStdErrors = diagonalRoots(r.fitCovariance, n);
    // A parameter without a standard error (on a bound, or left undetermined by the fit)
    // has no uncertainty: not the Hessian's diagonal, which there may read as a small
    // number, a huge one or none.
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(r.fitErrors[i]) || std::isnan(r.fitStdErrors[i]))
            r.fitErrors[i] = std::nan("");
    bounded->printResults(r.fit, r.fitErrors, r.chi2Fit, r.fitValuesText, r.fitErrorsText, r.fitResultLine);

    r.chi2StartText = formatNumber(r.chi2Start, 5);
    r.chi2FitText = formatNumber(r.chi2Fit, 5);

    const size_t bg = bounded->indexOfRole(parameter_role::background);
    const double background = bg < n ? r.fit[bg] : 0.0;
    if (settings.profilePoints) {
        r.profileX = logFittedRadii(frame, r.fit, q);
        r.profileY = logCountsAboveBackground(frame, background);
    }
    if (porodStart) {
        const double logI0 = std::log(r.fit[0]), p = r.fit[1];
        r.lineX = {regressionMin, regressionMax};
        if (q.known)
            r.lineX = {std::log(qAlongAxis(q, r.fit, settings.regressionMinRadius)),
                       std::log(qAlongAxis(q, r.fit, settings.regressionMaxRadius))};
        r.lineY = {logI0 - p * regressionMin, logI0 - p * regressionMax};
    } else {
        fittedCurve(*bounded, r.fit, background, rmin, rmax, r.lineX, r.lineY);
    }

    r.azimuthalBandMin = settings.azimuthalBandMin();
    r.azimuthalBandMax = settings.azimuthalBandMax();
    if (!r.fitFailed()) {
        r.azimuthal = azimuthalProfile(frame, r.fit[n - 2], r.fit[n - 1], background, r.azimuthalBandMin,
                                       r.azimuthalBandMax);
        r.orientation = orientationFromProfile(r.azimuthal);
    }

    r.fitMinRadius = rmin;
    r.fitMaxRadius = rmax;
    r.fitMinQ = qOfRadius(r.scale, rmin / frame.pixelSize);
    r.fitMaxQ = qOfRadius(r.scale, rmax / frame.pixelSize);
    if (q.known && r.scale.tilted() && r.fit.size() == n) {
        // A tilted window's edges have no one q: the least at its inner edge, the most at its outer.
        double lo, hi;
        qAtRadius(q, r.fit[n - 2], r.fit[n - 1], rmin, r.fitMinQ, hi);
        qAtRadius(q, r.fit[n - 2], r.fit[n - 1], rmax, lo, r.fitMaxQ);
    }
    qScaleAmplitude(r);
    if (settings.radialProfile && !r.fitFailed())
        r.radialProfile = radialProfile(frame, r.fit, background, r.scale, q);

    // A failed fit's values are no result: its line must not read as one.
    r.resultText = r.fitFailed() ? "Fit failed" : r.fitResultLine;
    fit_verdict verdict = verdictOf(r, *bounded, settings.verdict);
    r.verdict = verdict.word;
    r.verdictReasons = std::move(verdict.reasons);
    return r;
}

processing_result processFrame(const detector_frame& frame, const processing_settings& settings)
{
    const std::string problem = settingsProblem(settings);
    if (!problem.empty())
        failWith("processFrame : unusable settings, " + problem);
    if (settings.model != automaticModel)
        return processFrame(*makeModel(settings.model, 64.0), frame, settings);
    std::vector<processing_result> fits;
    std::vector<model_choice> choices;
    for (const std::string& key : modelKeys()) {
        processing_result r = processFrame(*makeModel(key, 64.0), frame, settings);
        model_choice choice;
        choice.model = key;
        choice.status = r.status;
        choice.verdict = r.verdict;
        if (r.processed() && !r.fitFailed()) {
            choice.chi2 = r.chi2Fit;
            choice.pixels = r.fitPixels;
            for (const bool fixed : r.fixedParameters)
                choice.freeParameters += fixed ? 0 : 1;
            choice.parameters = r.fit.size();
            choice.criterion = informationCriterion(r.chi2Fit, r.fitPixels, choice.parameters,
                                                    statisticFor(frame, settings.statistic));
        }
        fits.push_back(std::move(r));
        choices.push_back(choice);
    }
    processing_result chosen = std::move(fits[chosenModel(choices)]);
    chosen.models = choices;
    return chosen;
}

size_t chosenModel(const std::vector<model_choice>& choices)
{
    // A degenerate fit, or one on a limit of the search, has numbers that mean nothing:
    // where some model's fit is good or merely misfits, the choice is among those.
    const auto acceptable = [](const model_choice& c) {
        return std::isfinite(c.criterion) && (c.verdict == verdictGood || c.verdict == verdictMisfit);
    };
    const bool someAcceptable = std::any_of(choices.begin(), choices.end(), acceptable);
    // The first model stands where none gives a criterion; earlier models win ties.
    size_t best = 0;
    double lowest = std::nan("");
    for (size_t i = 0; i < choices.size(); ++i) {
        const double criterion = choices[i].criterion;
        if (!std::isfinite(criterion) || (someAcceptable && !acceptable(choices[i])))
            continue;
        if (std::isnan(lowest) || criterion < lowest) {
            lowest = criterion;
            best = i;
        }
    }
    return best;
}

// The Hessian is scaled to a unit diagonal before it is inverted: its entries span many
// orders of magnitude.
std::vector<double> covarianceFromHessian(const std::vector<double>& hessian, size_t n, double chi2, int32_t pixels,
                                          const std::vector<bool>& free, fit_statistic statistic)
{
    const double nan = std::nan("");
    std::vector<double> covariance(n * n, nan);
    const double k = pixels;
    if (!(k > static_cast<double>(n)) || !std::isfinite(chi2) || hessian.size() != n * n)
        return covariance;
    std::vector<size_t> index;
    for (size_t i = 0; i < n; ++i)
        if (free.empty() || (i < free.size() && free[i]))
            index.push_back(i);
    const size_t m = index.size();
    std::vector<double> scale(m);
    for (size_t a = 0; a < m; ++a) {
        const double d = hessian[index[a] * (n + 1)];
        if (!(d > 0.0) || !std::isfinite(d))
            return covariance;
        scale[a] = 1.0 / std::sqrt(d);
    }
    std::vector<double> scaled(m * m), inverse;
    for (size_t a = 0; a < m; ++a)
        for (size_t b = 0; b < m; ++b)
            scaled[a * m + b] = hessian[index[a] * n + index[b]] * scale[a] * scale[b];
    if (!invertMatrix(scaled, m, inverse))
        return covariance;
    // The counts' own variance sets the deviance's scale; the chi-square's is taken from
    // the fit, as the errors given may be off by a factor.
    const double factor =
        statistic == fit_statistic::poisson ? 2.0 / k : 2.0 / k * (k * chi2 / (k - static_cast<double>(n)));
    for (size_t a = 0; a < m; ++a)
        for (size_t b = 0; b < m; ++b)
            covariance[index[a] * n + index[b]] = inverse[a * m + b] * scale[a] * scale[b] * factor;
    return covariance;
}

std::string resultsHeader(const model_template& model)
{
    std::string header = "#samplename filename model chi2 ";
    for (const std::string& name : model.parameterNames)
        header += name + "(val) " + name + "(err) ";
    return header;
}

std::string binnedCentreNote(int bin)
{
    const std::string n = std::to_string(bin);
    return "# binned " + n + " x " + n + ": x0 and y0 are in binned pixels; in the detector's pixels x = " + n +
           " * x0 + " + formatNumber((bin - 1) / 2.0, 3) + " (the same for y)";
}

std::string automaticModelNote()
{
    return "# model auto: each frame's model the lowest information criterion, a header before each change";
}

std::string tableHeader(const std::string& modelKey, int bin, bool automatic)
{
    std::string header = resultsHeader(*makeModel(modelKey, 64.0));
    if (bin > 1)
        header += "\n" + binnedCentreNote(bin);
    if (automatic)
        header += "\n" + automaticModelNote();
    return header;
}

double detectorPixel(double binned, int bin) { return binned * bin + (bin - 1) / 2.0; }

std::string frameNote(const processing_result& result)
{
    return result.reason.empty() ? processingNote(result) : "No ellipse : " + result.reason;
}

std::string unprocessedLine(const processing_result& result, const std::string& name)
{
    const std::string note = frameNote(result);
    return note.empty() ? std::string() : note + " in " + name;
}

std::string resultsLine(const std::string& sampleName, const std::string& fileName, const std::string& resultText)
{
    return sampleName + " " + fileName + " " + resultText;
}
