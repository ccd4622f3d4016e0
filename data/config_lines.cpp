/*
 * Fills the settings from "name = value" lines, trying each line against all six patterns.
 * Unmatched lines change nothing, so earlier values stay, and a repeated name takes its last
 * value.
 */
#include "data/config_lines.h"

#include <vector>

#include "data/line_reader.h"

namespace {

void readNumber(const std::string& line, const char* pattern, double& target)
{
    // Left unset on purpose: it is read only after sscanf reports one conversion.
    double value;
    if (std::sscanf(line.c_str(), pattern, &value) == 1)
        target = value;
}

// The value runs to the next quote or, without one, to the end of the line,
// line-end characters included.
void readText(const std::string& line, const char* pattern, std::string& target)
{
    // The match cannot outgrow the line, so its length plus the terminator suffices. An empty ''
    // matches nothing and keeps the old target.
    std::vector<char> value(line.size() + 1, '\0');
    if (std::sscanf(line.c_str(), pattern, value.data()) == 1)
        target = value.data();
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
}

void readConfigLines(std::FILE* file, config_settings& settings)
{
    std::string line;
    while (readLine(file, line))
        readConfigLine(line, settings);
}
