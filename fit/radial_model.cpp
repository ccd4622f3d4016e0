#include "fit/radial_model.h"

#include <cmath>
#include <limits>

#include "support/messages.h"
#include "fit/model_geometry.h"
#include "fit/model_kernel.h"
#include "fit/scalar_lane_math.h"
#include "frame/detector_geometry.h"
#include "geometry/lab_frame.h"
#include "numerics/vector_math.h"

namespace {

constexpr double pi = 3.14159265358979323846;

lane_geometry_terms<double> laneTermsOf(const geometry_terms& g)
{
    return {g.c,   g.s,   g.iso, g.isoSquared, g.stretch, g.x0,  g.y0,  g.isoShift, g.exact,
            g.ax0, g.ax1, g.ax2, g.ay0,        g.ay1,     g.ay2, g.k2,  g.flat,     g.stepSquared,
            g.halfK2Step, g.ux, g.uy, g.vx, g.vy, g.xx, g.xy, g.yy, g.halfK2, g.gux, g.gvx, g.guy, g.gvy};
}

// The geometry's rows of every model's table.
std::vector<parameter_spec> withGeometry(std::vector<parameter_spec> table, double centreMax)
{
    const double infinity = std::numeric_limits<double>::infinity();
    table.push_back({"theta", 0.0, pi, false, "angle of the first axis against the x axis", "rad"});
    table.push_back({"isotropy", 1.0, infinity, false, "stretch across the first axis", ""});
    table.push_back({"x0", 0.0, centreMax, false, "centre, x", "pixels"});
    table.push_back({"y0", 0.0, centreMax, false, "centre, y", "pixels"});
    return table;
}

// What a parameter vector gives every point alike, worked out once per vector.
template <typename Law>
struct law_terms {
    double D[Law::derived];
    lane_geometry_terms<double> G;
};

template <typename Law>
law_terms<Law> termsOf(const std::vector<double>& P, const q_geometry& q)
{
    law_terms<Law> T;
    Law::derive(P.data(), T.D);
    const geometry_terms g = geometryTermsOf(P.data() + Law::own, Law::meanRadius, &q);
    T.G = laneTermsOf(g);
    return T;
}

// The intensity and its gradient at (x, y), one point at a time.
template <typename Law, typename Math>
double intensityAt(const law_terms<Law>& T, double x, double y, Math& math, double* gradient)
{
    double dfdm;
    if (T.G.exact && T.G.flat) {
        const elliptic_point<double> g = flatEllipticPoint<double, scalar_lane_ops>(T.G, x, y);
        const double f = Law::radial(T.D, g.m, math, gradient, dfdm);
        flatGeometryGradient<Law::meanRadius>(T.G, g, dfdm, 2.0, gradient + Law::own);
        return f;
    }
    if (T.G.exact) {
        const elliptic_point<double> g = exactEllipticPoint<double, scalar_lane_ops>(T.G, x, y);
        const double f = Law::radial(T.D, g.m, math, gradient, dfdm);
        exactGeometryGradient<Law::meanRadius>(T.G, g, dfdm, 2.0, gradient + Law::own);
        return f;
    }
    const elliptic_point<double> g = ellipticPoint(T.G, x, y);
    const double f = Law::radial(T.D, g.m, math, gradient, dfdm);
    geometryGradient<Law::meanRadius>(T.G, g, dfdm, 2.0, gradient + Law::own);
    return f;
}

// The same at every point, with the logarithms and powers taken over whole arrays
// (within a few ulp of the scalar path's). gradients: entry j of point k at j * points + k;
// values may be null.
template <typename Law>
void intensitiesAt(const law_terms<Law>& T, const std::vector<double>& x, const std::vector<double>& y,
                   double* values, double* gradients)
{
    constexpr unsigned n = Law::own + 4;
    const size_t points = x.size();
    thread_local std::vector<double> args[maxPowers], logs[maxPowers], powers[maxPowers];
    recording_math recording;
    replay_math replay;
    for (unsigned c = 0; c < Law::powers; ++c) {
        args[c].resize(points);
        logs[c].resize(points);
        powers[c].resize(points);
        recording.args[c] = args[c].data();
        replay.logs[c] = logs[c].data();
        replay.powers[c] = powers[c].data();
    }
    double gradient[n];
    for (size_t k = 0; k < points; ++k) {
        recording.i = k;
        intensityAt(T, x[k], y[k], recording, gradient);
    }
    for (unsigned c = 0; c < Law::powers; ++c) {
        logArray(args[c].data(), logs[c].data(), points);
        const double a = recording.exponents[c];
        for (size_t k = 0; k < points; ++k)
            powers[c][k] = a * logs[c][k];
        expArray(powers[c].data(), powers[c].data(), points);
    }
    for (size_t k = 0; k < points; ++k) {
        replay.i = k;
        const double f = intensityAt(T, x[k], y[k], replay, gradient);
        if (values)
            values[k] = f;
        for (unsigned j = 0; j < n; ++j)
            gradients[j * points + k] = gradient[j];
    }
}

std::string joined(const std::vector<std::string>& items, const std::string& separator)
{
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i ? separator : "") + items[i];
    return text;
}

// The angle in [0, pi] as the user reads it, in (-90, 90] degrees.
double reportedDegrees(double theta) { return (theta > pi / 2 ? theta - pi : theta) * 180.0 / pi; }

// The warning lines of a parameter vector: one per parameter outside its recommended interval.
std::vector<std::string> intervalWarnings(const model_template& model, const std::vector<double>& P)
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < P.size(); ++i)
        if (P[i] < model.minParameters[i] || P[i] > model.maxParameters[i])
            lines.push_back("Parameters outside recommanded interval : " + formatG(P[i]) + " " +
                            formatG(model.minParameters[i]) + " " + formatG(model.maxParameters[i]));
    return lines;
}

void printAll(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        printWarning(line);
}

// Length check, then one warning line per parameter outside its recommended interval.
void checkParameters(const model_template& model, const std::vector<double>& P, const std::string& lengthText)
{
    if (P.size() != model.nParameters)
        failWith(lengthText + model.name);
    printAll(intervalWarnings(model, P));
}

// The kernels read a Poisson window's deviance constants; a window made without them
// takes the general path.
bool kernelReady(const window_pixels& window)
{
    return window.statistic != fit_statistic::poisson || window.countTerms.size() == window.x.size();
}

kernel_input kernelInput(const window_pixels& window, const kernel_terms& T, std::vector<size_t>& ranges)
{
    const squared_ring ring(window.rmin, window.rmax);
    window.candidateRanges(T.geometry.x0, T.geometry.y0, ranges);
    kernel_input in;
    static const size_t none[2] = {0, 0};
    in.ranges = ranges.empty() ? none : ranges.data();  // no range: no candidate
    in.rangeCount = ranges.size() / 2;
    in.x = window.x.data();
    in.y = window.y.data();
    in.counts = window.counts.data();
    in.poisson = window.statistic == fit_statistic::poisson;
    in.weights = in.poisson ? window.countTerms.data() : window.weights.data();
    in.n = window.x.size();
    in.terms = T;
    in.rmin = window.rmin;
    in.rmax = window.rmax;
    in.ringUsable = ring.usable();
    in.innerOut = ring.innerOut();
    in.innerIn = ring.innerIn();
    in.outerIn = ring.outerIn();
    in.outerOut = ring.outerOut();
    return in;
}

}  // namespace

geometry_terms geometryTermsOf(const double* geometry, bool meanRadius, const q_geometry* q)
{
    const double iso = geometry[1];
    const double scale = meanRadius ? 1.0 / std::sqrt(iso) : 1.0;
    geometry_terms T = {std::cos(geometry[0]) * scale,
                        std::sin(geometry[0]) * scale,
                        iso,
                        iso * iso,
                        1.0 - iso * iso,
                        geometry[2],
                        geometry[3],
                        meanRadius ? 1.0 / iso : 0.0,
                        false,
                        0, 0, 0, 0, 0, 0, 0,
                        false,
                        0, 0,
                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (q && q->known) {
        T.exact = true;
        T.ax0 = q->alongX[0];
        T.ax1 = q->alongX[1];
        T.ax2 = q->alongX[2];
        T.ay0 = q->alongY[0];
        T.ay1 = q->alongY[1];
        T.ay2 = q->alongY[2];
        T.k2 = q->fourPiOverLambdaSquared;
        T.flat = T.ax0 == 0.0 && T.ax2 == 0.0 && T.ay1 == 0.0 && T.ay2 == 0.0 && T.ax1 == T.ay0;
        T.stepSquared = T.ax1 * T.ax1;
        T.halfK2Step = 0.5 * T.k2 * T.stepSquared;
        // u = c t[1] + s t[0], v = c t[0] - s t[1], t[0] = ax0 dx + ay0 dy, t[1] = ax1 dx + ay1 dy.
        T.ux = T.c * T.ax1 + T.s * T.ax0;
        T.uy = T.c * T.ay1 + T.s * T.ay0;
        T.vx = T.c * T.ax0 - T.s * T.ax1;
        T.vy = T.c * T.ay0 - T.s * T.ay1;
        T.xx = T.ax0 * T.ax0 + T.ax1 * T.ax1 + T.ax2 * T.ax2;
        T.xy = T.ax0 * T.ay0 + T.ax1 * T.ay1 + T.ax2 * T.ay2;
        T.yy = T.ay0 * T.ay0 + T.ay1 * T.ay1 + T.ay2 * T.ay2;
        T.halfK2 = 0.5 * T.k2;
        T.gux = 2.0 * T.ux;
        T.gvx = 2.0 * T.isoSquared * T.vx;
        T.guy = 2.0 * T.uy;
        T.gvy = 2.0 * T.isoSquared * T.vy;
    }
    return T;
}

bool qGeometryOf(const detector_geometry& geometry, double frameStep, q_geometry& out)
{
    out = q_geometry();
    lab_frame lab;
    if (!(frameStep > 0.0) || !labFrameOf(geometry, lab) || !(lab.beamDistance > 0.0))
        return false;
    const double per = 1.0 / (frameStep * lab.beamDistance);
    for (int k = 0; k < 3; ++k) {
        out.alongX[k] = lab.alongX[k] * per;
        out.alongY[k] = lab.alongY[k] * per;
    }
    out.fourPiOverLambdaSquared = lab.fourPiOverLambda * lab.fourPiOverLambda;
    out.known = true;
    return true;
}

double squaredEllipticRadius(const q_geometry& q, const double* geometry, double x, double y)
{
    const lane_geometry_terms<double> G = laneTermsOf(geometryTermsOf(geometry, false, &q));
    if (G.exact && G.flat)
        return flatEllipticPoint<double, scalar_lane_ops>(G, x, y).m;
    return G.exact ? exactEllipticPoint<double, scalar_lane_ops>(G, x, y).m : ellipticPoint(G, x, y).m;
}

template <typename Law>
radial_model<Law>::radial_model(double centreMax)
    : model_template(Law::name, withGeometry(Law::table(), centreMax))
{
    key = Law::key;
    static_assert(Law::derived <= maxDerivedTerms && Law::powers <= maxPowers, "a law larger than the kernels hold");
}

template <typename Law>
std::unique_ptr<model_template> radial_model<Law>::copy() const
{
    return std::make_unique<radial_model<Law>>(*this);
}

template <typename Law>
double radial_model<Law>::mValue(double x, double y, const std::vector<double>& parameters) const
{
    checkParameters(*this, parameters, "Wrong number of parameters for ");
    double gradient[count];
    scalar_math math;
    return intensityAt(termsOf<Law>(parameters, qGeometry), x, y, math, gradient);
}

template <typename Law>
std::vector<double> radial_model<Law>::mGradient(double x, double y, const std::vector<double>& parameters) const
{
    checkParameters(*this, parameters, "Wrong number of parameters for ");
    std::vector<double> gradient(count);
    scalar_math math;
    intensityAt(termsOf<Law>(parameters, qGeometry), x, y, math, gradient.data());
    return gradient;
}

// mValue, mGradient and mHessian at every point with the same arithmetic and messages,
// but with sine and cosine taken once per parameter vector and, when no vector draws a
// warning, the logarithms and powers taken over whole arrays.
template <typename Law>
void radial_model<Law>::mEvaluate(const std::vector<double>& parameters, const std::vector<double>& x,
                                  const std::vector<double>& y, std::vector<double>& values,
                                  std::vector<double>& gradients, std::vector<double>* hessians, double h) const
{
    if (generalPathForced()) {
        model_template::mEvaluate(parameters, x, y, values, gradients, hessians, h);
        return;
    }
    if (parameters.size() != nParameters)
        failWith("Wrong number of parameters for " + name);
    constexpr size_t n = count;
    const size_t points = x.size();
    values.resize(points);
    gradients.resize(points * n);
    if (hessians)
        hessians->assign(points * n * n, 0.0);

    const law_terms<Law> T = termsOf<Law>(parameters, qGeometry);
    const std::vector<std::string> warnings = intervalWarnings(*this, parameters);
    bool quiet = warnings.empty();

    // The shifted vectors of the central differences, as mHessian makes them.
    std::vector<law_terms<Law>> plusTerms, minusTerms;
    std::vector<std::vector<std::string>> plusWarnings, minusWarnings;
    if (hessians) {
        std::vector<double> plus, minus;
        for (size_t i = 0; i < n; ++i) {
            hessianStencil(parameters, i, h, minus, plus);
            plusTerms.push_back(termsOf<Law>(plus, qGeometry));
            minusTerms.push_back(termsOf<Law>(minus, qGeometry));
            plusWarnings.push_back(intervalWarnings(*this, plus));
            minusWarnings.push_back(intervalWarnings(*this, minus));
            quiet = quiet && plusWarnings.back().empty() && minusWarnings.back().empty();
        }
    }

    if (quiet) {
        intensitiesAt(T, x, y, values.data(), gradients.data());
        if (!hessians)
            return;
        std::vector<double> gPlus(n * points), gMinus(n * points);
        for (size_t i = 0; i < n; ++i) {
            intensitiesAt(plusTerms[i], x, y, nullptr, gPlus.data());
            intensitiesAt(minusTerms[i], x, y, nullptr, gMinus.data());
            addHessianShift(n, i, gPlus.data(), gMinus.data(), h, hessians->data(), points);
        }
        for (double& entry : *hessians)
            entry *= 0.5;
        return;
    }

    // Warnings to print: point after point, in the order of the calls one by one.
    scalar_math math;
    for (size_t k = 0; k < points; ++k) {
        double gradient[n];
        printAll(warnings);
        values[k] = intensityAt(T, x[k], y[k], math, gradient);
        printAll(warnings);
        for (size_t j = 0; j < n; ++j)
            gradients[j * points + k] = gradient[j];
        if (!hessians)
            continue;

        double H[n * n] = {};
        for (size_t i = 0; i < n; ++i) {
            double gPlus[n], gMinus[n];
            printAll(plusWarnings[i]);
            intensityAt(plusTerms[i], x[k], y[k], math, gPlus);
            printAll(minusWarnings[i]);
            intensityAt(minusTerms[i], x[k], y[k], math, gMinus);
            addHessianShift(n, i, gPlus, gMinus, h, H, 1);
        }
        for (size_t e = 0; e < n * n; ++e)
            (*hessians)[e * points + k] = H[e] * 0.5;
    }
}

// One pass over the gathered pixels where the processor has the kernel and no parameter
// draws a warning (the warnings come point by point from the general path).
template <typename Law>
bool radial_model<Law>::mChiSquareSums(const window_pixels& window, const std::vector<double>& parameters,
                                       std::vector<double>& sums, size_t& pixels) const
{
    if (parameters.size() != nParameters || sums.size() != nParameters + 1 || !modelKernelAvailable() ||
        !intervalWarnings(*this, parameters).empty() || !kernelReady(window))
        return false;
    thread_local std::vector<size_t> ranges;
    pixels += kernelChiSquareSums<Law>(kernelInput(window, kernelTermsOf<Law>(parameters.data(), qGeometry), ranges), sums.data());
    return true;
}

// The same, for the Hessian: neither the vector nor any of its shifts may draw a warning.
template <typename Law>
bool radial_model<Law>::mChiSquareHessianSums(const window_pixels& window, const std::vector<double>& parameters,
                                              double h, std::vector<double>& hessian, size_t& pixels) const
{
    constexpr size_t n = count;
    if (parameters.size() != nParameters || hessian.size() != n * n || !modelKernelAvailable() ||
        !intervalWarnings(*this, parameters).empty() || !kernelReady(window))
        return false;
    kernel_terms plus[n], minus[n];
    std::vector<double> up, down;
    for (size_t i = 0; i < n; ++i) {
        hessianStencil(parameters, i, h, down, up);
        if (!intervalWarnings(*this, up).empty() || !intervalWarnings(*this, down).empty())
            return false;
        plus[i] = kernelTermsOf<Law>(up.data(), qGeometry);
        minus[i] = kernelTermsOf<Law>(down.data(), qGeometry);
    }
    thread_local std::vector<size_t> ranges;
    pixels += kernelHessianSums<Law>(kernelInput(window, kernelTermsOf<Law>(parameters.data(), qGeometry), ranges), plus, minus, h,
                                     hessian.data());
    return true;
}

template <typename Law>
void radial_model<Law>::shownParameters(const std::vector<double>& values, const std::vector<double>& errors,
                                        std::vector<double>& shownValues, std::vector<double>& shownErrors) const
{
    constexpr size_t theta = Law::own, isotropy = Law::own + 1;
    shownValues = values;
    shownErrors = errors;
    shownValues[theta] = reportedDegrees(values[theta]);
    shownErrors[theta] = errors[theta] * 180.0 / pi;
    shownValues[isotropy] = 1.0 / values[isotropy];
    shownErrors[isotropy] = errors[isotropy] / (values[isotropy] * values[isotropy]);
}

template <typename Law>
void radial_model<Law>::printResults(const std::vector<double>& values, const std::vector<double>& errors,
                                     double chi2, std::string& valuesText, std::string& errorsText,
                                     std::string& resultLine) const
{
    const std::string where = std::string(Law::key) + "::printResults : Wrong number of parameters for ";
    if (errors.size() != nParameters)
        failWith(where + name);
    checkParameters(*this, values, where);

    std::vector<double> shownValues, shownErrors;
    shownParameters(values, errors, shownValues, shownErrors);

    std::vector<std::string> valueItems, errorItems;
    std::vector<std::string> lineItems = {name, formatNumber(chi2, 3)};
    for (size_t i = 0; i < nParameters; ++i) {
        valueItems.push_back(formatNumber(shownValues[i], 3));
        errorItems.push_back(formatNumber(shownErrors[i], 3));
        lineItems.push_back(valueItems.back());
        lineItems.push_back(errorItems.back());
    }
    valuesText = joined(valueItems, ", ");
    errorsText = joined(errorItems, ", ");
    resultLine = joined(lineItems, " ");
}

template class radial_model<porod_law>;
template class radial_model<correlation_length_law>;
template class radial_model<broad_peak_law>;
