#pragma once
// Abstract fit model: intensity and parameter gradient come from the concrete model;
// the mean chi-square over a ring around the model's centre, its gradient and its
// Hessian are computed here for every model alike.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/detector_frame.h"
#include "fit/model_geometry.h"

// What a parameter is to the processing around the fit (the starts, the verdict, the
// profile), so that none of it goes by a model's names.
// - radius: a distance in the radial variable's unit (pixels; 1/Å where the fit is in q);
// - length: its reciprocal (1/pixels; Å in q), a length that multiplies the radial variable;
// - background: the flat background, in counts;
// - powerAmplitude, powerExponent: the amplitude A and exponent p of a term A rho^(-p).
enum class parameter_role { other, radius, length, background, powerAmplitude, powerExponent };

// One row of a model's parameter table.
struct parameter_spec {
    std::string name;
    double min;        // recommended interval, also the optimiser's hard bounds
    double max;
    bool amplitude;    // the fit driver works on amplitudes divided by their start magnitude
    std::string meaning;
    std::string unit = "";
    bool linear = false;   // the intensity is linear in it: a start solves for it
    double fixed = std::nan("");  // held at this value by the fit; NaN: free
    // A shape parameter's values for the starts' grid; for a radius, shares of the fit
    // window's outer radius (in q its q), for a length, multiples of its reciprocal.
    std::vector<double> starts = {};
    // A radius that the fit keeps inside the fit window: a feature beyond it shows too
    // little of itself to be told from the other parameters.
    bool withinWindow = false;
    parameter_role role = parameter_role::other;
};

enum class ring_test { inside, outside, ask };

// What a fit minimises over the window's pixels, as a mean per pixel:
// - chiSquare: (count - model)^2 / error^2 over pixels with a positive count;
// - poisson: the Poisson deviance 2 (model - count + count ln(count / model)) over every
//   counted pixel, zeros included (a pixel of count 0 adds 2 model). Unbiased at low
//   counts, where the chi-square's weights by the observed counts pull the model down.
// Masked pixels take part in neither.
enum class fit_statistic { chiSquare, poisson };

// Below this model intensity (in counts) a pixel's deviance goes on as the quadratic of
// its value, slope and a curvature of at least 2 / floor^2 at the floor: finite and
// smooth for every model, and steep enough that no fit rests at a model of 0 or less,
// where the likelihood is not defined.
constexpr double poissonFloor = 1e-3;

// One pixel's deviance at model f (count c, its constant c ln c - c given as k) and its
// slope in f.
inline double poissonDeviance(double c, double k, double f, double& slope)
{
    const double at = f > poissonFloor ? f : poissonFloor;  // NaN takes the floor, then d is NaN
    const double d = f - at;
    const double curvature = 2.0 * (c > 1.0 ? c : 1.0) / (poissonFloor * poissonFloor);
    const double atSlope = 2.0 * (1.0 - c / at);
    slope = atSlope + curvature * d;
    return 2.0 * (at + k - c * std::log(at)) + atSlope * d + 0.5 * curvature * d * d;
}
// c ln c - c, the deviance's constant for a count c >= 0.
inline double poissonConstant(double c) { return c > 0.0 ? c * std::log(c) - c : 0.0; }
// The mean and variance of one pixel's deviance when its count is drawn from a Poisson
// law of mean mu (interpolated in a table worked out once; the asymptotic series beyond it).
void poissonDevianceMoments(double mu, double& mean, double& variance);

// One shift's part of the model Hessian of central differences, at each of points points:
// d = (plus_j - minus_j) * 0.5 / h added to entries (i, j) and (j, i), entry (a, b) of point
// k at (a * n + b) * points + k, gradient entry j at j * points + k. Halved at the end.
void addHessianShift(size_t n, size_t i, const double* plus, const double* minus, double h, double* hessian,
                     size_t points);

// rmin < sqrt(s) < rmax decided on the squared distance s where it lies clearly away from
// rmin^2 and rmax^2, so that only the pixels next to the window's edges need the root.
// The margin of 1e-12 is thousands of times the rounding of the squares and the root,
// as long as the squares are normal numbers; other windows always take the root.
class squared_ring {
public:
    squared_ring(double rmin, double rmax);

    ring_test test(double s) const
    {
        if (!usable_)
            return ring_test::ask;
        if (s < innerOut_ || s > outerOut_)
            return ring_test::outside;
        if (s > innerIn_ && s < outerIn_)
            return ring_test::inside;
        return ring_test::ask;  // next to an edge, or NaN
    }
    // The test's "inside" and "ask", without branches.
    bool inside(double s) const { return usable_ & (s > innerIn_) & (s < outerIn_); }
    bool nearEdge(double s) const
    {
        const bool outside = (s < innerOut_) | (s > outerOut_);
        return !usable_ | !(outside | inside(s));
    }

    bool usable() const { return usable_; }
    double innerOut() const { return innerOut_; }
    double innerIn() const { return innerIn_; }
    double outerIn() const { return outerIn_; }
    double outerOut() const { return outerOut_; }

private:
    static bool normalSquare(double r);

    bool usable_;
    double innerOut_, innerIn_, outerIn_, outerOut_;
};

// Whether a pixel takes part in the statistic: not masked, and a positive count and
// uncertainty for the chi-square, a count of at least 0 for the Poisson deviance.
bool usablePixel(double count, double error, fit_statistic statistic);

// The usable pixels whose distance from some centre of the box [x0lo, x0hi] x [y0lo, y0hi]
// may lie inside the window rmin..rmax, in pixel order, with their weights (1 / error^2;
// under Poisson 1 / max(count, 1), the variance the counts themselves tell) and, under
// Poisson, their deviance constants c ln c - c: gathered once for a fit whose centre stays
// in the box, so that each evaluation visits only them.
struct window_pixels {
    double rmin = 0, rmax = 0;
    double x0lo = 0, x0hi = -1, y0lo = 0, y0hi = -1;  // empty: covers no centre
    fit_statistic statistic = fit_statistic::chiSquare;
    std::vector<double> x, y, counts, weights;
    std::vector<double> countTerms;  // under Poisson only
    bool covers(double x0, double y0) const;

    // The gathered pixels row by row: a row's pixels lie at begin.. in column order, and
    // before[offset + k] of them lie left of column firstColumn + k (k = 0..columns).
    struct pixel_row {
        double y;
        size_t firstColumn, columns, offset, begin;
    };
    std::vector<pixel_row> rows;
    std::vector<uint32_t> before;
    double pixelSize = 0;
    // Index ranges [begin, end) into the gathered pixels, ascending, that hold every
    // pixel whose distance from (x0, y0) may lie in the window: the outer circle's chord
    // in each row near it, less the inner circle's. Replaces the contents of ranges.
    // Where the rows cannot tell (an odd pixel size or window), one range of all pixels.
    void candidateRanges(double x0, double y0, std::vector<size_t>& ranges) const;
};
// An empty box (NaN or infinite corners, lo above hi) gathers nothing and covers no centre.
window_pixels gatherWindow(const detector_frame& frame, double rmin, double rmax, double x0lo, double x0hi,
                           double y0lo, double y0hi, fit_statistic statistic = fit_statistic::chiSquare);

class model_template {
public:
    uint32_t nParameters;
    std::string name;
    std::string key;  // what a user calls it ("porod"); the name unless a model sets it
    std::vector<std::string> parameterNames;
    std::vector<double> minParameters;
    std::vector<double> maxParameters;
    std::vector<bool> amplitudeParameters;
    // The table's other columns, by parameter.
    std::vector<bool> linearParameters;
    std::vector<double> fixedParameters;  // NaN where free
    std::vector<std::string> units, meanings;
    std::vector<std::vector<double>> startValues;
    std::vector<bool> withinWindow;
    std::vector<parameter_role> roles;
    // A detector's geometry, where known: the model is then a function of each pixel's
    // squared elliptic q instead of its squared elliptic radius (fit/model_geometry.h), its
    // radii in 1/Å and its amplitudes on the q scale. Unknown: in pixels.
    q_geometry qGeometry;
    // Takes the geometry (an unknown one: back to pixels); the radii's unit (role radius)
    // becomes qRadiusUnit ("1/Å"), the lengths' lengthUnit ("Å"), and their finite bounds
    // scale by the q of one pixel. The centre stays in pixels.
    void useQGeometry(const q_geometry& q);
    // q of one frame step from the centre, small-angle (NaN in pixels): the factor the
    // radii's finite bounds take in q, and their scale for the optimiser.
    double qOfOnePixel() const;
    static const char* const qRadiusUnit;
    static const char* const lengthUnit;

    model_template(std::string modelName, const std::vector<parameter_spec>& table);

    // The parameter's index, or nParameters where the model has none of that name.
    size_t indexOf(const std::string& parameterName) const;
    // The first parameter of that role, or nParameters where none has it.
    size_t indexOfRole(parameter_role role) const;
    // Holds a parameter at value (NaN frees it); false where there is no such parameter.
    bool fix(const std::string& parameterName, double value);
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
    // The parameters and their uncertainties as the results show them (an angle in degrees,
    // say); the default shows them as fitted. Both vectors hold nParameters numbers.
    virtual void shownParameters(const std::vector<double>& values, const std::vector<double>& errors,
                                 std::vector<double>& shownValues, std::vector<double>& shownErrors) const;

    // Value and gradient, and with hessians also the model Hessian of step h, at each
    // point (x[k], y[k]) for one parameter vector. Gradient entry j of point k is element
    // j * points + k of gradients, Hessian entry (a, b) of point k element
    // (a * n + b) * points + k of hessians. The default calls mValue, mGradient and
    // mHessian point by point; a model may share work between the points as long as it
    // gives the same numbers and the same messages in the same order.
    virtual void mEvaluate(const std::vector<double>& parameters, const std::vector<double>& x,
                           const std::vector<double>& y, std::vector<double>& values, std::vector<double>& gradients,
                           std::vector<double>* hessians, double h) const;

    // The mean statistic over the window's pixels (the chi-square unless asked otherwise).
    double chiSquare(const detector_frame& frame, const std::vector<double>& parameters,
                     std::vector<double>* gradient, double rmin, double rmax, int32_t* count = nullptr,
                     fit_statistic statistic = fit_statistic::chiSquare) const;
    // The same from gathered pixels, with their statistic; the centre (the last two
    // parameters) must lie in the window's box (a misuse otherwise).
    double chiSquare(const window_pixels& window, const std::vector<double>& parameters,
                     std::vector<double>* gradient, int32_t* count = nullptr) const;
    // The statistic's sums over gathered pixels in one pass, for a model with such a
    // kernel: sums[0] += the squared residuals over e^2, sums[1 + j] += -2 r / e^2 times
    // gradient entry j (under Poisson the deviances and their slopes times gradient entry
    // j), pixels += the window's pixels. False (nothing added) where the model has none,
    // or not for these parameters; the general path runs then.
    virtual bool mChiSquareSums(const window_pixels& window, const std::vector<double>& parameters,
                                std::vector<double>& sums, size_t& pixels) const;
    std::vector<double> mHessian(double x, double y, const std::vector<double>& parameters, double h) const;
    // The two vectors of parameter i's difference in the Hessians, 2 h apart: parameters
    // -/+ h, moved by h into the recommended interval where one of them would leave it (so
    // that a parameter on or within h of a bound is differenced inside the model's domain,
    // one-sided). An interval narrower than 2 h keeps the central difference.
    void hessianStencil(const std::vector<double>& parameters, size_t i, double h, std::vector<double>& minus,
                        std::vector<double>& plus) const;
    // h is the step of mHessian's central differences. Under Poisson the expected Hessian
    // (the Fisher information of the mean deviance, 2 g_a g_b / model summed over the
    // pixels and divided by their number), which needs no second derivatives.
    std::vector<double> chiSquareHessian(const detector_frame& frame, const std::vector<double>& parameters,
                                         double rmin, double rmax, double h = defaultHessianStep,
                                         fit_statistic statistic = fit_statistic::chiSquare) const;
    // The same Hessian from gathered pixels, with their statistic; the centre must lie in
    // the window's box (a misuse otherwise).
    std::vector<double> chiSquareHessian(const window_pixels& window, const std::vector<double>& parameters,
                                         double h = defaultHessianStep) const;
    // The Hessian's sums (before the mean) over gathered pixels in one pass, for a model
    // with such a kernel: hessian (n x n, row-major) += the sums, pixels += the window's
    // pixels. False (nothing added) where the model has none, or not for these
    // parameters; the general path runs then.
    virtual bool mChiSquareHessianSums(const window_pixels& window, const std::vector<double>& parameters, double h,
                                       std::vector<double>& hessian, size_t& pixels) const;
    static constexpr double defaultHessianStep = 1e-5;
    // Pearson's chi-square, the sum of (count - model)^2 / model over the window's pixels
    // at the parameters' centre, and their number in pixels (and the model's mean over them
    // in meanModel): how far the counts lie from the model in the model's own noise. NaN
    // where a model value is not positive.
    double pearsonChiSquare(const window_pixels& window, const std::vector<double>& parameters,
                            int32_t* pixels = nullptr, double* meanModel = nullptr) const;
    // The mean and variance of the Poisson deviance summed over the window's pixels at the
    // parameters' centre, were the counts drawn from the model: what noise alone gives.
    void expectedDeviance(const window_pixels& window, const std::vector<double>& parameters, double& mean,
                          double& variance, int32_t* pixels = nullptr) const;
    void testDerivatives(int32_t trials, double step) const;
    // seed 0 seeds the generator from the clock; any other value repeats the same noise.
    void simulate(const std::vector<double>& parameters, detector_frame& frame, double noise,
                  uint32_t seed = 0) const;
};
