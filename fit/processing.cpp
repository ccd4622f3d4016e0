#include "fit/processing.h"

#include <nlopt.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

#include "data/report.h"
#include "fit/fit_driver.h"
#include "data/vector_state.h"
#include "geometry/ellipse_estimate.h"
#include "geometry/statistics.h"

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

std::vector<double> logs(const std::vector<double>& values)
{
    std::vector<double> result(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        result[i] = std::log(values[i]);
    return result;
}

std::vector<double> logCountsAboveBackground(const detector_frame& frame, double background)
{
    std::vector<double> result(frame.counts.size());
    for (size_t i = 0; i < result.size(); ++i)
        result[i] = std::log(frame.counts[i] - background);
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

// 2 (k H)^-1 scaled by the reduced chi-square k chi2 / (k - n). The Hessian is scaled to a
// unit diagonal before it is inverted: its entries span many orders of magnitude.
std::vector<double> covarianceFromHessian(const std::vector<double>& hessian, size_t n, double chi2, int32_t pixels)
{
    const double nan = std::nan("");
    std::vector<double> covariance(n * n, nan);
    const double k = pixels;
    if (!(k > static_cast<double>(n)) || !std::isfinite(chi2))
        return covariance;
    std::vector<double> scale(n);
    for (size_t i = 0; i < n; ++i) {
        const double d = hessian[i * (n + 1)];
        if (!(d > 0.0) || !std::isfinite(d))
            return covariance;
        scale[i] = 1.0 / std::sqrt(d);
    }
    std::vector<double> scaled(n * n), inverse;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            scaled[i * n + j] = hessian[i * n + j] * scale[i] * scale[j];
    if (!invertMatrix(scaled, n, inverse))
        return covariance;
    const double factor = 2.0 / k * (k * chi2 / (k - static_cast<double>(n)));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            covariance[i * n + j] = inverse[i * n + j] * scale[i] * scale[j] * factor;
    return covariance;
}

std::vector<double> diagonalRoots(const std::vector<double>& matrix, size_t n)
{
    std::vector<double> roots(n);
    for (size_t i = 0; i < n; ++i)
        roots[i] = std::sqrt(matrix[i * (n + 1)]);
    return roots;
}

// The optimiser's box: the model's intervals, the centre kept within the travel of its
// start (itself first brought inside [0, bound]).
void fitBounds(const model_template& model, const std::vector<double>& start, double travel,
               std::vector<double>& lower, std::vector<double>& upper)
{
    lower = model.minParameters;
    upper = model.maxParameters;
    const size_t n = model.nParameters;
    for (size_t i = n - 2; i < n; ++i) {
        if (std::isnan(start[i]))
            continue;
        const double centre = std::min(std::max(start[i], lower[i]), upper[i]);
        lower[i] = std::max(lower[i], centre - travel);
        upper[i] = std::min(upper[i], centre + travel);
    }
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

std::vector<std::string> namesAtBounds(const model_template& model, const std::vector<double>& values,
                                       const std::vector<double>& lower, const std::vector<double>& upper)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < values.size(); ++i) {
        const bool atLower = std::isfinite(lower[i]) && values[i] == lower[i];
        const bool atUpper = std::isfinite(upper[i]) && values[i] == upper[i];
        if (atLower || atUpper)
            names.push_back(model.parameterNames[i]);
    }
    return names;
}

// ln of each pixel's elliptic radius under the fitted angle, isotropy and centre: the
// radius of the fitted power law, so that the points and the line share one geometry.
std::vector<double> logFittedRadii(const detector_frame& frame, const std::vector<double>& fit)
{
    const std::vector<double> radii =
        ellipticRadii(frame.dataSize, frame.size, frame.pixelSize, {fit[3], fit[4], 1.0, fit[5], fit[6]});
    return logs(radii);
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

}  // namespace

const char* const statusOk = "ok";
const char* const statusNotLoaded = "not loaded";
const char* const statusNoEllipse = "no ellipse";
const char* const statusStopped = "fit stopped: evaluation limit";
const char* const statusFailedPrefix = "fit failed: ";

bool processing_result::fitFailed() const { return status.rfind(statusFailedPrefix, 0) == 0; }

bool processing_result::processed() const { return status == statusOk || status == statusStopped || fitFailed(); }

std::string settingsProblem(const processing_settings& s)
{
    auto window = [](double lo, double hi) { return std::isfinite(lo) && std::isfinite(hi) && lo >= 0.0 && lo < hi; };
    if (!window(s.fitMinRadius, s.fitMaxRadius))
        return "fit window: needs 0 <= RMIN < RMAX";
    if (!window(s.regressionMinRadius, s.regressionMaxRadius))
        return "regression window: needs 0 <= RMIN < RMAX";
    if (!(s.ellipseInnerRing > 0.0 && s.ellipseOuterRing > 0.0) || !std::isfinite(s.ellipseInnerRing) ||
        !std::isfinite(s.ellipseOuterRing))
        return "ellipse rings: need positive radii";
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
    return std::string();
}

processing_result processFrame(const model_template& model, const detector_frame& frame,
                               const processing_settings& settings)
{
    clearUpperVectorState();
    const std::string problem = settingsProblem(settings);
    if (!problem.empty())
        failWith("processFrame : unusable settings, " + problem);
    if (model.nParameters != 7)
        failWith("processFrame : Wrong number of parameters for " + model.name);
    if (!frame.loaded)
        return unprocessed(statusNotLoaded);
    if (frame.dataSize <= 0 || frame.size <= 0)
        return unprocessed(statusNoEllipse);

    processing_result r;
    if (!tryEstimateEllipse(frame, r.ellipse, r.ellipseErrors, &r.sigmaMin, &r.sigmaMax, settings.ellipseInnerRing,
                            settings.ellipseOuterRing))
        return unprocessed(statusNoEllipse);
    const std::vector<double>& E = r.ellipse;
    const std::vector<double>& dE = r.ellipseErrors;

    const std::vector<double> radii = ellipticRadii(frame.dataSize, frame.size, frame.pixelSize, E);
    std::vector<double> logCounts, relativeErrors;
    logCountsAndRelativeErrors(frame, logCounts, relativeErrors);
    const std::vector<double> logRadii = logs(radii);

    const double regressionMin = std::log(settings.regressionMinRadius);
    const double regressionMax = std::log(settings.regressionMaxRadius);
    r.regression = linearRegression(logRadii, logCounts, relativeErrors, regressionMin, regressionMax);
    const double a = r.regression[0], b = r.regression[1], sa = r.regression[2], sb = r.regression[3];

    r.start = {std::exp(a), -b, 0.0, E[0], E[1], E[3], E[4]};
    r.startErrors = {std::exp(a) * sa, sb, 0.0, dE[0], dE[1], dE[3], dE[4]};

    // The centre is bounded by the frame fitted, for the optimiser and the warnings alike.
    const double side = frame.size * frame.pixelSize;
    const std::unique_ptr<model_template> bounded =
        model.withCentreBound(settings.centreBound > 0.0 ? settings.centreBound : side);
    const double rmin = settings.fitMinRadius, rmax = settings.fitMaxRadius;

    fit_limits limits;
    fitBounds(*bounded, r.start, settings.centreTravel < 0.0 ? rmin : settings.centreTravel, limits.lower,
              limits.upper);
    limits.maxEvaluations = settings.maxEvaluations;
    limits.relativeTolerance = settings.relativeTolerance;
    const fit_run run = runFit(*bounded, frame, clamped(r.start, limits.lower, limits.upper), rmin, rmax, limits);
    r.fit = run.parameters;
    r.lowerBounds = limits.lower;
    r.upperBounds = limits.upper;
    r.evaluations = run.evaluations;
    r.nloptResult = nloptResultName(run.result);
    r.atBounds = namesAtBounds(*bounded, r.fit, limits.lower, limits.upper);

    r.chi2Start = bounded->chiSquare(frame, r.start, nullptr, rmin, rmax);
    r.chi2Fit = bounded->chiSquare(frame, r.fit, nullptr, rmin, rmax, &r.fitPixels);
    r.status = statusOfFit(run, r.chi2Fit);

    r.parameterText = joinNames(bounded->parameterNames, "; ");
    bounded->printResults(r.start, r.startErrors, r.chi2Start, r.startValuesText, r.startErrorsText,
                          r.startResultLine);

    const size_t n = bounded->nParameters;
    const std::vector<double> hessian = bounded->chiSquareHessian(frame, r.fit, rmin, rmax, settings.hessianStep);
    r.fitErrors = uncertaintiesFromHessian(hessian, n, r.chi2Fit);
    r.fitCovariance = covarianceFromHessian(hessian, n, r.chi2Fit, r.fitPixels);
    r.fitStdErrors = diagonalRoots(r.fitCovariance, n);
    bounded->printResults(r.fit, r.fitErrors, r.chi2Fit, r.fitValuesText, r.fitErrorsText, r.fitResultLine);

    r.chi2StartText = formatNumber(r.chi2Start, 5);
    r.chi2FitText = formatNumber(r.chi2Fit, 5);

    r.profileX = logFittedRadii(frame, r.fit);
    r.profileY = logCountsAboveBackground(frame, r.fit[2]);
    const double logI0 = std::log(r.fit[0]), p = r.fit[1];
    r.lineX = {regressionMin, regressionMax};
    r.lineY = {logI0 - p * regressionMin, logI0 - p * regressionMax};

    // A failed fit's values are no result: its line must not read as one.
    r.resultText = r.fitFailed() ? "Fit failed" : r.fitResultLine;
    return r;
}

std::string resultsHeader(const model_template& model)
{
    std::string header = "#samplename filename model chi2 ";
    for (const std::string& name : model.parameterNames)
        header += name + "(val) " + name + "(err) ";
    return header;
}

std::string resultsLine(const std::string& sampleName, const std::string& fileName, const std::string& resultText)
{
    return sampleName + " " + fileName + " " + resultText;
}
