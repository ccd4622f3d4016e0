#include "io/poni_file.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>

#include "support/line_reader.h"
#include "support/number_scan.h"

namespace {

std::string lowered(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Python's str.strip(): blanks, tabs, line ends, form feeds at both ends.
std::string stripped(const std::string& text)
{
    const char* blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The whole text one finite number, as the file writes it ("0.03", "1e-10").
bool wholeNumber(const std::string& text, double& value)
{
    if (text.empty() || text.find_first_of("xX") != std::string::npos)
        return false;
    const char* stop = scanDouble(text.c_str(), value);
    return stop == text.c_str() + text.size() && std::isfinite(value);
}

// A shown value, cut where it would flood a message.
std::string shown(const std::string& text)
{
    std::string s = text.size() > 40 ? text.substr(0, 40) + "..." : text;
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    return s;
}

// Detector_config: a JSON object. Only its members pixel1, pixel2, max_shape, splineFile
// and orientation matter; the rest is checked for form and skipped.
struct json_reader {
    const std::string& text;
    size_t at = 0;
    std::string problem;

    static constexpr int maxDepth = 32;

    void blanks()
    {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
    }
    bool fail(const std::string& why)
    {
        if (problem.empty())
            problem = why;
        return false;
    }
    bool literal(const char* word)
    {
        const size_t n = std::strlen(word);
        if (text.compare(at, n, word) != 0)
            return false;
        at += n;
        return true;
    }
    bool string(std::string& out)
    {
        if (at >= text.size() || text[at] != '"')
            return fail("a text in quotes expected at character " + std::to_string(at + 1));
        ++at;
        out.clear();
        while (at < text.size() && text[at] != '"') {
            if (text[at] == '\\') {
                ++at;
                if (at >= text.size())
                    break;
            }
            out += text[at++];
        }
        if (at >= text.size())
            return fail("a text without its closing quote");
        ++at;
        return true;
    }
    // A number, or json.dumps's NaN and Infinity (kept, to be refused where used).
    bool number(double& value)
    {
        if (literal("NaN")) {
            value = std::nan("");
            return true;
        }
        if (literal("Infinity")) {
            value = HUGE_VAL;
            return true;
        }
        if (literal("-Infinity")) {
            value = -HUGE_VAL;
            return true;
        }
        const size_t from = at;
        while (at < text.size() && std::strchr("+-0123456789.eE", text[at]) && text[at] != '\0')
            ++at;
        if (!wholeNumber(text.substr(from, at - from), value))
            return fail("'" + shown(text.substr(from, at - from + 1)) + "' is no number");
        return true;
    }
    // Any value; a number's value in *n when it is one, an array of numbers in *list.
    bool value(int depth, double* n = nullptr, std::vector<double>* list = nullptr, bool* isNull = nullptr,
               std::string* str = nullptr)
    {
        if (depth > maxDepth)
            return fail("nested deeper than " + std::to_string(maxDepth) + " levels");
        blanks();
        if (at >= text.size())
            return fail("the text ends where a value belongs");
        const char c = text[at];
        if (c == '{')
            return object(depth + 1, nullptr);
        if (c == '[') {
            ++at;
            blanks();
            if (at < text.size() && text[at] == ']') {
                ++at;
                return true;
            }
            for (;;) {
                double item = std::nan("");
                bool itemNull = false;
                if (!value(depth + 1, &item, nullptr, &itemNull))
                    return false;
                if (list)
                    list->push_back(itemNull ? std::nan("") : item);
                blanks();
                if (at < text.size() && text[at] == ',') {
                    ++at;
                    continue;
                }
                if (at < text.size() && text[at] == ']') {
                    ++at;
                    return true;
                }
                return fail("',' or ']' expected at character " + std::to_string(at + 1));
            }
        }
        if (c == '"') {
            std::string s;
            if (!string(s))
                return false;
            if (str)
                *str = s;
            if (n)
                *n = std::nan("");
            return true;
        }
        if (literal("null")) {
            if (isNull)
                *isNull = true;
            return true;
        }
        if (literal("true") || literal("false"))
            return true;
        double v;
        if (!number(v))
            return false;
        if (n)
            *n = v;
        return true;
    }
    // An object; its members by name, the values this reader keeps, in members.
    struct member {
        bool present = false, isNull = false, isNumber = false;
        double number = std::nan("");
        std::vector<double> list;
        std::string text;
    };
    bool object(int depth, std::map<std::string, member>* members)
    {
        if (depth > maxDepth)
            return fail("nested deeper than " + std::to_string(maxDepth) + " levels");
        blanks();
        if (at >= text.size() || text[at] != '{')
            return fail("not a JSON object");
        ++at;
        blanks();
        if (at < text.size() && text[at] == '}') {
            ++at;
            return true;
        }
        for (;;) {
            blanks();
            std::string name;
            if (!string(name))
                return false;
            blanks();
            if (at >= text.size() || text[at] != ':')
                return fail("':' expected after \"" + shown(name) + "\"");
            ++at;
            member m;
            m.present = true;
            blanks();
            const bool numeric = at < text.size() && (std::isdigit(static_cast<unsigned char>(text[at])) ||
                                                      text[at] == '-' || text[at] == 'N' || text[at] == 'I');
            if (!value(depth, &m.number, &m.list, &m.isNull, &m.text))
                return false;
            m.isNumber = numeric;
            if (members)
                (*members)[name] = m;
            blanks();
            if (at < text.size() && text[at] == ',') {
                ++at;
                continue;
            }
            if (at < text.size() && text[at] == '}') {
                ++at;
                return true;
            }
            return fail("',' or '}' expected at character " + std::to_string(at + 1));
        }
    }
};

// pyFAI's Pilatus and Eiger detectors, named without pixel sizes: every model of a family
// has the family's pixel.
double familyPixel(const std::string& detector)
{
    const std::string name = lowered(detector);
    if (name.rfind("pilatus", 0) == 0)
        return 172e-6;
    if (name.rfind("eiger", 0) == 0)
        return 75e-6;
    return 0.0;
}

}  // namespace

std::string parsePoniText(const std::string& text, const std::string& name, poni_file& poni)
{
    // The lines as pyFAI splits them: the first ':' ends the key, the last line of a key wins.
    std::map<std::string, std::string> keys;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(from, end - from);
        from = end + 1;
        const size_t colon = line.find(':');
        if (line.empty() || line[0] == '#' || colon == std::string::npos)
            continue;
        keys[lowered(stripped(line.substr(0, colon)))] = stripped(line.substr(colon + 1));
    }
    const std::string where = name + ": ";
    poni_file p;
    const auto it = keys.find("poni_version");
    if (it != keys.end()) {
        const std::string& v = it->second;
        if (v != "1" && v != "2")
            return where + "poni_version " + shown(v) + " is not 1 or 2";
        p.version = v == "1" ? 1 : 2;
    }
    // A length or angle the geometry needs; positive where it is a size.
    std::string problem;
    const auto number = [&](const char* key, const char* shownKey, bool positive, double& out) {
        if (!problem.empty())
            return false;
        const auto k = keys.find(key);
        if (k == keys.end()) {
            problem = where + "no " + shownKey;
            return false;
        }
        double v;
        if (!wholeNumber(k->second, v) || (positive && !(v > 0.0))) {
            problem = where + shownKey + ": needs " + (positive ? "a positive" : "a finite") + " number, not '" +
                      shown(k->second) + "'";
            return false;
        }
        out = v;
        return true;
    };
    if (keys.count("detector"))
        p.detector = keys["detector"];
    if (p.version == 1) {
        const bool one = keys.count("pixelsize1") > 0, two = keys.count("pixelsize2") > 0;
        if (one || two || familyPixel(p.detector) == 0.0) {
            number("pixelsize1", "PixelSize1", true, p.pixel1);
            number("pixelsize2", "PixelSize2", true, p.pixel2);
        } else {
            p.pixel1 = p.pixel2 = familyPixel(p.detector);
        }
        const auto spline = keys.find("splinefile");
        if (problem.empty() && spline != keys.end() && lowered(spline->second) != "none")
            problem = where + "SplineFile: a distortion spline ('" + shown(spline->second) + "') is not supported";
    } else {
        if (!keys.count("detector"))
            return where + "no Detector (poni_version 2 names one)";
        const auto config = keys.find("detector_config");
        if (config == keys.end())
            return where + "no Detector_config (poni_version 2 has one)";
        json_reader json{config->second, 0, std::string()};
        std::map<std::string, json_reader::member> members;
        json.object(0, &members);
        json.blanks();
        if (json.problem.empty() && json.at != config->second.size())
            json.problem = "text after the object at character " + std::to_string(json.at + 1);
        if (!json.problem.empty())
            return where + "Detector_config: " + json.problem;
        const auto pixel = [&](const char* key, double& out) {
            const auto m = members.find(key);
            if (m == members.end() || m->second.isNull) {
                if (familyPixel(p.detector) > 0.0) {
                    out = familyPixel(p.detector);
                    return true;
                }
                problem = where + "Detector_config: no " + key + " (the detector '" + shown(p.detector) +
                          "' gives no pixel size)";
                return false;
            }
            if (!m->second.isNumber || !(m->second.number > 0.0) || !std::isfinite(m->second.number)) {
                problem = where + "Detector_config: " + key + " needs a positive number";
                return false;
            }
            out = m->second.number;
            return true;
        };
        if (pixel("pixel1", p.pixel1))
            pixel("pixel2", p.pixel2);
        const auto spline = members.find("splineFile");
        if (problem.empty() && spline != members.end() && !spline->second.isNull)
            problem = where + "Detector_config: splineFile: a distortion spline is not supported";
        // pyFAI's orientation 3 (the default) is the image as stored; another flips it.
        const auto orientation = members.find("orientation");
        if (problem.empty() && orientation != members.end() && !orientation->second.isNull &&
            !(orientation->second.isNumber && orientation->second.number == 3.0))
            problem = where + "Detector_config: orientation: only 3, the image as stored, is supported";
        const auto shape = members.find("max_shape");
        if (problem.empty() && shape != members.end() && !shape->second.isNull) {
            const std::vector<double>& s = shape->second.list;
            if (s.size() != 2 || !(s[0] >= 1 && s[0] <= 1e9 && s[0] == std::floor(s[0])) ||
                !(s[1] >= 1 && s[1] <= 1e9 && s[1] == std::floor(s[1])))
                problem = where + "Detector_config: max_shape needs two whole numbers [rows, columns]";
            else {
                p.maxRows = static_cast<int64_t>(s[0]);
                p.maxColumns = static_cast<int64_t>(s[1]);
            }
        }
    }
    if (problem.empty()) {
        if (keys.count("distance"))
            number("distance", "Distance", true, p.distance);
        else if (keys.count("dist"))
            number("dist", "Dist", true, p.distance);
        else
            problem = where + "no Distance";
    }
    number("poni1", "Poni1", false, p.poni1);
    number("poni2", "Poni2", false, p.poni2);
    number("rot1", "Rot1", false, p.rot1);
    number("rot2", "Rot2", false, p.rot2);
    number("rot3", "Rot3", false, p.rot3);
    number("wavelength", "Wavelength", true, p.wavelength);
    if (!problem.empty())
        return problem;
    poni = p;
    return std::string();
}

std::string readPoniFile(const std::string& path, poni_file& poni)
{
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return path + ": cannot be read: " + std::strerror(errno);
    std::string text, line;
    uint64_t budget = maxPoniBytes;
    bool over = false;
    while (readLine(file, line, budget, over, maxPoniBytes))
        text += line;
    // A folder opens but cannot be read.
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed)
        return path + ": cannot be read: " + std::strerror(error);
    if (over)
        return path + ": holds more than " + std::to_string(maxPoniBytes) + " bytes, not a PONI file";
    return parsePoniText(text, path, poni);
}
