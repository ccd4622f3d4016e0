#include "fit/fit_driver.h"

#include <nlopt.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "support/messages.h"
#include "fit/random_source.h"

namespace {

// Amplitudes are handed to the optimiser divided by the magnitude of their start value:
// raw, they are six orders of magnitude above the other parameters, and SLSQP then
// stops with the amplitude untouched. Every other parameter keeps the factor 1, so its
// bounds and NLopt's messages about it stay those of the raw vector. In q, radii and
// lengths are divided by the q of one pixel (its inverse), so that they move in steps of
// the size they have in pixels.
std::vector<double> amplitudeScales(const model_template& model, const std::vector<double>& start)
{
    std::vector<double> scales(model.nParameters, 1.0);
    const double pixel = model.qOfOnePixel();
    for (size_t i = 0; i < scales.size() && i < start.size(); ++i) {
        const double magnitude = std::fabs(start[i]);
        if (model.amplitudeParameters[i] && std::isfinite(magnitude) && magnitude > 0.0)
            scales[i] = magnitude;
        else if (model.roles[i] == parameter_role::radius && i + 2 < scales.size() && pixel > 0.0)
            scales[i] = pixel;
        else if (model.roles[i] == parameter_role::length && pixel > 0.0)
            scales[i] = 1.0 / pixel;
    }
    return scales;
}

std::vector<double> divided(const std::vector<double>& values, const std::vector<double>& scales)
{
    std::vector<double> result = values;
    for (size_t i = 0; i < result.size() && i < scales.size(); ++i)
        result[i] /= scales[i];
    return result;
}

std::vector<double> multiplied(const std::vector<double>& values, const std::vector<double>& scales)
{
    std::vector<double> result = values;
    for (size_t i = 0; i < result.size() && i < scales.size(); ++i)
        result[i] *= scales[i];
    return result;
}

struct scaled_context {
    fit_context* fit;
    std::vector<double> scales;
    double objectiveScale;
    std::vector<bool> held;  // lower bound = upper bound
};

// The chi-square objective seen through the scaled vector.
double scaledObjective(const std::vector<double>& z, std::vector<double>& grad, void* data)
{
    auto* context = static_cast<scaled_context*>(data);
    std::vector<double> rawGradient(grad.empty() ? 0 : grad.size());
    const double value = chiSquareObjective(multiplied(z, context->scales), rawGradient, context->fit);
    // A held parameter's slope says nothing the optimiser can use, and in q (a Porod term
    // held at 0 grows as q^-4, 10^12 near the beam) it swamps SLSQP's subproblem.
    for (size_t i = 0; i < grad.size(); ++i)
        grad[i] = context->held[i] ? 0.0 : rawGradient[i] * context->scales[i] * context->objectiveScale;
    return value * context->objectiveScale;
}

std::string vectorForm(const std::vector<double>& values, int digits)
{
    std::string text = "(";
    for (size_t i = 0; i < values.size(); ++i)
        text += (i ? ", " : "") + formatNumber(values[i], digits);
    return text + ")";
}

void printProgress(int32_t step, double fbest, const std::vector<double>& best)
{
    printLine(std::to_string(step) + " " + formatG(fbest) + " " + vectorForm(best, 6));
}

void printBest(const std::vector<double>& best, double fbest, int32_t evaluations, double meanEvaluations)
{
    printLine("found minimum at f" + vectorForm(best, 10) + " = " + formatNumber(fbest, 10) + " (Errors)");
    printLine("Total number of evaluations : " + std::to_string(evaluations));
    printLine("Mean number of evaluations : " + formatNumber(meanEvaluations, 10));
}

// Short local fits of the exploratory drivers.
void configureShortFit(nlopt::opt& optimiser, const model_template& model, fit_context& context)
{
    optimiser.set_maxeval(25);
    optimiser.set_lower_bounds(model.minParameters);
    optimiser.set_upper_bounds(model.maxParameters);
    optimiser.set_min_objective(chiSquareObjective, &context);
    optimiser.set_xtol_rel(1e-4);
}

// One short fit from x; failures are part of the exploration and are ignored.
void tryShortFit(nlopt::opt& optimiser, std::vector<double>& x, std::vector<double>& best, double& fbest)
{
    double f = std::numeric_limits<double>::infinity();
    try {
        optimiser.optimize(x, f);
    } catch (const std::exception&) {
    }
    if (f < fbest) {
        fbest = f;
        best = x;
    }
}

}

fit_run runFit(const model_template& model, const detector_frame& frame, const std::vector<double>& start,
               double rmin, double rmax, const fit_limits& limits)
{
    const std::vector<double> scales = amplitudeScales(model, start);
    std::vector<double> z = divided(start, scales);
    fit_context context{&model, &frame, rmin, rmax, 0};
    // The optimiser keeps the centre within its bounds, so the pixels it can reach are
    // known before the first step.
    window_pixels window;
    if (limits.window) {
        context.window = limits.window;
    } else {
        window = gatherForLimits(frame, rmin, rmax, limits, model.nParameters);
        context.window = &window;
    }
    scaled_context scaled{&context, scales, limits.objectiveScale, std::vector<bool>(model.nParameters, false)};
    for (size_t i = 0; i < model.nParameters && i < limits.lower.size() && i < limits.upper.size(); ++i)
        scaled.held[i] = limits.lower[i] == limits.upper[i];

    nlopt::opt optimiser(nlopt::LD_SLSQP, model.nParameters);
    optimiser.set_maxeval(limits.maxEvaluations);
    optimiser.set_lower_bounds(divided(limits.lower, scales));
    optimiser.set_upper_bounds(divided(limits.upper, scales));
    optimiser.set_min_objective(scaledObjective, &scaled);
    optimiser.set_ftol_rel(limits.relativeTolerance);

    fit_run run;
    double f = 0.0;
    try {
        optimiser.optimize(z, f);
        run.value = f / limits.objectiveScale;
    } catch (const std::exception& error) {
        if (!limits.quietFailures)
            printLine(std::string("nlopt failed: ") + error.what());
        run.failure = error.what();
        run.value = std::nan("");
    }
    // A refused dimension never reaches NLopt, which then still holds its initial FAILURE.
    run.result = optimiser.last_optimize_result();
    run.evaluations = context.evaluations;
    run.parameters = multiplied(z, scales);
    return run;
}

window_pixels gatherForLimits(const detector_frame& frame, double rmin, double rmax, const fit_limits& limits,
                              size_t n)
{
    // From a box wider than the window each evaluation would sift through far more
    // pixels than the window holds.
    if (n < 2 || limits.lower.size() != n || limits.upper.size() != n ||
        !(limits.upper[n - 2] - limits.lower[n - 2] <= rmax) || !(limits.upper[n - 1] - limits.lower[n - 1] <= rmax)) {
        window_pixels none;
        none.statistic = limits.statistic;
        return none;
    }
    return gatherWindow(frame, rmin, rmax, limits.lower[n - 2], limits.upper[n - 2], limits.lower[n - 1],
                        limits.upper[n - 1], limits.statistic);
}

namespace {
bool windowCovers(const window_pixels* window, const std::vector<double>& parameters, size_t n, double rmin,
                  double rmax)
{
    return window && parameters.size() == n && n >= 2 && window->rmin == rmin && window->rmax == rmax &&
           window->covers(parameters[n - 2], parameters[n - 1]);
}
}  // namespace

double chiSquareAt(const model_template& model, const detector_frame& frame, const window_pixels* window,
                   const std::vector<double>& parameters, std::vector<double>* gradient, double rmin, double rmax,
                   int32_t* count)
{
    if (windowCovers(window, parameters, model.nParameters, rmin, rmax))
        return model.chiSquare(*window, parameters, gradient, count);
    return model.chiSquare(frame, parameters, gradient, rmin, rmax, count,
                           window ? window->statistic : fit_statistic::chiSquare);
}

std::vector<double> chiSquareHessianAt(const model_template& model, const detector_frame& frame,
                                       const window_pixels* window, const std::vector<double>& parameters,
                                       double rmin, double rmax, double h)
{
    if (windowCovers(window, parameters, model.nParameters, rmin, rmax))
        return model.chiSquareHessian(*window, parameters, h);
    return model.chiSquareHessian(frame, parameters, rmin, rmax, h,
                                  window ? window->statistic : fit_statistic::chiSquare);
}

std::string nloptResultName(int result)
{
    const char* name = nlopt_result_to_string(static_cast<nlopt_result>(result));
    return name ? name : "UNKNOWN";
}

std::vector<double> nloptFit(const model_template& model, const detector_frame& frame,
                             const std::vector<double>& start, double rmin, double rmax, std::string* failure)
{
    fit_limits limits;
    limits.lower = model.minParameters;
    limits.upper = model.maxParameters;
    fit_run run = runFit(model, frame, start, rmin, rmax, limits);
    if (failure)
        *failure = run.failure;
    return run.parameters;
}

double chiSquareObjective(const std::vector<double>& x, std::vector<double>& grad, void* data)
{
    auto* context = static_cast<fit_context*>(data);
    ++context->evaluations;
    std::vector<double> gradient(context->model->nParameters, 0.0);
    const double value = chiSquareAt(*context->model, *context->frame, context->window, x, &gradient, context->rmin,
                                     context->rmax);
    if (!grad.empty())
        std::copy(gradient.begin(), gradient.end(), grad.begin());
    return value;
}

void nloptMultiStart(const model_template& model, const detector_frame& frame, int32_t starts,
                     const std::vector<double>& start, double rmin, double rmax)
{
    fit_context context{&model, &frame, rmin, rmax, 0};
    nlopt::opt optimiser(nlopt::LD_SLSQP, model.nParameters);
    configureShortFit(optimiser, model, context);

    random_source random;
    std::vector<double> x = start;
    std::vector<double> best = start;
    double fbest = std::numeric_limits<double>::infinity();
    for (int32_t i = 0; i < starts; ++i) {
        for (size_t j = 0; j < x.size() && j < model.nParameters; ++j) {
            if (start[j] == std::numeric_limits<double>::infinity()) {
                const double lo = model.minParameters[j];
                x[j] = lo + random.normal() * (std::min(model.maxParameters[j], 20000.0) - lo);
            }
        }
        tryShortFit(optimiser, x, best, fbest);
        if (starts > 10 && (i + 2) % (starts / 10) == 0)
            printProgress(i + 2, fbest, best);
    }
    printBest(best, fbest, context.evaluations, static_cast<double>(context.evaluations) / starts);
}

void nloptGridSearch(const model_template& model, const detector_frame& frame, int32_t starts,
                     const std::vector<double>& start)
{
    fit_context context{&model, &frame, 3.0, 32.0, 0};
    nlopt::opt optimiser(nlopt::LD_SLSQP, model.nParameters);
    configureShortFit(optimiser, model, context);

    random_source random;
    const size_t n = model.nParameters;
    std::vector<double> best = start;
    double fbest = std::numeric_limits<double>::infinity();
    const int32_t tenth = starts / 10;

    for (int32_t i = 1; i <= starts; ++i) {
        std::vector<double> x(n);
        for (size_t j = 0; j < n; ++j) {
            const double lo = model.minParameters[j];
            x[j] = lo + random.uniform() * (std::min(model.maxParameters[j], 20000.0) - lo);
        }
        if (n > 5 && start.size() > 5) {
            x[4] = (1.0 + 0.2 * (random.uniform() - 0.5)) * start[4];
            x[5] = (1.0 + 0.2 * (random.uniform() - 0.5)) * start[5];
        }
        tryShortFit(optimiser, x, best, fbest);
        if (starts > 10 && i % tenth == 0)
            printProgress(i, fbest, best);
    }

    // With fewer than ten starts the column step would be 0; step by one column then.
    const int32_t columnStep = std::max(tenth, 1);
    int32_t gridPoint = 0;
    for (int32_t row = 0; row < starts; row += 10) {
        for (int32_t column = 0; column < starts; column += columnStep) {
            ++gridPoint;
            if (starts > 10 && gridPoint % tenth == 0)
                printProgress(gridPoint, fbest, best);
            std::vector<double> x = start;
            if (x.size() > 1) {
                x[0] = row * 30000.0 / starts;
                x[1] = 2.0 + 2.0 * column / starts;
            }
            tryShortFit(optimiser, x, best, fbest);
        }
    }
    printBest(best, fbest, context.evaluations, static_cast<double>(context.evaluations) / starts * 0.5);
}
