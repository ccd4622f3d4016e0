#include "fit/porod.h"

#include <cmath>
#include <limits>

#include "data/report.h"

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

// Squared elliptic radius m and its pieces at one point.
struct porod_geometry {
    double c, s, u, v, m;
};

porod_geometry geometryAt(double x, double y, const std::vector<double>& P)
{
    const double dx = x - P[5];
    const double dy = y - P[6];
    const double c = std::cos(P[3]);
    const double s = std::sin(P[3]);
    const double u = c * dx + s * dy;
    const double v = c * dy - s * dx;
    return {c, s, u, v, P[4] * P[4] * v * v + u * u};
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

// Length check, then one warning line per parameter outside its recommended interval.
static void checkParameters(const model_template& model, const std::vector<double>& P, const char* lengthText)
{
    if (P.size() != model.nParameters)
        failWith(lengthText + model.name);
    for (size_t i = 0; i < P.size(); ++i)
        if (P[i] < model.minParameters[i] || P[i] > model.maxParameters[i])
            printLine("Parameters outside recommanded interval : " + formatG(P[i]) + " " +
                      formatG(model.minParameters[i]) + " " + formatG(model.maxParameters[i]));
}

double porod::mValue(double x, double y, const std::vector<double>& parameters) const
{
    checkParameters(*this, parameters, "Wrong number of parameters for ");
    const porod_geometry g = geometryAt(x, y, parameters);
    return parameters[0] * std::exp(-(parameters[1] / 2.0) * std::log(g.m)) + parameters[2];
}

std::vector<double> porod::mGradient(double x, double y, const std::vector<double>& parameters) const
{
    checkParameters(*this, parameters, "Wrong number of parameters for ");
    const double I0 = parameters[0];
    const double p = parameters[1];
    const double iso = parameters[4];
    const porod_geometry g = geometryAt(x, y, parameters);
    const double t = std::exp(-(p / 2.0) * std::log(g.m));
    const double q = (-p / 2.0) * I0 * t / g.m;
    return {
        t,
        -0.5 * std::log(g.m) * I0 * t,
        1.0,
        q * 2.0 * g.u * g.v * (1.0 - iso * iso),
        q * 2.0 * iso * g.v * g.v,
        q * (-2.0 * g.u * g.c + 2.0 * iso * iso * g.v * g.s),
        q * (-2.0 * g.u * g.s - 2.0 * iso * iso * g.v * g.c),
    };
}

void porod::printResults(const std::vector<double>& values, const std::vector<double>& errors, double chi2,
                         std::string& valuesText, std::string& errorsText, std::string& resultLine) const
{
    if (errors.size() != nParameters)
        failWith("porod::printResults : Wrong number of parameters for " + name);
    checkParameters(*this, values, "porod::printResults : Wrong number of parameters for ");

    std::vector<double> shownValues = values;
    std::vector<double> shownErrors = errors;
    shownValues[3] = reportedDegrees(values[3]);
    shownErrors[3] = errors[3] * 180.0 / pi;
    shownValues[4] = 1.0 / values[4];
    shownErrors[4] = errors[4] / (values[4] * values[4]);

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
