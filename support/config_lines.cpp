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
bool readWholeNumber(const std::string& line, const char* pattern, int32_t& target)
{
    double value;
    if (!(std::sscanf(line.c_str(), pattern, &value) == 1 && std::floor(value) == value &&
          value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()))
        return false;
    target = static_cast<int32_t>(value);
    return true;
}

// The value runs to the next quote or, without one, to the end of the line,
// line-end characters included.
bool readText(const std::string& line, const char* pattern, std::string& target)
{
    std::vector<char> value(line.size() + 1, '\0');
    if (std::sscanf(line.c_str(), pattern, value.data()) != 1)
        return false;
    target = value.data();
    return true;
}

}  // namespace

namespace {

// Where the value of key starts on the line (after blanks, the key, blanks and "="); npos
// where the line does not name the key.
size_t valueAt(const std::string& line, const std::string& key)
{
    int at = -1;
    const std::string pattern = " " + key + " =%n";
    if (std::sscanf(line.c_str(), pattern.c_str(), &at) != 0 || at < 0)
        return std::string::npos;
    return static_cast<size_t>(at);
}

// The value as held: blanks before it and the line end after it cut.
std::string heldText(const std::string& line, size_t at)
{
    const size_t begin = line.find_first_not_of(" \t", at);
    if (begin == std::string::npos)
        return std::string();
    const size_t end = line.find_last_not_of(" \t\r\n");
    return end < begin ? std::string() : line.substr(begin, end - begin + 1);
}

// A key of the later configurations: read takes the value from the text after "=" and says
// whether it could; the key is then given, or unread with the text it held.
template <typename Read>
void readKey(const std::string& line, const char* key, config_settings& settings, Read read)
{
    const size_t at = valueAt(line, key);
    if (at == std::string::npos)
        return;
    const std::string rest = line.substr(at);
    if (read(rest)) {
        settings.given.insert(key);
        settings.unread.erase(key);
    } else {
        settings.unread[key] = heldText(line, at);
    }
}

void numberKey(const std::string& line, const char* key, double& target, config_settings& settings)
{
    readKey(line, key, settings, [&](const std::string& rest) {
        double value;
        if (std::sscanf(rest.c_str(), " %lf", &value) != 1 || std::isnan(value))
            return false;
        target = value;
        return true;
    });
}

void wholeKey(const std::string& line, const char* key, int32_t& target, config_settings& settings)
{
    readKey(line, key, settings, [&](const std::string& rest) { return readWholeNumber(rest, " %lf", target); });
}

// Quoted text; empty quotes are no value, as for the six keys.
void textKey(const std::string& line, const char* key, std::string& target, config_settings& settings)
{
    const size_t at = valueAt(line, key);
    if (at == std::string::npos)
        return;
    const size_t quote = line.find_first_not_of(" \t\r\n", at);
    if (quote != std::string::npos && line[quote] == '\'') {
        if (readText(line.substr(quote), "'%[^']", target)) {
            settings.given.insert(key);
            settings.unread.erase(key);
        }
        return;
    }
    settings.unread[key] = heldText(line, at);
}

// Quoted words of a closed set.
template <typename Take>
void wordKey(const std::string& line, const char* key, config_settings& settings, Take take)
{
    const size_t at = valueAt(line, key);
    if (at == std::string::npos)
        return;
    std::string word;
    readText(line.substr(at), " '%[^']", word);
    if (take(word)) {
        settings.given.insert(key);
        settings.unread.erase(key);
    } else if (word.empty() && line.find("''", at) != std::string::npos) {
        return;
    } else {
        settings.unread[key] = heldText(line, at);
    }
}

}  // namespace

void readConfigLine(const std::string& line, config_settings& settings)
{
    // The six keys of the first configuration: a value that does not convert is no line.
    readNumber(line, " minRadius_screen = %lf", settings.minRadius_screen);
    readNumber(line, " maxRadius_screen = %lf", settings.maxRadius_screen);
    readNumber(line, " minRadius_chi2 = %lf", settings.minRadius_chi2);
    readNumber(line, " maxRadius_chi2 = %lf", settings.maxRadius_chi2);
    readText(line, " workingFolder = '%[^']", settings.workingFolder);
    readText(line, " workingFile = '%[^']", settings.workingFile);
    textKey(line, "maskFile", settings.maskFile, settings);
    wholeKey(line, "binning", settings.binning, settings);
    wholeKey(line, "maxPixels", settings.maxPixels, settings);
    numberKey(line, "minRadius_azimuthal", settings.minRadius_azimuthal, settings);
    numberKey(line, "maxRadius_azimuthal", settings.maxRadius_azimuthal, settings);
    textKey(line, "colourMin", settings.colourMin, settings);
    textKey(line, "colourMax", settings.colourMax, settings);
    wordKey(line, "colourScale", settings, [&](const std::string& word) {
        if (word != linearColourScale && word != logColourScale)
            return false;
        settings.colourScaleLinear = word == linearColourScale;
        return true;
    });
    readKey(line, "rowsDown", settings, [&](const std::string& rest) {
        int32_t value = -1;
        if (!readWholeNumber(rest, " %lf", value) || (value != 0 && value != 1))
            return false;
        settings.rowsDown = value == 1;
        return true;
    });
    numberKey(line, "minRadius_ellipse", settings.minRadius_ellipse, settings);
    numberKey(line, "maxRadius_ellipse", settings.maxRadius_ellipse, settings);
    numberKey(line, "beamCentreX", settings.beamCentreX, settings);
    numberKey(line, "beamCentreY", settings.beamCentreY, settings);
    textKey(line, "beamCentre", settings.beamCentre, settings);
    numberKey(line, "pixelSize", settings.pixelSize, settings);
    numberKey(line, "detectorDistance", settings.detectorDistance, settings);
    numberKey(line, "wavelength", settings.wavelength, settings);
    textKey(line, "poni", settings.poni, settings);
    textKey(line, "model", settings.model, settings);
    textKey(line, "statistic", settings.statistic, settings);
    textKey(line, "bound", settings.bound, settings);
}

std::string unreadValueProblem(const std::string& key, const std::string& text)
{
    const std::string value = "'" + text + "'";
    if (key == "rowsDown")
        return "rowsDown: needs 0 or 1, not " + value;
    if (key == "colourScale")
        return std::string("colourScale: needs '") + logColourScale + "' or '" + linearColourScale + "', not " + text;
    if (key == "binning" || key == "maxPixels")
        return key + ": needs a whole number, not " + value;
    for (const char* quoted : {"maskFile", "colourMin", "colourMax", "beamCentre", "poni", "model", "statistic", "bound"})
        if (key == quoted)
            return key + ": needs its value in single quotes, not " + text;
    return key + ": needs a number, not " + value;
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
