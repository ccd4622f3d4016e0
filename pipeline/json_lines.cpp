#include "pipeline/json_lines.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "fit/model_catalogue.h"
#include "geometry/q_scale.h"

namespace {

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string jsonNumber(double value)
{
    if (!std::isfinite(value))
        return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string jsonArray(const std::vector<double>& values)
{
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i)
        out += (i ? "," : "") + jsonNumber(values[i]);
    return out + "]";
}

std::string jsonStrings(const std::vector<std::string>& values)
{
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i)
        out += (i ? "," : "") + jsonString(values[i]);
    return out + "]";
}

class json_object {
public:
    void add(const char* key, const std::string& encodedValue)
    {
        text_ += (text_.empty() ? "{" : ",") + jsonString(key) + ":" + encodedValue;
    }
    std::string close() const { return text_ + "}"; }
    bool empty() const { return text_.empty(); }

private:
    std::string text_;
};

// The azimuthal profile and its numbers: the band and the bins only where a profile was taken.
std::string orientationObject(const processing_result& r)
{
    const bool taken = !r.azimuthal.empty();
    json_object o;
    o.add("band", taken ? jsonArray({r.azimuthalBandMin, r.azimuthalBandMax}) : "null");
    std::string bins = "[";
    for (size_t k = 0; k < r.azimuthal.size(); ++k) {
        const azimuthal_bin& b = r.azimuthal[k];
        bins += std::string(k ? "," : "") + "[" + jsonNumber(b.phiDeg) + "," + jsonNumber(b.mean) + "," +
                jsonNumber(b.error) + "," + std::to_string(b.pixels) + "]";
    }
    o.add("profile", bins + "]");
    const orientation_numbers& n = r.orientation;
    const std::pair<const char*, const measured*> numbers[] = {
        {"axisDeg", &n.axisDeg}, {"hermans2d", &n.hermans2d}, {"hermans3d", &n.hermans3d}, {"fwhmDeg", &n.fwhmDeg}};
    for (const auto& [name, value] : numbers) {
        o.add(name, jsonNumber(value->value));
        o.add((std::string(name) + "Error").c_str(), jsonNumber(value->error));
    }
    return o.close();
}

// The units of a model's parameters, by its key; none for a frame without a model.
const std::vector<std::string>& unitsOf(const std::string& model)
{
    static const std::map<std::string, std::vector<std::string>> units = [] {
        std::map<std::string, std::vector<std::string>> byKey;
        for (const std::string& key : modelKeys())
            byKey[key] = makeModel(key, 1.0)->units;
        return byKey;
    }();
    static const std::vector<std::string> none;
    const auto found = units.find(model);
    return found == units.end() ? none : found->second;
}

// The fitted parameters' units: those of the fit (in q where it was), else the model's.
const std::vector<std::string>& fittedUnits(const processing_result& r)
{
    return r.parameterUnits.size() == r.parameterNames.size() && !r.parameterUnits.empty() ? r.parameterUnits
                                                                                         : unitsOf(r.model);
}

// The q of each fitted radius (a parameter in pixels other than the centre): as fitted
// where the fit was in q, else as the fit window's edges are taken to q; null without a
// scale or a fit's values.
std::string radiiQObject(const processing_result& r, double framePixelSize)
{
    if (r.fittedInQ && r.processed() && !r.fitFailed() && r.parameterUnits.size() == r.fit.size()) {
        json_object o;
        for (size_t i = 0; i + 2 < r.fit.size(); ++i)
            if (r.parameterUnits[i] == model_template::qRadiusUnit)
                o.add(r.parameterNames[i].c_str(), jsonNumber(r.fit[i]));
        return o.empty() ? "{}" : o.close();
    }
    const std::vector<std::string>& units = unitsOf(r.model);
    const size_t n = r.fit.size();
    if (!r.scale.hasScale() || !r.processed() || r.fitFailed() || units.size() != n || r.parameterNames.size() != n)
        return "null";
    json_object o;
    // The centre, the last two parameters, is a position, not a radius.
    for (size_t i = 0; i + 2 < n; ++i)
        if (units[i] == "pixels")
            o.add(r.parameterNames[i].c_str(), jsonNumber(qOfRadius(r.scale, r.fit[i] / framePixelSize)));
    return o.empty() ? "{}" : o.close();
}

// Every model tried with "auto" and how it ended; null where one model was fitted.
std::string modelsArray(const processing_result& r)
{
    if (r.models.empty())
        return "null";
    std::string out = "[";
    for (size_t i = 0; i < r.models.size(); ++i) {
        const model_choice& c = r.models[i];
        json_object o;
        o.add("model", jsonString(c.model));
        o.add("status", jsonString(c.status));
        o.add("chi2", jsonNumber(c.chi2));
        o.add("pixels", std::to_string(c.pixels));
        o.add("parameters", std::to_string(c.parameters));
        o.add("freeParameters", std::to_string(c.freeParameters));
        o.add("criterion", jsonNumber(c.criterion));
        o.add("verdict", c.verdict.empty() ? "null" : jsonString(c.verdict));
        out += (i ? "," : "") + o.close();
    }
    return out + "]";
}

// Where the beam centre came from and the scale that makes q: the centre the ellipse
// estimate's rings were drawn around (in the frame's pixels), the pixel size (of one frame
// pixel) and distance in metres, the wavelength in ångström, the rotations, the fit window's edges in
// pixels and in 1/Å, I0 on the q scale (Porod's) and the q of the fitted radii; null where
// there is none.
std::string geometryObject(const processing_result& r, double framePixelSize)
{
    const auto numberOrNull = [](double v) { return std::isnan(v) ? std::string("null") : jsonNumber(v); };
    json_object o;
    o.add("beamCentre", r.beamCentreSource.empty() ? "null" : jsonArray({r.beamCentreX, r.beamCentreY}));
    o.add("beamCentreSource", r.beamCentreSource.empty() ? "null" : jsonString(r.beamCentreSource));
    o.add("beamCentreProblem", r.beamCentreProblem.empty() ? "null" : jsonString(r.beamCentreProblem));
    const bool scaled = r.scale.hasScale();
    o.add("source", scaled ? jsonString(r.scaleSource) : "null");
    o.add("pixelSize", scaled ? jsonNumber(r.scale.pixelSize) : "null");
    o.add("distance", scaled ? jsonNumber(r.scale.distance) : "null");
    o.add("wavelength", scaled ? jsonNumber(r.scale.wavelength) : "null");
    // The detector's rotations (pyFAI's rot1..rot3, radians), where the direct beam meets it
    // as its geometry says (a PONI file's, off the frame as it may be), and where each number
    // came from.
    o.add("rot1", scaled ? jsonNumber(r.scale.rot1) : "null");
    o.add("rot2", scaled ? jsonNumber(r.scale.rot2) : "null");
    o.add("rot3", scaled ? jsonNumber(r.scale.rot3) : "null");
    o.add("directBeam", scaled && r.scale.hasBeamCentre() ? jsonArray({r.scale.beamCentreX, r.scale.beamCentreY})
                                                          : "null");
    json_object sources;
    const std::string scaleSource = scaled ? jsonString(r.scaleSource) : "null";
    sources.add("beamCentre", r.beamCentreSource.empty() ? "null" : jsonString(r.beamCentreSource));
    for (const char* number : {"pixelSize", "distance", "wavelength", "tilt"})
        sources.add(number, scaleSource);
    o.add("sources", sources.close());
    const bool fitted = r.processed();
    o.add("fitWindow", fitted ? jsonArray({r.fitMinRadius, r.fitMaxRadius}) : "null");
    o.add("qFitWindow", fitted && scaled ? jsonArray({r.fitMinQ, r.fitMaxQ}) : "null");
    o.add("I0q", numberOrNull(r.I0q));
    o.add("I0qError", numberOrNull(r.I0qError));
    o.add("radiiQ", radiiQObject(r, framePixelSize));
    return o.close();
}

}  // namespace

namespace {
// A parameter held on a bound has no uncertainty of its own: NaN, written as null.
std::vector<double> errorsOffBounds(const processing_result& r)
{
    std::vector<double> errors = r.fitErrors;
    for (size_t i = 0; i < errors.size(); ++i)
        if (r.heldOnBound(i))
            errors[i] = std::nan("");
    return errors;
}
}  // namespace

std::string jsonLine(const std::string& file, const detector_frame& frame, const processing_result& r, int binning,
                     const std::string& reason, long long warnings)
{
    const bool processed = r.processed();
    json_object o;
    o.add("file", jsonString(file));
    o.add("sampleName", jsonString(frame.sampleName));
    o.add("fileName", jsonString(frame.fileName));
    o.add("status", jsonString(r.status));
    o.add("verdict", r.verdict.empty() ? "null" : jsonString(r.verdict));
    o.add("verdictReasons", jsonStrings(r.verdictReasons));
    o.add("model", r.model.empty() ? "null" : jsonString(r.model));
    o.add("parameterNames", jsonStrings(r.parameterNames));
    o.add("parameterUnits", jsonStrings(r.parameterNames.empty() ? std::vector<std::string>() : fittedUnits(r)));
    std::vector<std::string> fixed;
    for (size_t i = 0; i < r.fixedParameters.size() && i < r.parameterNames.size(); ++i)
        if (r.fixedParameters[i])
            fixed.push_back(r.parameterNames[i]);
    o.add("fixed", jsonStrings(fixed));
    o.add("models", modelsArray(r));
    o.add("ellipse", jsonArray(r.ellipse));
    o.add("ellipseErrors", jsonArray(r.ellipseErrors));
    o.add("sigmaMin", processed ? jsonNumber(r.sigmaMin) : "null");
    o.add("sigmaMax", processed ? jsonNumber(r.sigmaMax) : "null");
    o.add("regression", jsonArray(r.regression));
    o.add("start", jsonArray(r.start));
    o.add("startErrors", jsonArray(r.startErrors));
    o.add("fit", jsonArray(r.fit));
    o.add("fitErrors", jsonArray(errorsOffBounds(r)));
    o.add("chi2Start", processed ? jsonNumber(r.chi2Start) : "null");
    o.add("chi2Fit", processed ? jsonNumber(r.chi2Fit) : "null");
    o.add("statistic", r.statistic.empty() ? "null" : jsonString(r.statistic));
    o.add("goodness", processed ? jsonNumber(r.goodness) : "null");
    o.add("chi2PerDof", processed ? jsonNumber(r.chi2PerDof) : "null");
    o.add("resultLine", jsonString(r.resultText));
    o.add("evaluations", std::to_string(r.evaluations));
    o.add("nloptResult", r.nloptResult.empty() ? "null" : jsonString(r.nloptResult));
    o.add("atBounds", jsonStrings(r.atBounds));
    o.add("fitCovariance", jsonArray(r.fitCovariance));
    o.add("fitStdErrors", jsonArray(r.fitStdErrors));
    o.add("binning", std::to_string(binning));
    o.add("orientation", orientationObject(r));
    o.add("reason", reason.empty() ? "null" : jsonString(reason));
    o.add("warnings", std::to_string(warnings));
    // The centre in the detector's own pixels, whatever the binning: the fitted x0 and y0
    // are counted in binned ones.
    const size_t n = r.fit.size();
    if (processed && n >= 2) {
        const std::vector<double> errors = errorsOffBounds(r);
        o.add("detectorCentre", jsonArray({detectorPixel(r.fit[n - 2], binning), detectorPixel(r.fit[n - 1], binning)}));
        o.add("detectorCentreErrors", jsonArray({errors[n - 2] * binning, errors[n - 1] * binning}));
    } else {
        o.add("detectorCentre", "null");
        o.add("detectorCentreErrors", "null");
    }
    o.add("geometry", geometryObject(r, frame.pixelSize));
    return o.close();
}
