#include "io/format_002.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/line_reader.h"
#include "support/number_scan.h"
#include "support/messages.h"
#include "numerics/vector_registers.h"

namespace {

using FileHandle = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

FileHandle openFile(const std::string& path, const char* mode)
{
    return FileHandle(std::fopen(path.c_str(), mode), &std::fclose);
}

// White space as the C locale's isspace sees it, independent of the process locale.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* skipBlanks(const char* p)
{
    while (isBlank(*p))
        ++p;
    return p;
}

// After leading blanks, the keyword and then any blanks; nullptr when the keyword is not there.
const char* afterKeyword(const char* p, const char* keyword)
{
    p = skipBlanks(p);
    const size_t length = std::strlen(keyword);
    if (std::strncmp(p, keyword, length) != 0)
        return nullptr;
    return skipBlanks(p + length);
}

std::string wordAt(const char* p)
{
    const char* end = p;
    while (*end != '\0' && !isBlank(*end))
        ++end;
    return std::string(p, end);
}

struct SizeLine {
    bool found = false;
    bool fitsInt = false;
    int32_t value = -1;
    std::string text;  // the number as it stands in the file
};

// "DataSize=" with an optionally signed decimal integer; a number beyond 32 bits is kept as text only.
SizeLine parseSizeLine(const char* line)
{
    SizeLine result;
    const char* p = afterKeyword(line, "DataSize=");
    if (!p)
        return result;
    const char* start = p;
    const bool negative = (*p == '-');
    if (*p == '+' || *p == '-')
        ++p;
    if (*p < '0' || *p > '9')
        return result;
    int64_t magnitude = 0;
    bool overflow = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (!overflow)
            magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > int64_t(INT32_MAX) + 1)
            overflow = true;
    }
    result.found = true;
    result.text.assign(start, p);
    const int64_t value = negative ? -magnitude : magnitude;
    result.fitsInt = !overflow && value >= INT32_MIN && value <= INT32_MAX;
    if (result.fitsInt)
        result.value = static_cast<int32_t>(value);
    return result;
}

enum class Section { None, Counts, Errors };

Section parseMarker(const char* line)
{
    const char* p = afterKeyword(line, "%");
    if (!p)
        return Section::None;
    const std::string word = wordAt(p);
    if (word == "Counts")
        return Section::Counts;
    if (word == "Errors")
        return Section::Errors;
    return Section::None;
}

bool parseSampleName(const char* line, std::string& name)
{
    const char* p = afterKeyword(line, "SampleName=");
    if (!p || *p == '\0')
        return false;
    name = wordAt(p);
    return true;
}

locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

bool isPerfectSquare(int32_t n)
{
    if (n < 0)
        return false;
    const int64_t side = static_cast<int64_t>(std::sqrt(static_cast<double>(n)) + 0.5);
    return side * side == n;
}

int32_t sideOf(int32_t dataSize)
{
    return dataSize < 0 ? 0 : static_cast<int32_t>(std::sqrt(static_cast<double>(dataSize)) + 0.5);
}

// A frame's line is short; one longer than this is no frame (an endless /dev/zero).
constexpr size_t maxLineBytes = size_t(16) << 20;
// What a value's text may take, its blanks included, in a file held to its DataSize.
constexpr uint64_t maxBytesPerValue = 256;
// Values a section keeps beyond DataSize (8 MB); the rest are counted only.
constexpr size_t maxValuesBeyond = size_t(1) << 20;

// Why a frame is refused, or empty when it is complete. cut: why the read stopped early;
// tooLarge: why its size is refused; the tallies: the values each section held, kept or not.
std::string refusal(const SizeLine& size, const std::string& cut, const std::string& tooLarge, size_t countsTally,
                    size_t errorsTally)
{
    if (!size.found)
        return cut.empty() ? "no DataSize line" : cut;
    if (!size.fitsInt || !isPerfectSquare(size.value))
        return "DataSize " + size.text + " is not the value count of a square matrix";
    if (!tooLarge.empty())
        return tooLarge;
    if (!cut.empty())
        return cut;
    const size_t expected = static_cast<size_t>(size.value);
    if (countsTally != expected || errorsTally != expected)
        return std::to_string(countsTally) + " Counts values and " + std::to_string(errorsTally) +
               " Errors values instead of " + std::to_string(expected);
    return "";
}

// Nine characters for a magnitude of 1e9 or more: mantissa and a short exponent, as precise as fits.
std::string exponentText(double magnitude)
{
    std::string text;
    for (int digits = 6; digits >= 0; --digits) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*e", digits, magnitude);
        const char* e = std::strchr(buffer, 'e');
        if (!e)
            return buffer;
        text = std::string(buffer, static_cast<size_t>(e - buffer)) + "e" + std::to_string(std::atoi(e + 1));
        if (text.size() <= 9)
            break;
    }
    // Rounding up next to the largest double would read back as infinity.
    if (std::isinf(strtod_l(text.c_str(), nullptr, cLocale())))
        text = "1.797e308";
    return text;
}

// The ten-character field: sign or blank, then nine characters of the magnitude.
std::string numberField(double value)
{
    const bool negative = value < 0 || (std::isnan(value) && std::signbit(value));
    std::string body;
    if (std::isnan(value) || std::isinf(value)) {
        // Blanks, not zeros: "nan000000" would read back as two numbers.
        body = std::isnan(value) ? "nan" : "inf";
        body.resize(9, ' ');
    } else {
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, "%f", std::fabs(value));
        const size_t integerDigits = std::strcspn(buffer, ".");
        if (integerDigits <= 9) {
            body.assign(buffer, std::min<size_t>(std::strlen(buffer), 9));
            body.resize(9, '0');
        } else {
            body = exponentText(std::fabs(value));
            body.resize(9, ' ');
        }
    }
    return (negative ? "-" : " ") + body;
}

void writeLine(std::FILE* file, const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), file);
    std::fputc('\n', file);
    std::fflush(file);
}

void writeValues(std::FILE* file, const std::vector<double>& values)
{
    std::string line;
    for (size_t i = 0; i < values.size(); ++i) {
        line += numberField(values[i]);
        if (i % 8 == 7 || i + 1 == values.size()) {
            writeLine(file, line);
            line.clear();
        }
    }
}

// The open file's descriptor, closed with the object.
class file_descriptor {
public:
    explicit file_descriptor(int descriptor) : descriptor_(descriptor) {}
    ~file_descriptor()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    file_descriptor(const file_descriptor&) = delete;
    file_descriptor& operator=(const file_descriptor&) = delete;
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

}  // namespace

bool read_frame(const std::string& path, detector_frame& frame, std::string* reason, uint64_t maxPixels, int32_t bin)
{
    clearUpperVectorState();
    frame.fileName = path;
    // Its errors come with it, whatever frame was read into this one before.
    frame.poissonCounts = false;
    const file_descriptor file(::open(path.c_str(), O_RDONLY));
    if (file.get() < 0) {
        const int why = errno;
        printLine("Error opening file : " + path);
        if (reason)
            *reason = std::string("cannot open the file: ") + std::strerror(why);
        frame.loaded = false;
        return false;
    }

    // A frame of up to about 200 pixels a side in one read (a byte more than the file,
    // so that the read ends there), a larger one in blocks of 1 MiB, never whole.
    struct stat info;
    const bool sized = ::fstat(file.get(), &info) == 0 && info.st_size > 0;
    const size_t fileSize = sized ? static_cast<size_t>(info.st_size) : 0;
    const size_t largestBlock = size_t(1) << 20;
    block_lines lines(file.get(), std::min(std::max<size_t>(fileSize + 1, 4096), largestBlock), maxLineBytes);

    const char* text = nullptr;
    size_t length = 0;
    SizeLine size;
    while (lines.next(text, length)) {
        size = parseSizeLine(text);
        if (size.found && !(size.fitsInt && size.value == -1))
            break;
        size = SizeLine();
    }
    const bool sizeFits = size.found && size.fitsInt;
    printNote("Matrix size : " + (sizeFits ? std::to_string(size.value) : size.found ? size.text : std::string("-1")));

    frame.dataSize = sizeFits ? size.value : -1;
    frame.size = sideOf(frame.dataSize);
    frame.counts.clear();
    frame.errors.clear();
    frame.sampleName.clear();
    std::string cut;
    if (lines.tooLong())
        cut = "a line longer than " + std::to_string(maxLineBytes) + " bytes before the DataSize line";
    // A frame over the limit cannot be loaded: its read ends 16 MiB after the size line,
    // whatever its DataSize says.
    const bool sizeValid = sizeFits && isPerfectSquare(size.value);
    std::string tooLarge = sizeValid ? framePixelsProblem(frame.size, frame.size, bin, maxPixels) : std::string();
    if (!tooLarge.empty())
        tooLarge = "DataSize " + size.text + ": " + tooLarge;
    // What a section keeps: the DataSize values of a frame that can be loaded and a few
    // more, to show what was there. Beyond them values are only counted, for the message.
    const bool loadable = sizeValid && tooLarge.empty();
    const size_t allowed = loadable ? static_cast<size_t>(size.value) : 0;
    const size_t kept = allowed + maxValuesBeyond;
    size_t countsBeyond = 0, errorsBeyond = 0;
    // The file may run on only so far beyond what its values take: an endless input is
    // not followed.
    const uint64_t sizeLineEnd = lines.consumed();
    const uint64_t maxBytes = maxLineBytes + 2 * maxBytesPerValue * static_cast<uint64_t>(allowed);
    // Room for the values at once, but never for more than the file can hold (two
    // characters a value at least), whatever its size line claims, nor for a frame that
    // cannot be loaded.
    if (loadable && frame.dataSize > 0 && sized) {
        const size_t room = std::min(static_cast<size_t>(frame.dataSize), fileSize / 2);
        frame.counts.reserve(room);
        frame.errors.reserve(room);
    }

    Section section = Section::None;
    int64_t lineIndex = 0;
    while (cut.empty() && lines.next(text, length)) {
        if (lines.consumed() - sizeLineEnd > maxBytes) {
            cut = "the file runs on beyond " + std::to_string(maxBytes) + " bytes after DataSize " + size.text +
                  ", more than its values take";
            break;
        }
        // Only a line starting with "S" or "%" can name the sample or start a section.
        const char* first = skipBlanks(text);
        if (*first == 'S')
            parseSampleName(first, frame.sampleName);
        const Section marker = *first == '%' ? parseMarker(first) : Section::None;
        if (marker != Section::None) {
            printNote((marker == Section::Counts ? "Counts values found in " : "Uncertainty values found in ") + path);
            section = marker;
            lineIndex = 0;
            continue;
        }
        if (section == Section::None)
            continue;
        // A line of blanks adds nothing, but keeps its place in the line numbering. The
        // blanks end at the line's end only if no NUL byte stands among them.
        const bool blankLine = first == text + length;
        std::vector<double>& values = section == Section::Counts ? frame.counts : frame.errors;
        // Up to eight numbers as "%lf" converts them.
        if (!blankLine && appendNumbersInBuffer(first, 8, values) != 8)
            printLine("Error in read values at line " + std::to_string(lineIndex));
        ++lineIndex;
        // Values beyond DataSize cannot make the frame loaded; they are counted, not kept.
        if (loadable && values.size() > kept) {
            (section == Section::Counts ? countsBeyond : errorsBeyond) += values.size() - kept;
            values.resize(kept);
        }
    }
    if (cut.empty() && lines.tooLong())
        cut = "a line longer than " + std::to_string(maxLineBytes) + " bytes";

    const std::string refused =
        refusal(size, cut, tooLarge, frame.counts.size() + countsBeyond, frame.errors.size() + errorsBeyond);
    frame.loaded = refused.empty();
    if (!frame.loaded)
        printLine("Frame not loaded : " + refused + " in " + path);
    if (reason)
        *reason = refused;
    if (frame.sampleName.empty())
        frame.sampleName = "UnnamedSample";
    return frame.loaded;
}

namespace {

void writeFrame(const std::string& path, const detector_frame& frame, bool sampleLine)
{
    // Checked before opening, so that a refused write leaves an existing file as it was.
    if (frame.dataSize < 0 || frame.counts.size() != static_cast<size_t>(frame.dataSize))
        failWith("Not enough Counts values in the data to write;");
    if (frame.errors.size() != static_cast<size_t>(frame.dataSize))
        failWith("Not enough Errors values in the data to write;");

    FileHandle file = openFile(path, "w");
    if (!file)
        return;
    writeLine(file.get(), "DataSize=" + std::to_string(frame.dataSize));
    if (sampleLine && !frame.sampleName.empty()) {
        std::string name = frame.sampleName;
        for (char& c : name)
            if (isBlank(c))
                c = '_';
        writeLine(file.get(), "SampleName= " + name);
    }
    writeLine(file.get(), "%Counts");
    writeValues(file.get(), frame.counts);
    writeLine(file.get(), "%Errors");
    writeValues(file.get(), frame.errors);
}

}  // namespace

void write_frame(const std::string& path, const detector_frame& frame)
{
    writeFrame(path, frame, false);
}

void write_frame_with_sample(const std::string& path, const detector_frame& frame)
{
    writeFrame(path, frame, true);
}
