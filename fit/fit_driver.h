#pragma once
// Local SLSQP fit of a model to a frame, and two exploratory multi-start drivers.
#include <string>
#include <vector>

#include "frame/detector_frame.h"
#include "fit/model_template.h"

struct fit_context {
    const model_template* model;
    const detector_frame* frame;
    double rmin;
    double rmax;
    int32_t evaluations;
    // Pixels gathered for the centres the optimiser may visit; null, or a centre outside
    // its box: the frame is scanned.
    const window_pixels* window = nullptr;
};

// What one local fit ended with.
struct fit_run {
    std::vector<double> parameters;  // the optimiser's last point (the start when it refused to begin)
    int result = 0;                  // NLopt's result code; negative codes are failures
    std::string failure;             // the optimiser's text when it failed, otherwise empty
    int32_t evaluations = 0;         // objective calls
    double value = 0.0;              // the objective at parameters (NaN after a failure)
};

// The stopping rules and bounds of one fit.
struct fit_limits {
    std::vector<double> lower, upper;  // one entry per parameter
    int32_t maxEvaluations = 1000;
    double relativeTolerance = 1e-4;   // on the objective value
    // The optimiser sees the objective times this factor (the minimum does not move): a
    // chi-square of millions at the start otherwise makes SLSQP's first steps huge.
    double objectiveScale = 1.0;
    // Pixels gathered for the centre's bounds (gatherForLimits); null: runFit gathers them.
    const window_pixels* window = nullptr;
    // The statistic minimised; a window given carries its own, which must be this one.
    fit_statistic statistic = fit_statistic::chiSquare;
    // Failures only reported in the result, not printed: a search that tries many fits
    // and keeps the best tells of a failure only where its result is one.
    bool quietFailures = false;
};

// The pixels of the window rmin..rmax that a fit within the limits can reach, when its
// centre's box is no wider than rmax; otherwise an empty window that covers no centre
// (each evaluation then scans the frame, which costs less than sifting a wide box).
window_pixels gatherForLimits(const detector_frame& frame, double rmin, double rmax, const fit_limits& limits,
                              size_t nParameters);

// The window's statistic (the chi-square without a window) from the window where it
// covers the centre (the last two parameters), otherwise from the frame: the same pixels
// and numbers either way.
double chiSquareAt(const model_template& model, const detector_frame& frame, const window_pixels* window,
                   const std::vector<double>& parameters, std::vector<double>* gradient, double rmin, double rmax,
                   int32_t* count = nullptr);
// The chi-square Hessian of step h, from the window or the frame in the same way.
std::vector<double> chiSquareHessianAt(const model_template& model, const detector_frame& frame,
                                       const window_pixels* window, const std::vector<double>& parameters,
                                       double rmin, double rmax, double h);

// SLSQP from start within the limits, on the mean chi-square of the window rmin..rmax.
// A start outside the bounds is refused by the optimiser (a failure, start returned);
// failures are printed as "nlopt failed: <text>" (unless quietFailures) and reported in the result.
fit_run runFit(const model_template& model, const detector_frame& frame, const std::vector<double>& start,
               double rmin, double rmax, const fit_limits& limits);

// NLopt's name of a result code, such as "SUCCESS", "FTOL_REACHED" or "MAXEVAL_REACHED".
std::string nloptResultName(int result);

// Final parameters. When the optimiser refuses or aborts, "nlopt failed: <text>" is
// printed and, if failure is given, it receives that text (left empty on success).
std::vector<double> nloptFit(const model_template& model, const detector_frame& frame,
                             const std::vector<double>& start, double rmin, double rmax,
                             std::string* failure = nullptr);

double chiSquareObjective(const std::vector<double>& x, std::vector<double>& grad, void* context);

void nloptMultiStart(const model_template& model, const detector_frame& frame, int32_t starts,
                     const std::vector<double>& start, double rmin, double rmax);
void nloptGridSearch(const model_template& model, const detector_frame& frame, int32_t starts,
                     const std::vector<double>& start);
