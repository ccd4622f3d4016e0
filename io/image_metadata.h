#pragma once
// The numbers of a detector file's metadata (beam centre, pixel size, distance, wavelength)
// as every reader takes them, with one wording for the notes on a key that cannot be used.
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "frame/detector_image.h"

// How the readers take numbers from a file's metadata, so that every format words its notes
// alike. All of it is inline: the readers' module links nothing of the program.
namespace image_metadata {

// A beam-centre coordinate may be zero; a length or a wavelength must be above it.
enum class kind { coordinate, positive };

// A number in the "C" notation whatever the process's locale, blanks around it allowed;
// false when the text is anything else.
inline bool parseNumber(const std::string& text, double& value)
{
    size_t begin = text.find_first_not_of(" \t\r\n");
    const size_t end = text.find_last_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return false;
    if (text[begin] == '+' && begin + 1 < text.size() && text[begin + 1] != '-')
        ++begin;
    const char* first = text.data() + begin;
    const char* last = text.data() + end + 1;
    const std::from_chars_result result = std::from_chars(first, last, value);
    return result.ec == std::errc() && result.ptr == last && first != last;
}

// A file's text as a note shows it: quoted, on one line, at most 40 characters.
inline std::string quoted(const std::string& text)
{
    std::string line;
    for (const char c : text.substr(0, 40))
        line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    return "'" + line + (text.size() > 40 ? "...'" : "'");
}

// A number as a note shows it, independent of the locale.
inline std::string shown(double value)
{
    if (std::isnan(value))
        return "nan";
    char text[32];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

inline std::string note(const std::string& key, const std::string& why) { return key + ": " + why + ", ignored"; }

// EDF Center_1/2 (pyFAI's getSPD, the ESRF convention), the Pilatus Beam_xy and NeXus
// beam_center_x/y count from the outer corner of the first pixel: pixel i spans [i, i + 1)
// and its centre lies at i + 0.5. An image's coordinates put pixel i's centre at i.
inline double pixelCentreOf(double fromCorner) { return fromCorner - 0.5; }

// The factor from a file's unit to the image's, as a product and a quotient of exact
// numbers: mm to m divides by 1000, which rounds once where multiplying by 0.001 would twice.
struct scale {
    double times = 1;
    double per = 1;
    double of(double value) const { return value * times / per; }
};

// value (as the file shows it: asShown) into target, in the image's unit, when it can stand;
// otherwise target is left as it is and one note naming key joins notes.
inline bool take(double value, const std::string& asShown, scale unit, kind k, const std::string& key,
                 double& target, std::vector<std::string>& notes)
{
    // In the image's unit a huge or tiny value may leave the doubles (1e300 m is no wavelength in Å).
    const double converted = unit.of(value);
    const char* why = !std::isfinite(value)                     ? "not finite"
                      : k == kind::positive && !(value > 0)     ? "not above zero"
                      : !(value >= 0)                           ? "negative"
                      : !std::isfinite(converted)               ? "out of range"
                      : k == kind::positive && !(converted > 0) ? "out of range"
                                                                : nullptr;
    if (why != nullptr) {
        notes.push_back(note(key, std::string(why) + " (" + asShown + ")"));
        return false;
    }
    target = converted;
    return true;
}

inline bool takeNumber(double value, scale unit, kind k, const std::string& key, double& target,
                       std::vector<std::string>& notes)
{
    return take(value, shown(value), unit, k, key, target, notes);
}

inline bool takeText(const std::string& text, scale unit, kind k, const std::string& key, double& target,
                     std::vector<std::string>& notes)
{
    double value = 0;
    if (!parseNumber(text, value)) {
        notes.push_back(note(key, "not a number (" + quoted(text) + ")"));
        return false;
    }
    return take(value, quoted(text), unit, k, key, target, notes);
}

inline std::string lowered(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A length unit ("m", "mm", "um", "µm", "micron", "nm") as its factor to metres; false when
// the unit is none of them.
inline bool metresOf(const std::string& unit, scale& factor)
{
    const std::string u = lowered(unit);
    if (u == "m" || u == "metre" || u == "meter" || u == "metres" || u == "meters")
        factor = scale{1, 1};
    else if (u == "mm" || u == "millimetre" || u == "millimeter" || u == "millimetres" || u == "millimeters")
        factor = scale{1, 1e3};
    else if (u == "um" || u == "\xc2\xb5m" || u == "\xce\xbcm" || u == "micron" || u == "microns" ||
             u == "micrometre" || u == "micrometer" || u == "micrometres" || u == "micrometers")
        factor = scale{1, 1e6};
    else if (u == "nm" || u == "nanometre" || u == "nanometer" || u == "nanometres" || u == "nanometers")
        factor = scale{1, 1e9};
    else
        return false;
    return true;
}

// A wavelength unit ("A", "Angstrom", "Å", "nm", "m") as its factor to ångström; false when
// the unit is none of them.
inline bool angstromOf(const std::string& unit, scale& factor)
{
    const std::string u = lowered(unit);
    if (u == "a" || u == "angstrom" || u == "angstroms" || u == "\xc3\x85" || u == "\xe2\x84\xab")
        factor = scale{1, 1};
    else if (u == "nm" || u == "nanometre" || u == "nanometer" || u == "nanometres" || u == "nanometers")
        factor = scale{10, 1};
    else if (u == "m" || u == "metre" || u == "meter" || u == "metres" || u == "meters")
        factor = scale{1e10, 1};
    else
        return false;
    return true;
}

}  // namespace image_metadata
