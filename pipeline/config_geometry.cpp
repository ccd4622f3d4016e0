#include "pipeline/config_geometry.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

#include "geometry/lab_frame.h"
#include "io/file_frames.h"
#include "support/messages.h"
#include "support/number_scan.h"

namespace {

// An end of a bound: empty (open, the given infinity) or the whole text a finite number.
bool parseEnd(const std::string& text, double open, double& value)
{
    if (text.empty()) {
        value = open;
        return true;
    }
    const char* stop = scanDouble(text.c_str(), value);
    return stop == text.c_str() + text.size() && !std::isspace(static_cast<unsigned char>(text[0])) &&
           std::isfinite(value);
}

}  // namespace

bool parseParameterBound(const std::string& text, parameter_bound& bound)
{
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        return false;
    const size_t colon = text.find(':', equals + 1);
    if (colon == std::string::npos)
        return false;
    parameter_bound b;
    b.name = text.substr(0, equals);
    if (!parseEnd(text.substr(equals + 1, colon - equals - 1), -HUGE_VAL, b.lower) ||
        !parseEnd(text.substr(colon + 1), HUGE_VAL, b.upper))
        return false;
    bound = b;
    return true;
}

std::string parseParameterBounds(const std::string& text, std::vector<parameter_bound>& bounds)
{
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        parameter_bound b;
        if (!parseParameterBound(word, b))
            return word;
        bounds.push_back(b);
    }
    return std::string();
}

std::string poniGeometry(const poni_file& poni, const std::string& name, int bin, detector_geometry& geometry)
{
    // One pixel size makes the frame's radii and the lab vector alike; a rectangular pixel
    // would need both in every radius the processing draws.
    if (std::fabs(poni.pixel1 - poni.pixel2) > 1e-9 * std::max(poni.pixel1, poni.pixel2))
        return name + ": pixels of " + formatG(poni.pixel1) + " x " + formatG(poni.pixel2) +
               " m (PixelSize1 x PixelSize2) are not square; only square pixels are supported";
    double x = 0.0, y = 0.0;
    if (!beamCentreOfPoni(poni.distance, poni.poni1, poni.poni2, poni.pixel1, poni.pixel2, poni.rot1, poni.rot2, x,
                          y) ||
        !std::isfinite(x) || !std::isfinite(y))
        return name + ": Rot1 " + formatG(poni.rot1) + " and Rot2 " + formatG(poni.rot2) +
               " turn the detector to or past the beam";
    detector_geometry g;
    g.pixelSize = poni.pixel1 * bin;
    g.distance = poni.distance;
    g.wavelength = poni.wavelength * 1e10;
    g.rot1 = poni.rot1;
    g.rot2 = poni.rot2;
    g.rot3 = poni.rot3;
    // Block c of a binned frame holds image pixels cN .. cN + N - 1.
    g.beamCentreX = (x - (bin - 1) * 0.5) / bin;
    g.beamCentreY = (y - (bin - 1) * 0.5) / bin;
    geometry = g;
    return std::string();
}

std::string applyPoniFile(const std::string& path, int bin, processing_settings& settings)
{
    poni_file poni;
    std::string problem = readPoniFile(path, poni);
    detector_geometry g;
    if (problem.empty())
        problem = poniGeometry(poni, path, bin, g);
    if (!problem.empty())
        return problem;
    const std::string source = "poni " + path;
    settings.scale = g;
    settings.scaleGivenBy = source;
    settings.beamCentre = beam_centre_rule::given;
    settings.beamCentreX = g.beamCentreX;
    settings.beamCentreY = g.beamCentreY;
    settings.beamCentreGivenBy = source;
    return std::string();
}

std::string configKeyProblem(const std::string& key, const std::string& text)
{
    if (key == "binning") {
        frame_load_options none;
        none.bin = 0;
        return loadOptionsProblem(none);
    }
    return unreadValueProblem(key, text);
}

std::vector<config_problem> unreadProblems(const config_settings& config, const std::vector<std::string>& keys)
{
    std::vector<config_problem> problems;
    for (const std::string& key : keys) {
        // A key an earlier line set keeps that value: the later line changes nothing.
        const auto unread = config.unread.find(key);
        if (unread != config.unread.end() && !config.holds(key))
            problems.push_back({key, configKeyProblem(key, unread->second)});
    }
    return problems;
}

void configBand(const config_settings& config, double& lo, double& hi)
{
    const bool min = config.holds("minRadius_azimuthal") || config.minRadius_azimuthal >= 0.0;
    const bool max = config.holds("maxRadius_azimuthal") || config.maxRadius_azimuthal >= 0.0;
    if (!min && !max) {
        lo = hi = -1.0;
        return;
    }
    // A band given is judged as a band: a missing or negative end is no end.
    processing_settings band;
    setGivenBand(band, min ? config.minRadius_azimuthal : std::nan(""), max ? config.maxRadius_azimuthal : std::nan(""));
    lo = band.azimuthalMinRadius;
    hi = band.azimuthalMaxRadius;
}

std::vector<config_problem> applyConfigGeometry(const config_settings& config, int bin, processing_settings& settings)
{
    std::vector<config_problem> problems;
    // A group one of whose keys holds a value that cannot be read is left out, in its words.
    const auto unread = [&](const char* keys, const std::vector<std::string>& names) {
        const std::vector<config_problem> found = unreadProblems(config, names);
        if (!found.empty())
            problems.push_back({keys, found.front().text});
        return !found.empty();
    };
    // The keys' own problem, in settingsProblem's words, judged with the rest at its defaults.
    const auto judge = [&](const char* keys, const processing_settings& alone) {
        const std::string problem = settingsProblem(alone);
        if (!problem.empty())
            problems.push_back({keys, std::string(keys) + ": " + problem});
        return problem.empty();
    };
    if (!unread("minRadius_ellipse and maxRadius_ellipse", {"minRadius_ellipse", "maxRadius_ellipse"}) &&
        (config.minRadius_ellipse >= 0.0 || config.maxRadius_ellipse >= 0.0 || config.holds("minRadius_ellipse") ||
         config.holds("maxRadius_ellipse"))) {
        processing_settings alone;
        alone.ellipseInnerRing = config.minRadius_ellipse;
        alone.ellipseOuterRing = config.maxRadius_ellipse;
        if (judge("minRadius_ellipse and maxRadius_ellipse", alone)) {
            settings.ellipseInnerRing = config.minRadius_ellipse;
            settings.ellipseOuterRing = config.maxRadius_ellipse;
        }
    }
    const bool scaleKeys =
        !std::isnan(config.pixelSize) || !std::isnan(config.detectorDistance) || !std::isnan(config.wavelength);
    // A PONI file's centre is the rings' unless the file's own centre keys say otherwise.
    bool poniApplied = false;
    if (!unread("poni", {"poni"}) && !config.poni.empty()) {
        if (scaleKeys) {
            problems.push_back({"poni", "poni: give poni or pixelSize, detectorDistance and wavelength, not both"});
        } else {
            const std::string problem = applyPoniFile(config.poni, bin, settings);
            poniApplied = problem.empty();
            if (!poniApplied)
                problems.push_back({"poni", "poni: " + problem});
        }
    }
    bool centreGiven = false;
    if (!unread("beamCentreX and beamCentreY", {"beamCentreX", "beamCentreY"}) &&
        (!std::isnan(config.beamCentreX) || !std::isnan(config.beamCentreY))) {
        processing_settings alone;
        alone.beamCentre = beam_centre_rule::given;
        alone.beamCentreX = config.beamCentreX;
        alone.beamCentreY = config.beamCentreY;
        centreGiven = judge("beamCentreX and beamCentreY", alone);
        if (centreGiven) {
            settings.beamCentre = beam_centre_rule::given;
            settings.beamCentreX = config.beamCentreX;
            settings.beamCentreY = config.beamCentreY;
            settings.beamCentreGivenBy = "config";
        }
    }
    if (!unread("beamCentre", {"beamCentre"}) && !centreGiven && !config.beamCentre.empty()) {
        if (config.beamCentre == "auto")
            settings.beamCentre = beam_centre_rule::automatic;
        else if (config.beamCentre == "middle")
            settings.beamCentre = beam_centre_rule::middle;
        else
            problems.push_back({"beamCentre", "beamCentre takes 'auto' or 'middle', not '" + config.beamCentre + "'"});
    }
    if (!unread("pixelSize, detectorDistance and wavelength", {"pixelSize", "detectorDistance", "wavelength"}) &&
        scaleKeys && !poniApplied) {
        processing_settings alone;
        // The pixel given is the detector's; a frame's pixel is bin x bin of them.
        alone.scale.pixelSize = config.pixelSize * bin;
        alone.scale.distance = config.detectorDistance;
        alone.scale.wavelength = config.wavelength;
        if (judge("pixelSize, detectorDistance and wavelength", alone)) {
            settings.scale = alone.scale;
            settings.scaleGivenBy = "config";
        }
    }
    // The names' own words name the key.
    if (!unread("model", {"model"}) && !config.model.empty()) {
        const std::string problem = modelNameProblem(config.model);
        if (problem.empty())
            settings.model = config.model;
        else
            problems.push_back({"model", problem});
    }
    if (!unread("statistic", {"statistic"}) && !config.statistic.empty() &&
        !statisticRuleOf(config.statistic, settings.statistic))
        problems.push_back({"statistic", statisticNameProblem(config.statistic)});
    if (!unread("bound", {"bound"}) && !config.bound.empty()) {
        std::vector<parameter_bound> bounds;
        const std::string word = parseParameterBounds(config.bound, bounds);
        processing_settings alone;
        alone.model = settings.model;
        alone.parameterBounds = bounds;
        const std::string problem = settingsProblem(alone);
        if (!word.empty())
            problems.push_back(
                {"bound", "bound takes NAME=LO:HI, a parameter's name and two numbers or empty ends, not '" + word + "'"});
        else if (!problem.empty())
            problems.push_back({"bound", problem});
        else
            settings.parameterBounds = bounds;
    }
    return problems;
}
