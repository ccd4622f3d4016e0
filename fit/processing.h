#pragma once
// Every number of one processing of a loaded frame, computed without any window,
// so that the window and the batch tool show and write the same results.
#include <string>
#include <vector>

#include "data/detector_frame.h"
#include "fit/model_template.h"

struct processing_result {
    // "ok", "not loaded", "no ellipse" or "fit failed: <optimiser text>".
    std::string status;

    std::vector<double> ellipse;        // [theta, D, 1, x0, y0]
    std::vector<double> ellipseErrors;  // [dtheta, dD, 0, dx0, dy0]
    double sigmaMin = 0;
    double sigmaMax = 0;
    std::vector<double> regression;     // [a, b, sa, sb]
    std::vector<double> start, startErrors;
    std::vector<double> fit, fitErrors;
    double chi2Start = 0;
    double chi2Fit = 0;

    std::string parameterText;          // names joined by "; "
    std::string startValuesText, startErrorsText, startResultLine;
    std::string fitValuesText, fitErrorsText, fitResultLine;
    std::string chi2StartText, chi2FitText;

    std::vector<double> profileX, profileY;  // ln elliptic radius, ln(count - bg), one per pixel
    std::vector<double> lineX, lineY;        // the fitted power law between radii 10 and 20

    // What a results table holds for the frame: the fit's result line, or "No correct data".
    std::string resultText;

    bool processed() const { return status == "ok" || status.rfind("fit failed", 0) == 0; }
};

// Fixed windows of the processing.
constexpr double regressionMinLog = 2.302585092994046;  // ln 10
constexpr double regressionMaxLog = 2.995732273553991;  // ln 20
constexpr double fitMinRadius = 5.0;
constexpr double fitMaxRadius = 25.0;

processing_result processFrame(const model_template& model, const detector_frame& frame);

// "#samplename filename model chi2 " then "<name>(val) <name>(err) " for each parameter.
std::string resultsHeader(const model_template& model);
// "<sampleName> <fileName> <resultText>".
std::string resultsLine(const std::string& sampleName, const std::string& fileName, const std::string& resultText);
