#pragma once
// The lines of "rumogui.conf" as readConfig understands them, without the window, so that
// the grammar can be tested and fuzzed on its own.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>

struct config_settings {
    double minRadius_screen = 5.0;
    double maxRadius_screen = 25.0;
    double minRadius_chi2 = 5.0;
    double maxRadius_chi2 = 25.0;
    // The bytes between the quotes, UTF-8 by convention; empty when no line set them.
    std::string workingFolder;
    std::string workingFile;
    // The mask image's path (same convention); empty when no line set it.
    std::string maskFile;
    // N x N binning; a value that is no whole number in the int32 range does not convert.
    int32_t binning = 1;
    // The most pixels of a frame after binning and padding; below 1 (no line): the default.
    int32_t maxPixels = -1;
    // The azimuthal profile's band; negative (no line): the fit window.
    double minRadius_azimuthal = -1.0;
    double maxRadius_azimuthal = -1.0;
    // The detector map: the colour-scale limits as typed (empty: the frame's extremes), a
    // linear colour scale instead of the logarithmic one, and rows drawn downwards.
    std::string colourMin;
    std::string colourMax;
    bool colourScaleLinear = false;
    bool rowsDown = false;
    // The ellipse estimate's rings; negative (no line): the processing's defaults.
    double minRadius_ellipse = -1.0;
    double maxRadius_ellipse = -1.0;
    // The beam centre in the frame's pixels (x the column, y the row); NaN (no line): none.
    double beamCentreX = std::nan("");
    double beamCentreY = std::nan("");
    // beamCentre='auto' or 'middle': how the centre is found without beamCentreX and Y;
    // empty (no line): the standard rule.
    std::string beamCentre;
    // The detector's scale for q: pixel size and distance in metres, wavelength in
    // ångström; NaN (no line): the files' own.
    double pixelSize = std::nan("");
    double detectorDistance = std::nan("");
    double wavelength = std::nan("");
    // poni='<path>': a PONI file's geometry and beam centre; empty (no line): none.
    std::string poni;
    // model='<key>' or 'auto': the fit model; empty (no line): Porod.
    std::string model;
    // statistic='chi2', 'poisson' or 'auto': what the fit minimises; empty (no line): auto.
    std::string statistic;
    // bound='NAME=LO:HI ...': the user's bounds of parameters, as typed; empty (no line): none.
    std::string bound;
    // Beyond the six keys of the first configuration: the keys a line set, whatever the
    // value (a negative radius is judged, not taken for no line); and the keys whose last
    // line holds a value that cannot be read (no number, no whole number, no quotes, a word
    // the key does not take), with that value as held. Such a line changes nothing, and a
    // later line the key can read clears it.
    std::set<std::string> given;
    std::map<std::string, std::string> unread;
    bool holds(const std::string& key) const { return given.count(key) > 0; }
};

// Why an unread value cannot be read, naming its key: "KEY: needs a number, not 'TEXT'" and
// the like.
std::string unreadValueProblem(const std::string& key, const std::string& text);

// The two values of colourScale; any other leaves the setting as it was.
constexpr const char* logColourScale = "log";
constexpr const char* linearColourScale = "linear";

// Every key whose pattern the line matches and whose value converts is stored.
void readConfigLine(const std::string& line, config_settings& settings);

// The most a configuration file may hold. Its keys take a few hundred bytes, but a line is
// read whole however long (a path of megabytes is taken as it stands).
constexpr uint64_t maxConfigBytes = uint64_t(16) << 20;

// Every line of the stream in turn; the last occurrence of a key wins. False, with settings
// as they were, when the stream holds more than maxConfigBytes (an endless input such as
// /dev/zero, a file that is no configuration): it is not read further.
bool readConfigLines(std::FILE* file, config_settings& settings);
