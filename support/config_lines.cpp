#include "support/config_lines.h"

#include <cmath>
#include <limits>
#include <vector>

#include "support/line_reader.h"

namespace {

void readNumber(const std::string& line, const char* pattern, double& target)
{
    double value;
    if (std::sscanf(line.c_str(), pattern, &value) == 1)
        target = value;
}

// Read as a number, so that "2.5" is refused rather than cut to 2.
void readWholeNumber(const std::string& line, const char* pattern, int32_t& target)
{
    double value;
    if (std::sscanf(line.c_str(), pattern, &value) == 1 && std::floor(value) == value &&
        value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max())
        target = static_cast<int32_t>(value);
}

// The value runs to the next quote or, without one, to the end of the line,
// line-end characters included.
void readText(const std::string& line, const char* pattern, std::string& target)
{
    std::vector<char> value(line.size() + 1, '\0');
    if (std::sscanf(line.c_str(), pattern, value.data()) == 1)
        target = value.data();
}

void readScale(const std::string& line, const char* pattern, bool& linear)
{
    std::string value;
    readText(line, pattern, value);
    if (value == linearColourScale)
        linear = true;
    else if (value == logColourScale)
        linear = false;
}

// 1 or 0; any other value leaves the flag as it was.
void readFlag(const std::string& line, const char* pattern, bool& flag)
{
    int32_t value = -1;
    readWholeNumber(line, pattern, value);
    if (value == 0 || value == 1)
        flag = value == 1;
}

}  // namespace

void readConfigLine(const std::string& line, config_settings& settings)
{
    readNumber(line, " minRadius_screen = %lf", settings.minRadius_screen);
    readNumber(line, " maxRadius_screen = %lf", settings.maxRadius_screen);
    readNumber(line, " minRadius_chi2 = %lf", settings.minRadius_chi2);
    readNumber(line, " maxRadius_chi2 = %lf", settings.maxRadius_chi2);
    readText(line, " workingFolder = '%[^']", settings.workingFolder);
    readText(line, " workingFile = '%[^']", settings.workingFile);
    readText(line, " maskFile = '%[^']", settings.maskFile);
    readWholeNumber(line, " binning = %lf", settings.binning);
    readWholeNumber(line, " maxPixels = %lf", settings.maxPixels);
    readNumber(line, " minRadius_azimuthal = %lf", settings.minRadius_azimuthal);
    readNumber(line, " maxRadius_azimuthal = %lf", settings.maxRadius_azimuthal);
    readText(line, " colourMin = '%[^']", settings.colourMin);
    readText(line, " colourMax = '%[^']", settings.colourMax);
    readScale(line, " colourScale = '%[^']", settings.colourScaleLinear);
    readFlag(line, " rowsDown = %lf", settings.rowsDown);
    readNumber(line, " minRadius_ellipse = %lf", settings.minRadius_ellipse);
    readNumber(line, " maxRadius_ellipse = %lf", settings.maxRadius_ellipse);
    readNumber(line, " beamCentreX = %lf", settings.beamCentreX);
    readNumber(line, " beamCentreY = %lf", settings.beamCentreY);
    readText(line, " beamCentre = '%[^']", settings.beamCentre);
    readNumber(line, " pixelSize = %lf", settings.pixelSize);
    readNumber(line, " detectorDistance = %lf", settings.detectorDistance);
    readNumber(line, " wavelength = %lf", settings.wavelength);
    readText(line, " model = '%[^']", settings.model);
    readText(line, " statistic = '%[^']", settings.statistic);
    readText(line, " bound = '%[^']", settings.bound);
}

bool readConfigLines(std::FILE* file, config_settings& settings)
{
    config_settings read = settings;
    std::string line;
    uint64_t budget = maxConfigBytes;
    bool overBudget = false;
    while (readLine(file, line, budget, overBudget))
        readConfigLine(line, read);
    if (overBudget)
        return false;
    settings = read;
    return true;
}
