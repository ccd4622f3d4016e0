#pragma once
// Local SLSQP fit of a model to a frame, and two exploratory multi-start drivers.
#include <string>
#include <vector>

#include "data/detector_frame.h"
#include "fit/model_template.h"

struct fit_context {
    const model_template* model;
    const detector_frame* frame;
    double rmin;
    double rmax;
    int32_t evaluations;
};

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
