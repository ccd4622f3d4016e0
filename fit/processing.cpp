#include "fit/processing.h"

#include <cmath>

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

}  // namespace

processing_result processFrame(const model_template& model, const detector_frame& frame)
{
    clearUpperVectorState();
    if (!frame.loaded)
        return unprocessed("not loaded");
    if (frame.dataSize <= 0 || frame.size <= 0)
        return unprocessed("no ellipse");

    processing_result r;
    if (!tryEstimateEllipse(frame, r.ellipse, r.ellipseErrors, &r.sigmaMin, &r.sigmaMax))
        return unprocessed("no ellipse");
    const std::vector<double>& E = r.ellipse;
    const std::vector<double>& dE = r.ellipseErrors;

    const std::vector<double> radii = ellipticRadii(frame.dataSize, frame.size, frame.pixelSize, E);
    std::vector<double> logCounts, relativeErrors;
    logCountsAndRelativeErrors(frame, logCounts, relativeErrors);
    const std::vector<double> logRadii = logs(radii);

    r.regression = linearRegression(logRadii, logCounts, relativeErrors, regressionMinLog, regressionMaxLog);
    const double a = r.regression[0], b = r.regression[1], sa = r.regression[2], sb = r.regression[3];

    r.start = {std::exp(a), -b, 0.0, E[0], E[1], E[3], E[4]};
    r.startErrors = {std::exp(a) * sa, sb, 0.0, dE[0], dE[1], dE[3], dE[4]};

    std::string failure;
    r.fit = nloptFit(model, frame, r.start, fitMinRadius, fitMaxRadius, &failure);
    r.status = failure.empty() ? "ok" : "fit failed: " + failure;

    r.chi2Start = model.chiSquare(frame, r.start, nullptr, fitMinRadius, fitMaxRadius);
    r.chi2Fit = model.chiSquare(frame, r.fit, nullptr, fitMinRadius, fitMaxRadius);
    // The optimiser may stop without complaint on a NaN objective; such a fit is no success.
    if (failure.empty() && !std::isfinite(r.chi2Fit))
        r.status = "fit failed: chi-square is not a finite number";

    r.parameterText = joinNames(model.parameterNames, "; ");
    model.printResults(r.start, r.startErrors, r.chi2Start, r.startValuesText, r.startErrorsText, r.startResultLine);

    const std::vector<double> hessian = model.chiSquareHessian(frame, r.fit, fitMinRadius, fitMaxRadius);
    r.fitErrors = uncertaintiesFromHessian(hessian, model.nParameters, r.chi2Fit);
    model.printResults(r.fit, r.fitErrors, r.chi2Fit, r.fitValuesText, r.fitErrorsText, r.fitResultLine);

    r.chi2StartText = formatNumber(r.chi2Start, 5);
    r.chi2FitText = formatNumber(r.chi2Fit, 5);

    r.profileX = logRadii;
    r.profileY = logCountsAboveBackground(frame, r.fit[2]);
    const double logI0 = std::log(r.fit[0]), p = r.fit[1];
    r.lineX = {regressionMinLog, regressionMaxLog};
    r.lineY = {logI0 - p * regressionMinLog, logI0 - p * regressionMaxLog};

    r.resultText = r.fitResultLine;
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
