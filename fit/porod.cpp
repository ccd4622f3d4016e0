#include "fit/porod.h"

#include <cmath>
#include <limits>

#include "support/messages.h"
#include "numerics/vector_math.h"
#include "fit/porod_kernel.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double infinity = std::numeric_limits<double>::infinity();

std::vector<parameter_spec> porodParameters(double centreMax)
{
    return {
        {"I0", 0.0, infinity, true, "amplitude of the power law"},
        {"p", 0.0, 10.0, false, "exponent of the power law"},
        {"bg", -infinity, infinity, false, "flat background, in counts"},
        {"theta", 0.0, pi, false, "angle of the first axis against the x axis"},
        {"isotropy", 1.0, infinity, false, "stretch across the first axis"},
        {"x0", 0.0, centreMax, false, "centre, x"},
        {"y0", 0.0, centreMax, false, "centre, y"},
    };
}

// What a parameter vector gives every point alike, worked out once per vector.
struct porod_terms {
    double I0, p, bg, iso, x0, y0;
    double c, s;  // cos and sin of theta
};

porod_terms termsOf(const std::vector<double>& P)
{
    return {P[0], P[1], P[2], P[4], P[5], P[6], std::cos(P[3]), std::sin(P[3])};
}

// Squared elliptic radius m, its logarithm and its pieces at one point.
struct porod_geometry {
    double u, v, m, logM;
};

porod_geometry geometryAt(double x, double y, const porod_terms& T)
{
    const double dx = x - T.x0;
    const double dy = y - T.y0;
    const double u = T.c * dx + T.s * dy;
    const double v = T.c * dy - T.s * dx;
    const double m = T.iso * T.iso * v * v + u * u;
    return {u, v, m, std::log(m)};
}

// m^(-p/2).
double powerOf(const porod_terms& T, const porod_geometry& g) { return std::exp(-(T.p / 2.0) * g.logM); }

void gradientInto(const porod_terms& T, const porod_geometry& g, double t, double* out)
{
    const double q = (-T.p / 2.0) * T.I0 * t / g.m;
    out[0] = t;
    out[1] = -0.5 * g.logM * T.I0 * t;
    out[2] = 1.0;
    out[3] = q * 2.0 * g.u * g.v * (1.0 - T.iso * T.iso);
    out[4] = q * 2.0 * T.iso * g.v * g.v;
    out[5] = q * (-2.0 * g.u * T.c + 2.0 * T.iso * T.iso * g.v * T.s);
    out[6] = q * (-2.0 * g.u * T.s - 2.0 * T.iso * T.iso * g.v * T.c);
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

}

porod::porod(double centreMax)
    : model_template("Porod", porodParameters(centreMax))
{
}

std::unique_ptr<model_template> porod::copy() const { return std::make_unique<porod>(*this); }

// The warning lines of a parameter vector: one per parameter outside its recommended interval.
static std::vector<std::string> intervalWarnings(const model_template& model, const std::vector<double>& P)
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < P.size(); ++i)
        if (P[i] < model.minParameters[i] || P[i] > model.maxParameters[i])
            lines.push_back("Parameters outside recommanded interval : " + formatG(P[i]) + " " +
                            formatG(model.minParameters[i]) + " " + formatG(model.maxParameters[i]));
    return lines;
}

static void printAll(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        printWarning(line);
}

// Length check, then one warning line per parameter outside its recommended interval.
static void checkParameters(const model_template& model, const std::vector<double>& P, const char* lengthText)
{
    if (P.size() != model.nParameters)
        failWith(lengthText + model.name);
    printAll(intervalWarnings(model, P));
}

double porod::mValue(double x, double y, const std::vector<double>& parameters) const
{
    checkParameters(*this, parameters, "Wrong number of parameters for ");
    const porod_terms T = termsOf(parameters);
    const porod_geometry g = geometryAt(x, y, T);
    return T.I0 * powerOf(T, g) + T.bg;
}

std::vector<double> porod::mGradient(double x, double y, const std::vector<double>& parameters) const
{
    checkParameters(*this, parameters, "Wrong number of parameters for ");
    const porod_terms T = termsOf(parameters);
    const porod_geometry g = geometryAt(x, y, T);
    std::vector<double> gradient(7);
    gradientInto(T, g, powerOf(T, g), gradient.data());
    return gradient;
}

namespace {

// The pieces of the intensity at a block of points for one parameter vector, one array
// per piece, so that the arithmetic runs over whole arrays.
struct porod_block {
    std::vector<double> u, v, m, logM, t;

    explicit porod_block(size_t points) : u(points), v(points), m(points), logM(points), t(points) {}

    // The operations of geometryAt and powerOf, with the logarithm and the power taken
    // over the whole array (within a few ulp of theirs).
    void fill(const porod_terms& T, const std::vector<double>& x, const std::vector<double>& y)
    {
        const size_t points = x.size();
        for (size_t k = 0; k < points; ++k) {
            const double dx = x[k] - T.x0;
            const double dy = y[k] - T.y0;
            u[k] = T.c * dx + T.s * dy;
            v[k] = T.c * dy - T.s * dx;
            m[k] = T.iso * T.iso * v[k] * v[k] + u[k] * u[k];
        }
        logArray(m.data(), logM.data(), points);
        powers(T, logM.data(), t.data(), points);
    }

    static void powers(const porod_terms& T, const double* logM, double* t, size_t points)
    {
        for (size_t k = 0; k < points; ++k)
            t[k] = -(T.p / 2.0) * logM[k];
        expArray(t, t, points);
    }
};

// gradientInto for every point of the block with the power t. Out of line and with one
// restrict pointer per output, so that the compiler takes the loop two points at a time.
__attribute__((noinline)) void gradientRows(double p, double I0, double iso, double c, double s, size_t points,
                                            const double* __restrict__ u, const double* __restrict__ v,
                                            const double* __restrict__ m, const double* __restrict__ logM,
                                            const double* __restrict__ t, double* __restrict__ o0,
                                            double* __restrict__ o1, double* __restrict__ o2,
                                            double* __restrict__ o3, double* __restrict__ o4,
                                            double* __restrict__ o5, double* __restrict__ o6)
{
    for (size_t k = 0; k < points; ++k) {
        const double q = (-p / 2.0) * I0 * t[k] / m[k];
        o0[k] = t[k];
        o1[k] = -0.5 * logM[k] * I0 * t[k];
        o2[k] = 1.0;
        o3[k] = q * 2.0 * u[k] * v[k] * (1.0 - iso * iso);
        o4[k] = q * 2.0 * iso * v[k] * v[k];
        o5[k] = q * (-2.0 * u[k] * c + 2.0 * iso * iso * v[k] * s);
        o6[k] = q * (-2.0 * u[k] * s - 2.0 * iso * iso * v[k] * c);
    }
}

// Entry j of point k at out[j * points + k].
void gradientsInto(const porod_terms& T, const porod_block& g, const double* t, double* out, size_t points)
{
    gradientRows(T.p, T.I0, T.iso, T.c, T.s, points, g.u.data(), g.v.data(), g.m.data(), g.logM.data(), t, out,
                 out + points, out + 2 * points, out + 3 * points, out + 4 * points, out + 5 * points,
                 out + 6 * points);
}

// mHessian's sums of one shift i for every point: d = (g+ - g-) * 0.5 / h added to H(i, j) and H(j, i).
void addDifferences(size_t i, const double* __restrict__ plus, const double* __restrict__ minus, double h,
                    double* hessians, size_t points)
{
    constexpr size_t n = 7;
    for (size_t j = 0; j < n; ++j) {
        const double* __restrict__ p = plus + j * points;
        const double* __restrict__ q = minus + j * points;
        double* ij = hessians + (i * n + j) * points;
        double* ji = hessians + (j * n + i) * points;
        if (i == j) {
            for (size_t k = 0; k < points; ++k) {
                const double d = (p[k] - q[k]) * 0.5 / h;
                ij[k] += d;
                ij[k] += d;
            }
        } else {
            for (size_t k = 0; k < points; ++k) {
                const double d = (p[k] - q[k]) * 0.5 / h;
                ij[k] += d;
                ji[k] += d;
            }
        }
    }
}

}  // namespace

// mValue, mGradient and mHessian at every point with the same arithmetic and messages,
// but with sine and cosine taken once per parameter vector, the logarithm and power
// shared wherever a step of the Hessian leaves them unchanged, and, when no vector draws
// a warning, the arithmetic run over whole arrays.
void porod::mEvaluate(const std::vector<double>& parameters, const std::vector<double>& x,
                      const std::vector<double>& y, std::vector<double>& values, std::vector<double>& gradients,
                      std::vector<double>* hessians, double h) const
{
    if (generalPathForced()) {
        model_template::mEvaluate(parameters, x, y, values, gradients, hessians, h);
        return;
    }
    if (parameters.size() != nParameters)
        failWith("Wrong number of parameters for " + name);
    constexpr size_t n = 7;
    const size_t points = x.size();
    values.resize(points);
    gradients.resize(points * n);
    if (hessians)
        hessians->assign(points * n * n, 0.0);

    const porod_terms T = termsOf(parameters);
    const std::vector<std::string> warnings = intervalWarnings(*this, parameters);
    bool quiet = warnings.empty();

    // The shifted vectors of the central differences, as mHessian makes them.
    std::vector<porod_terms> plusTerms, minusTerms;
    std::vector<std::vector<std::string>> plusWarnings, minusWarnings;
    if (hessians) {
        std::vector<double> plus, minus;
        for (size_t i = 0; i < n; ++i) {
            hessianStencil(parameters, i, h, minus, plus);
            plusTerms.push_back(termsOf(plus));
            minusTerms.push_back(termsOf(minus));
            plusWarnings.push_back(intervalWarnings(*this, plus));
            minusWarnings.push_back(intervalWarnings(*this, minus));
            quiet = quiet && plusWarnings.back().empty() && minusWarnings.back().empty();
        }
    }

    if (quiet) {
        porod_block base(points);
        base.fill(T, x, y);
        for (size_t k = 0; k < points; ++k)
            values[k] = T.I0 * base.t[k] + T.bg;
        gradientsInto(T, base, base.t.data(), gradients.data(), points);
        if (!hessians)
            return;
        porod_block moved(points);
        std::vector<double> gPlus(n * points), gMinus(n * points);
        for (size_t i = 0; i < n; ++i) {
            const porod_terms* shifted[2] = {&plusTerms[i], &minusTerms[i]};
            double* out[2] = {gPlus.data(), gMinus.data()};
            for (int side = 0; side < 2; ++side) {
                const porod_terms& S = *shifted[side];
                if (i == 0 || i == 2) {
                    // I0 and bg move neither m nor the power.
                    gradientsInto(S, base, base.t.data(), out[side], points);
                } else if (i == 1) {
                    porod_block::powers(S, base.logM.data(), moved.t.data(), points);
                    gradientsInto(S, base, moved.t.data(), out[side], points);
                } else {
                    moved.fill(S, x, y);
                    gradientsInto(S, moved, moved.t.data(), out[side], points);
                }
            }
            addDifferences(i, gPlus.data(), gMinus.data(), h, hessians->data(), points);
        }
        for (double& entry : *hessians)
            entry *= 0.5;
        return;
    }

    // Warnings to print: point after point, in the order of the calls one by one.
    for (size_t k = 0; k < points; ++k) {
        printAll(warnings);
        const porod_geometry g = geometryAt(x[k], y[k], T);
        const double t = powerOf(T, g);
        values[k] = T.I0 * t + T.bg;
        printAll(warnings);
        double gradient[n];
        gradientInto(T, g, t, gradient);
        for (size_t j = 0; j < n; ++j)
            gradients[j * points + k] = gradient[j];
        if (!hessians)
            continue;

        double H[n * n] = {};
        for (size_t i = 0; i < n; ++i) {
            double gPlus[n], gMinus[n];
            const porod_terms* shifted[2] = {&plusTerms[i], &minusTerms[i]};
            double* out[2] = {gPlus, gMinus};
            for (int side = 0; side < 2; ++side) {
                printAll(side == 0 ? plusWarnings[i] : minusWarnings[i]);
                const porod_terms& S = *shifted[side];
                if (i == 0 || i == 2) {
                    gradientInto(S, g, t, out[side]);
                } else if (i == 1) {
                    gradientInto(S, g, powerOf(S, g), out[side]);
                } else {
                    const porod_geometry gs = geometryAt(x[k], y[k], S);
                    gradientInto(S, gs, powerOf(S, gs), out[side]);
                }
            }
            for (size_t j = 0; j < n; ++j) {
                const double d = (gPlus[j] - gMinus[j]) * 0.5 / h;
                H[i * n + j] += d;
                H[j * n + i] += d;
            }
        }
        for (size_t e = 0; e < n * n; ++e)
            (*hessians)[e * points + k] = H[e] * 0.5;
    }
}

namespace {

porod_kernel_terms kernelTerms(const porod_terms& T) { return {T.I0, T.p, T.bg, T.iso, T.c, T.s, T.x0, T.y0}; }

porod_kernel_input kernelInput(const window_pixels& window, const porod_terms& T, std::vector<size_t>& ranges)
{
    const squared_ring ring(window.rmin, window.rmax);
    window.candidateRanges(T.x0, T.y0, ranges);
    porod_kernel_input in;
    static const size_t none[2] = {0, 0};
    in.ranges = ranges.empty() ? none : ranges.data();  // no range: no candidate
    in.rangeCount = ranges.size() / 2;
    in.x = window.x.data();
    in.y = window.y.data();
    in.counts = window.counts.data();
    in.weights = window.weights.data();
    in.n = window.x.size();
    in.I0 = T.I0;
    in.p = T.p;
    in.bg = T.bg;
    in.iso = T.iso;
    in.c = T.c;
    in.s = T.s;
    in.x0 = T.x0;
    in.y0 = T.y0;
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

// One pass over the gathered pixels where the processor has the kernel and no parameter
// draws a warning (the warnings come point by point from the general path).
bool porod::mChiSquareSums(const window_pixels& window, const std::vector<double>& parameters,
                           std::vector<double>& sums, size_t& pixels) const
{
    if (parameters.size() != nParameters || sums.size() != nParameters + 1 || !porodKernelAvailable() ||
        !intervalWarnings(*this, parameters).empty())
        return false;
    thread_local std::vector<size_t> ranges;
    pixels += porodChiSquareSums(kernelInput(window, termsOf(parameters), ranges), sums.data());
    return true;
}

// The same, for the Hessian: neither the vector nor any of its shifts may draw a warning.
bool porod::mChiSquareHessianSums(const window_pixels& window, const std::vector<double>& parameters, double h,
                                  std::vector<double>& hessian, size_t& pixels) const
{
    constexpr size_t n = 7;
    if (parameters.size() != nParameters || nParameters != n || hessian.size() != n * n ||
        !porodKernelAvailable() || !intervalWarnings(*this, parameters).empty())
        return false;
    porod_kernel_terms plus[n], minus[n];
    std::vector<double> up, down;
    for (size_t i = 0; i < n; ++i) {
        hessianStencil(parameters, i, h, down, up);
        if (!intervalWarnings(*this, up).empty() || !intervalWarnings(*this, down).empty())
            return false;
        plus[i] = kernelTerms(termsOf(up));
        minus[i] = kernelTerms(termsOf(down));
    }
    thread_local std::vector<size_t> ranges;
    pixels += porodChiSquareHessianSums(kernelInput(window, termsOf(parameters), ranges), plus, minus, h,
                                        hessian.data());
    return true;
}

void porod::shownParameters(const std::vector<double>& values, const std::vector<double>& errors,
                            std::vector<double>& shownValues, std::vector<double>& shownErrors) const
{
    shownValues = values;
    shownErrors = errors;
    shownValues[3] = reportedDegrees(values[3]);
    shownErrors[3] = errors[3] * 180.0 / pi;
    shownValues[4] = 1.0 / values[4];
    shownErrors[4] = errors[4] / (values[4] * values[4]);
}

void porod::printResults(const std::vector<double>& values, const std::vector<double>& errors, double chi2,
                         std::string& valuesText, std::string& errorsText, std::string& resultLine) const
{
    if (errors.size() != nParameters)
        failWith("porod::printResults : Wrong number of parameters for " + name);
    checkParameters(*this, values, "porod::printResults : Wrong number of parameters for ");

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
