#include "pipeline/config_geometry.h"

#include <cctype>
#include <cmath>
#include <sstream>

#include "fit/model_catalogue.h"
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

std::string applyConfigGeometry(const config_settings& config, int bin, processing_settings& target)
{
    processing_settings settings = target;
    if (config.minRadius_ellipse >= 0.0 || config.maxRadius_ellipse >= 0.0) {
        if (!(config.minRadius_ellipse > 0.0 && config.minRadius_ellipse < config.maxRadius_ellipse &&
              std::isfinite(config.maxRadius_ellipse)))
            return "minRadius_ellipse and maxRadius_ellipse need 0 < R1 < R2";
        settings.ellipseInnerRing = config.minRadius_ellipse;
        settings.ellipseOuterRing = config.maxRadius_ellipse;
    }
    if (!std::isnan(config.beamCentreX) || !std::isnan(config.beamCentreY)) {
        if (!std::isfinite(config.beamCentreX) || !std::isfinite(config.beamCentreY))
            return "beamCentreX and beamCentreY need two finite numbers";
        settings.beamCentre = beam_centre_rule::given;
        settings.beamCentreX = config.beamCentreX;
        settings.beamCentreY = config.beamCentreY;
        settings.beamCentreGivenBy = "config";
    } else if (config.beamCentre == "auto") {
        settings.beamCentre = beam_centre_rule::automatic;
    } else if (config.beamCentre == "middle") {
        settings.beamCentre = beam_centre_rule::middle;
    } else if (!config.beamCentre.empty())
        return "beamCentre takes 'auto' or 'middle', not '" + config.beamCentre + "'";
    const double scale[3] = {config.pixelSize, config.detectorDistance, config.wavelength};
    const int set = !std::isnan(scale[0]) + !std::isnan(scale[1]) + !std::isnan(scale[2]);
    if (set > 0) {
        if (set < 3 || !(scale[0] > 0 && scale[1] > 0 && scale[2] > 0) || !std::isfinite(scale[0]) ||
            !std::isfinite(scale[1]) || !std::isfinite(scale[2]))
            return "pixelSize, detectorDistance and wavelength need three positive numbers";
        // The pixel given is the detector's; a frame's pixel is bin x bin of them.
        settings.scale.pixelSize = config.pixelSize * bin;
        settings.scale.distance = config.detectorDistance;
        settings.scale.wavelength = config.wavelength;
        settings.scaleGivenBy = "config";
    }
    if (!config.model.empty()) {
        if (config.model != automaticModel && !makeModel(config.model, 1.0)) {
            std::string keys;
            for (const std::string& key : modelKeys())
                keys += "'" + key + "', ";
            return "model takes " + keys + "or 'auto', not '" + config.model + "'";
        }
        settings.model = config.model;
    }
    if (!config.statistic.empty() && !statisticRuleOf(config.statistic, settings.statistic))
        return "statistic takes 'chi2', 'poisson' or 'auto', not '" + config.statistic + "'";
    if (!config.bound.empty()) {
        std::vector<parameter_bound> bounds;
        const std::string word = parseParameterBounds(config.bound, bounds);
        if (!word.empty())
            return "bound takes NAME=LO:HI, a parameter's name and two numbers or empty ends, not '" + word + "'";
        processing_settings alone;
        alone.model = settings.model;
        alone.parameterBounds = bounds;
        const std::string problem = settingsProblem(alone);
        if (!problem.empty())
            return problem;
        settings.parameterBounds = bounds;
    }
    target = settings;
    return std::string();
}

