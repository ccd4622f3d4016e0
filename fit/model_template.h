#pragma once
// Abstract fit model: intensity and parameter gradient come from the concrete model;
// the mean chi-square over a ring around the model's centre, its gradient and its
// Hessian are computed here for every model alike.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/detector_frame.h"

// One row of a model's parameter table.
struct parameter_spec {
    std::string name;
    double min;        // recommended interval, also the optimiser's hard bounds
    double max;
    bool amplitude;    // the fit driver works on amplitudes divided by their start magnitude
    std::string meaning;
};

class model_template {
public:
    uint32_t nParameters;
    std::string name;
    std::vector<std::string> parameterNames;
    std::vector<double> minParameters;
    std::vector<double> maxParameters;
    std::vector<bool> amplitudeParameters;

    model_template(std::string modelName, const std::vector<parameter_spec>& table);
    virtual ~model_template();

    // A model of the same kind and state; models that a processing copies override it
    // (the default ends the process as a misuse).
    virtual std::unique_ptr<model_template> copy() const;
    // A copy whose centre coordinates, the last two parameters, have the recommended
    // interval [0, upper]: its warnings and the optimiser's bounds follow the frame fitted.
    std::unique_ptr<model_template> withCentreBound(double upper) const;

    virtual double mValue(double x, double y, const std::vector<double>& parameters) const = 0;
    virtual std::vector<double> mGradient(double x, double y, const std::vector<double>& parameters) const = 0;
    virtual void printResults(const std::vector<double>& values, const std::vector<double>& errors, double chi2,
                              std::string& valuesText, std::string& errorsText, std::string& resultLine) const = 0;

    // Value and gradient, and with hessians also the model Hessian of step h, at each
    // point (x[k], y[k]) for one parameter vector. Gradient entry j of point k is element
    // j * points + k of gradients, Hessian entry (a, b) of point k element
    // (a * n + b) * points + k of hessians. The default calls mValue, mGradient and
    // mHessian point by point; a model may share work between the points as long as it
    // gives the same numbers and the same messages in the same order.
    virtual void mEvaluate(const std::vector<double>& parameters, const std::vector<double>& x,
                           const std::vector<double>& y, std::vector<double>& values, std::vector<double>& gradients,
                           std::vector<double>* hessians, double h) const;

    double chiSquare(const detector_frame& frame, const std::vector<double>& parameters,
                     std::vector<double>* gradient, double rmin, double rmax, int32_t* count = nullptr) const;
    std::vector<double> mHessian(double x, double y, const std::vector<double>& parameters, double h) const;
    // h is the step of mHessian's central differences.
    std::vector<double> chiSquareHessian(const detector_frame& frame, const std::vector<double>& parameters,
                                         double rmin, double rmax, double h = defaultHessianStep) const;
    static constexpr double defaultHessianStep = 1e-5;
    void testDerivatives(int32_t trials, double step) const;
    // seed 0 seeds the generator from the clock; any other value repeats the same noise.
    void simulate(const std::vector<double>& parameters, detector_frame& frame, double noise,
                  uint32_t seed = 0) const;
};
