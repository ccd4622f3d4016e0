#pragma once
// Every number of one processing of a loaded frame, computed without any window,
// so that the window and the batch tool show and write the same results.
#include <cstdint>
#include <string>
#include <vector>

#include "frame/detector_frame.h"
#include "fit/minimum_search.h"
#include "fit/model_template.h"
#include "geometry/ellipse_estimate.h"
#include "geometry/orientation.h"

// The numbers that steer one processing. Radii are in frame coordinates.
struct processing_settings {
    // The fit: pixels whose distance from the model's centre lies strictly inside.
    double fitMinRadius = 5.0;
    double fitMaxRadius = 25.0;
    // The start line: pixels whose elliptic radius lies strictly inside.
    double regressionMinRadius = 10.0;
    double regressionMaxRadius = 20.0;
    // The ellipse estimate's levels: mean counts on these rings around the frame's middle.
    double ellipseInnerRing = defaultInnerLevelRing;
    double ellipseOuterRing = defaultOuterLevelRing;
    // The optimiser stops at this many evaluations or when the objective changes by
    // less than this fraction in a step.
    int32_t maxEvaluations = 1000;
    double relativeTolerance = 1e-8;
    // The search for the lowest minimum: the start and the best shapes of a coarse grid.
    minimum_search_settings search;
    // Step of the model Hessian's central differences.
    double hessianStep = model_template::defaultHessianStep;
    // Upper bound of x0 and y0; 0 or less: the side of the frame being fitted.
    double centreBound = 0.0;
    // How far x0 and y0 may each move from their start during the fit; negative: the
    // fit window's inner radius, so that the centre cannot run past the hole it leaves.
    double centreTravel = -1.0;
    // The azimuthal profile's band around the fitted centre (pixels whose distance lies
    // strictly inside); both negative: the fit window.
    double azimuthalMinRadius = -1.0;
    double azimuthalMaxRadius = -1.0;
    // Whether the result holds the log-log profile's points (two arrays the size of the
    // frame), for a graph; a caller that draws none leaves them out.
    bool profilePoints = true;

    // The band in use: the azimuthal radii, or the fit window where they are negative.
    double azimuthalBandMin() const { return azimuthalMinRadius < 0 ? fitMinRadius : azimuthalMinRadius; }
    double azimuthalBandMax() const { return azimuthalMaxRadius < 0 ? fitMaxRadius : azimuthalMaxRadius; }
};

// What is wrong with the settings, in a few words ("fit window: ..."); empty when they can be used.
std::string settingsProblem(const processing_settings& settings);

// Statuses of a processing.
extern const char* const statusOk;               // "ok"
extern const char* const statusNotLoaded;        // "not loaded"
extern const char* const statusNoEllipse;        // "no ellipse"
extern const char* const statusStopped;          // "fit stopped: evaluation limit"
extern const char* const statusFailedPrefix;     // "fit failed: ", then the reason

struct processing_result {
    // statusOk, statusNotLoaded, statusNoEllipse, statusStopped (the values are kept)
    // or statusFailedPrefix plus the optimiser's text.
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

    // The optimiser's bounds (the centre's confined around its start) and how it ended.
    std::vector<double> lowerBounds, upperBounds;
    int32_t evaluations = 0;
    std::string nloptResult;             // NLopt's name of its result code; empty when no fit ran
    std::vector<std::string> atBounds;   // parameters that ended on a finite bound
    int32_t fitPixels = 0;               // pixels of the fit window at the fitted centre
    search_trace search;                 // what the search for the lowest minimum did
    // 2 (k H)^-1 times the reduced chi-square k chi2 / (k - n), row-major, over the
    // parameters not held on a bound (nor theta while the isotropy is held at 1, where
    // the angle means nothing); its diagonal's square roots. NaN for the held ones and
    // where the Hessian cannot be inverted.
    std::vector<double> fitCovariance, fitStdErrors;

    std::vector<std::string> parameterNames;   // the model's, in its order
    std::string parameterText;          // names joined by "; "
    std::string startValuesText, startErrorsText, startResultLine;
    std::string fitValuesText, fitErrorsText, fitResultLine;
    std::string chi2StartText, chi2FitText;

    // One geometry for points and line: ln of each pixel's elliptic radius about the
    // fitted centre, angle and isotropy, against ln(count - bg); the fitted power law
    // between the regression radii.
    std::vector<double> profileX, profileY;
    std::vector<double> lineX, lineY;

    // The azimuthal profile in the band around the fitted centre, above the fitted
    // background, and its orientation numbers; empty profile and NaN numbers when no fit ran.
    double azimuthalBandMin = 0, azimuthalBandMax = 0;
    std::vector<azimuthal_bin> azimuthal;
    orientation_numbers orientation;

    // What a results table holds after the names: the fit's result line, "Fit failed"
    // or "No correct data".
    std::string resultText;

    bool processed() const;   // there are values to show (ok, stopped or failed fit)
    // Whether parameter i (in the model's order) ended on a bound of the fit.
    bool heldOnBound(size_t i) const;
    bool fitFailed() const;
};

// A frame's whole processing. The model must have the Porod model's seven parameters in
// its order (I0, p, bg, theta, isotropy, x0, y0) and support copy(); settings must pass
// settingsProblem. Data problems come back in the status.
processing_result processFrame(const model_template& model, const detector_frame& frame,
                               const processing_settings& settings = processing_settings());

// The covariance of the fitted parameters from the n x n Hessian H of the mean chi-square
// over k window pixels: 2 (k H)^-1 times the reduced chi-square k chi2 / (k - n), taken
// over the free parameters (all when free is empty); the rows and columns of the others
// are NaN. All NaN when k <= n or the free part of H is not positive on its diagonal or
// cannot be inverted.
std::vector<double> covarianceFromHessian(const std::vector<double>& hessian, size_t n, double chi2, int32_t pixels,
                                          const std::vector<bool>& free = std::vector<bool>());

// "#samplename filename model chi2 " then "<name>(val) <name>(err) " for each parameter.
std::string resultsHeader(const model_template& model);
// The comment line under the header of a table of frames binned N x N (bin > 1): the centres
// are in binned pixels, and how they map to the detector's.
std::string binnedCentreNote(int bin);
// The centre (x0, y0) of a frame binned N x N in the detector's pixels: block c covers
// pixels cN to cN + N - 1, so x = N x0 + (N - 1) / 2.
double detectorPixel(double binned, int bin);
// "<sampleName> <fileName> <resultText>".
std::string resultsLine(const std::string& sampleName, const std::string& fileName, const std::string& resultText);
