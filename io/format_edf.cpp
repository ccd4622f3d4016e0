// EDF: blocks of an ASCII header between "{" and "}" ("key = value ;" lines), each followed
// by its raw binary data; several blocks make a stack.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "io/image_metadata.h"
#include "io/image_readers.h"
#include "support/number_scan.h"

namespace {

// A header longer than this is not a header but a file without "}".
constexpr uint64_t maxHeaderBytes = 1u << 20;
// Beyond this many pixels in one image the file is refused rather than read.
constexpr int64_t maxPixels = int64_t(1) << 26;
// A stack with more frames than this is refused.
constexpr int64_t maxFrames = int64_t(1) << 24;

enum class edf_type { i8, u8, i16, u16, i32, u32, i64, u64, f32, f64 };

int bytesOf(edf_type type)
{
    switch (type) {
    case edf_type::i8: case edf_type::u8: return 1;
    case edf_type::i16: case edf_type::u16: return 2;
    case edf_type::i32: case edf_type::u32: case edf_type::f32: return 4;
    case edf_type::i64: case edf_type::u64: case edf_type::f64: return 8;
    }
    return 0;
}

// The DataType names that writers use (fabio, SPEC, fit2d, the ESRF SAXS programs).
bool typeOfName(std::string name, edf_type& type)
{
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::map<std::string, edf_type> types = {
        {"signedbyte", edf_type::i8},      {"signed8", edf_type::i8},
        {"unsignedbyte", edf_type::u8},    {"unsigned8", edf_type::u8},
        {"signedshort", edf_type::i16},    {"signed16", edf_type::i16},
        {"unsignedshort", edf_type::u16},  {"unsigned16", edf_type::u16},
        {"unsignedshortinteger", edf_type::u16},
        {"signedinteger", edf_type::i32},  {"signed32", edf_type::i32},
        {"unsignedinteger", edf_type::u32}, {"unsigned32", edf_type::u32},
        {"signedlong", edf_type::i32},     {"unsignedlong", edf_type::u32},
        {"signed64", edf_type::i64},       {"unsigned64", edf_type::u64},
        {"floatvalue", edf_type::f32},     {"float", edf_type::f32},
        {"floatieee32", edf_type::f32},    {"float32", edf_type::f32},
        {"doublevalue", edf_type::f64},    {"double", edf_type::f64},
        {"doubleieee64", edf_type::f64},   {"floatieee64", edf_type::f64},
    };
    const auto found = types.find(name);
    if (found == types.end())
        return false;
    type = found->second;
    return true;
}

std::string trimmed(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A whole decimal integer, digits only (no sign); false on anything else or beyond int64.
bool parseCount(const std::string& text, int64_t& value)
{
    if (text.empty() || text.size() > 18)
        return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool parseNumber(const std::string& text, double& value)
{
    const char* begin = text.c_str();
    const char* end = scanDouble(begin, value);
    return end != begin && *end == '\0';
}

// The geometry keys of the ESRF conventions (lower case, as headerEntries gives them).
const char* const geometryKeys[] = {"center_1", "center_2", "psize_1", "psize_2", "sampledistance", "wavelength"};

// What a header's geometry keys say, as pyFAI's getSPD writes them: the beam centre in
// pixels from the first pixel's outer corner (Center_1 along a row, the column; Center_2
// the row); PSize_1 (along a row), SampleDistance and WaveLength in metres, the wavelength
// kept in ångström.
struct edf_metadata {
    detector_geometry geometry;
    std::vector<std::string> notes;
};

std::shared_ptr<const edf_metadata> metadataOf(const std::map<std::string, std::string>& keys)
{
    using namespace image_metadata;
    auto metadata = std::make_shared<edf_metadata>();
    detector_geometry& g = metadata->geometry;
    std::vector<std::string>& notes = metadata->notes;
    const auto text = [&keys](const char* key) -> const std::string* {
        const auto found = keys.find(key);
        return found == keys.end() ? nullptr : &found->second;
    };
    const std::string* centre1 = text("center_1");
    const std::string* centre2 = text("center_2");
    if (centre1 && takeText(*centre1, scale{}, kind::coordinate, "EDF Center_1", g.beamCentreX, notes))
        g.beamCentreX = pixelCentreOf(g.beamCentreX);
    if (centre2 && takeText(*centre2, scale{}, kind::coordinate, "EDF Center_2", g.beamCentreY, notes))
        g.beamCentreY = pixelCentreOf(g.beamCentreY);
    // One coordinate is no centre: said, as a key that cannot be used is.
    if ((centre1 == nullptr) != (centre2 == nullptr))
        notes.push_back(note(centre1 ? "EDF Center_1" : "EDF Center_2", centre1 ? "without Center_2" : "without Center_1"));
    // Square pixels are assumed: PSize_1 (along a row) is the size, PSize_2 stands in for it.
    double size1 = std::numeric_limits<double>::quiet_NaN();
    double size2 = size1;
    const std::string* psize1 = text("psize_1");
    const std::string* psize2 = text("psize_2");
    if (psize1)
        takeText(*psize1, scale{}, kind::positive, "EDF PSize_1", size1, notes);
    if (psize2)
        takeText(*psize2, scale{}, kind::positive, "EDF PSize_2", size2, notes);
    g.pixelSize = std::isfinite(size1) ? size1 : size2;
    if (std::isfinite(size1) && std::isfinite(size2) && std::fabs(size1 - size2) > 1e-9 * size1)
        notes.push_back("EDF PSize_2: " + quoted(*psize2) + " differs from PSize_1 " + quoted(*psize1) +
                        ", PSize_1 used");
    if (const std::string* t = text("sampledistance"))
        takeText(*t, scale{}, kind::positive, "EDF SampleDistance", g.distance, notes);
    if (const std::string* t = text("wavelength"))
        takeText(*t, scale{1e10, 1}, kind::positive, "EDF WaveLength", g.wavelength, notes);
    return metadata;
}

// One block of the file: depth images (Dim_3) of the same kind one after the other, located
// but not yet read. A block per header keeps the index small whatever Dim_3 says.
struct edf_block {
    int64_t first = 0;          // index of the block's first frame in the file
    int64_t depth = 1;
    uint64_t offset = 0;        // of the first image's data
    uint64_t frameBytes = 0;
    int32_t width = 0;
    int32_t height = 0;
    edf_type type = edf_type::u8;
    bool bigEndian = false;
    bool hasDummy = false;
    double dummy = 0.0;
    double ddummy = 0.0;
    std::shared_ptr<const std::string> title;
    std::shared_ptr<const edf_metadata> metadata;   // null: no geometry key so far
    std::string problem;   // set: the block cannot be read, for this reason
};

// The header's keys (lower case) and values, from the text between "{" and "}".
std::map<std::string, std::string> headerEntries(const std::string& text)
{
    std::map<std::string, std::string> entries;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string value = line.substr(equals + 1);
        const size_t semicolon = value.rfind(';');
        if (semicolon != std::string::npos)
            value.erase(semicolon);
        const std::string key = lowered(trimmed(line.substr(0, equals)));
        if (!key.empty() && entries.find(key) == entries.end())
            entries[key] = trimmed(value);
    }
    return entries;
}

class edf_reader : public image_reader {
public:
    edf_reader(std::ifstream&& file, std::vector<edf_block>&& blocks)
        : file_(std::move(file)), blocks_(std::move(blocks))
    {
    }

    int32_t frameCount() const override
    {
        return static_cast<int32_t>(blocks_.back().first + blocks_.back().depth);
    }

    bool frameSize(int32_t index, int32_t& width, int32_t& height) override
    {
        if (index < 0 || index >= frameCount())
            return false;
        const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), int64_t(index),
                                            [](int64_t i, const edf_block& block) { return i < block.first; });
        const edf_block& frame = *(after - 1);
        if (!frame.problem.empty())
            return false;
        width = frame.width;
        height = frame.height;
        return true;
    }

    bool read(int32_t index, detector_image& image, std::string& problem) override
    {
        image = detector_image();
        if (index < 0 || index >= frameCount()) {
            problem = "no frame " + std::to_string(index);
            return false;
        }
        const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), int64_t(index),
                                            [](int64_t i, const edf_block& block) { return i < block.first; });
        const edf_block& frame = *(after - 1);
        if (!frame.problem.empty()) {
            problem = frame.problem;
            return false;
        }
        const size_t pixels = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
        const int bytes = bytesOf(frame.type);
        // The open checked that the file holds these bytes; a file cut since then fails here.
        std::vector<unsigned char> raw(pixels * static_cast<size_t>(bytes));
        file_.clear();
        file_.seekg(static_cast<std::streamoff>(frame.offset + uint64_t(index - frame.first) * frame.frameBytes));
        if (!file_.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()))) {
            problem = "EDF data truncated";
            return false;
        }
        image.width = frame.width;
        image.height = frame.height;
        if (frame.title)
            image.sampleName = *frame.title;
        if (frame.metadata) {
            image.geometry = frame.metadata->geometry;
            image.metadataNotes = frame.metadata->notes;
            image.beamCentreKey = "EDF Center_1/Center_2";
        }
        image.counts.resize(pixels);
        const bool swap = frame.bigEndian != hostBigEndian();
        for (size_t k = 0; k < pixels; ++k)
            image.counts[k] = valueAt(raw.data() + k * static_cast<size_t>(bytes), frame.type, swap);
        if (frame.hasDummy) {
            std::vector<uint8_t> masked(pixels, 0);
            bool any = false;
            for (size_t k = 0; k < pixels; ++k) {
                if (std::fabs(image.counts[k] - frame.dummy) <= frame.ddummy) {
                    masked[k] = 1;
                    any = true;
                }
            }
            if (any)
                image.masked = std::move(masked);
        }
        problem.clear();
        return true;
    }

private:
    static bool hostBigEndian()
    {
        const uint16_t probe = 1;
        unsigned char first;
        std::memcpy(&first, &probe, 1);
        return first == 0;
    }

    static double valueAt(const unsigned char* p, edf_type type, bool swap)
    {
        unsigned char b[8];
        const int n = bytesOf(type);
        for (int i = 0; i < n; ++i)
            b[i] = swap ? p[n - 1 - i] : p[i];
        switch (type) {
        case edf_type::i8: { int8_t v; std::memcpy(&v, b, 1); return v; }
        case edf_type::u8: return b[0];
        case edf_type::i16: { int16_t v; std::memcpy(&v, b, 2); return v; }
        case edf_type::u16: { uint16_t v; std::memcpy(&v, b, 2); return v; }
        case edf_type::i32: { int32_t v; std::memcpy(&v, b, 4); return v; }
        case edf_type::u32: { uint32_t v; std::memcpy(&v, b, 4); return v; }
        case edf_type::i64: { int64_t v; std::memcpy(&v, b, 8); return static_cast<double>(v); }
        case edf_type::u64: { uint64_t v; std::memcpy(&v, b, 8); return static_cast<double>(v); }
        case edf_type::f32: { float v; std::memcpy(&v, b, 4); return v; }
        case edf_type::f64: { double v; std::memcpy(&v, b, 8); return v; }
        }
        return 0.0;
    }

    std::ifstream file_;
    std::vector<edf_block> blocks_;
};

// What one header declares about its data block: the frames in it and the block's length.
// An empty problem on success.
std::string describeBlock(const std::map<std::string, std::string>& header, uint64_t dataOffset,
                          uint64_t fileSize, const std::shared_ptr<const std::string>& title,
                          int64_t first, std::vector<edf_block>& blocks, uint64_t& blockBytes)
{
    const auto value = [&header](const char* key) -> const std::string* {
        const auto found = header.find(key);
        return found == header.end() ? nullptr : &found->second;
    };

    if (const std::string* compression = value("compression")) {
        const std::string name = lowered(*compression);
        if (!name.empty() && name != "none" && name != "nocompression")
            return "compressed EDF data (" + *compression + ") not read";
    }
    const std::string* dim1 = value("dim_1");
    const std::string* dim2 = value("dim_2");
    if (!dim1 || !dim2)
        return "EDF header without Dim_1 and Dim_2";
    int64_t width = 0;
    int64_t height = 0;
    int64_t depth = 1;
    if (!parseCount(*dim1, width) || !parseCount(*dim2, height) || width < 1 || height < 1)
        return "EDF image size not a positive whole number";
    if (const std::string* dim3 = value("dim_3")) {
        if (!parseCount(*dim3, depth) || depth < 1)
            return "EDF Dim_3 not a positive whole number";
    }
    if (width > std::numeric_limits<int32_t>::max() || height > std::numeric_limits<int32_t>::max() ||
        width * height > maxPixels)
        return "EDF image too large";
    if (first + depth > maxFrames)
        return "EDF stack too deep";

    const std::string* typeName = value("datatype");
    edf_block frame;
    if (!typeName)
        return "EDF header without DataType";
    if (!typeOfName(*typeName, frame.type))
        return "EDF DataType " + *typeName + " not read";
    const int bytes = bytesOf(frame.type);
    if (const std::string* order = value("byteorder")) {
        const std::string name = lowered(*order);
        if (name == "highbytefirst")
            frame.bigEndian = true;
        else if (name != "lowbytefirst")
            return "EDF ByteOrder " + *order + " not read";
    } else if (bytes > 1) {
        return "EDF header without ByteOrder";
    }

    const uint64_t frameBytes = static_cast<uint64_t>(width * height) * static_cast<uint64_t>(bytes);
    const uint64_t imageBytes = frameBytes * static_cast<uint64_t>(depth);
    blockBytes = imageBytes;
    const std::string* size = value("size");
    if (!size)
        size = value("edf_binarysize");
    if (size) {
        int64_t declared = 0;
        if (!parseCount(*size, declared))
            return "EDF Size not a whole number";
        if (static_cast<uint64_t>(declared) < imageBytes)
            return "EDF Size smaller than the image";
        blockBytes = static_cast<uint64_t>(declared);
    }
    if (dataOffset > fileSize || fileSize - dataOffset < imageBytes)
        return "EDF data truncated";

    if (const std::string* dummy = value("dummy")) {
        if (!parseNumber(*dummy, frame.dummy))
            return "EDF Dummy not a number";
        // Dummy 0 is the common way of saying that the image has no dummy pixels.
        frame.hasDummy = frame.dummy != 0.0 && std::isfinite(frame.dummy);
        frame.ddummy = 0.0;
        if (const std::string* ddummy = value("ddummy")) {
            if (!parseNumber(*ddummy, frame.ddummy) || !(frame.ddummy >= 0.0))
                return "EDF DDummy not a number";
        }
    }
    frame.title = title;

    frame.width = static_cast<int32_t>(width);
    frame.height = static_cast<int32_t>(height);
    frame.first = first;
    frame.depth = depth;
    frame.offset = dataOffset;
    frame.frameBytes = frameBytes;
    blocks.push_back(frame);
    return std::string();
}

}  // namespace

std::unique_ptr<image_reader> openEdf(const std::string& path, std::string& problem)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        problem = "cannot open the file";
        return nullptr;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    if (end < 0) {
        problem = "cannot read the file";
        return nullptr;
    }
    const uint64_t fileSize = static_cast<uint64_t>(end);

    // Only the headers are read here; each frame's data waits for read().
    std::vector<edf_block> blocks;
    int64_t frames = 0;
    bool anyHeader = false;
    // A title names the frames after it too: writers of stacks give it in the first header only.
    std::shared_ptr<const std::string> title;
    // So do the geometry keys, from a general block as well; a header that gives a key anew
    // replaces it for its own frames and those after.
    std::map<std::string, std::string> geometryTexts;
    std::shared_ptr<const edf_metadata> metadata;
    uint64_t offset = 0;
    std::string text;
    char chunk[512];
    while (offset < fileSize) {
        file.clear();
        file.seekg(static_cast<std::streamoff>(offset));
        // Blank space between blocks (or after the last one) is allowed.
        int c = file.get();
        while (c != EOF && std::isspace(c))
            c = file.get();
        if (c == EOF)
            break;
        if (c != '{') {
            if (blocks.empty()) {
                problem = "not an EDF file";
                return nullptr;
            }
            edf_block broken;
            broken.first = frames;
            broken.problem = "EDF block without a header after frame " + std::to_string(frames - 1);
            blocks.push_back(broken);
            break;
        }
        anyHeader = true;
        const uint64_t headerStart = static_cast<uint64_t>(file.tellg());
        text.clear();
        size_t close = std::string::npos;
        while (close == std::string::npos && text.size() < maxHeaderBytes) {
            file.read(chunk, sizeof chunk);
            const std::streamsize got = file.gcount();
            if (got <= 0)
                break;
            const size_t searchFrom = text.size();
            text.append(chunk, static_cast<size_t>(got));
            close = text.find('}', searchFrom);
        }
        std::string blockProblem;
        uint64_t blockBytes = 0;
        uint64_t dataOffset = 0;
        if (close == std::string::npos) {
            blockProblem = "EDF header without its closing }";
        } else {
            // The data follow the line end after "}".
            size_t dataStart = close + 1;
            if (dataStart < text.size() && text[dataStart] == '\r')
                ++dataStart;
            if (dataStart < text.size() && text[dataStart] == '\n')
                ++dataStart;
            dataOffset = headerStart + dataStart;
            text.resize(close);
            const auto header = headerEntries(text);
            bool geometryGiven = false;
            for (const char* key : geometryKeys) {
                const auto found = header.find(key);
                if (found != header.end()) {
                    geometryTexts[key] = found->second;
                    geometryGiven = true;
                }
            }
            if (geometryGiven)
                metadata = metadataOf(geometryTexts);
            // A header that declares no image (a general block) carries none.
            if (header.find("dim_1") == header.end() && header.find("dim_2") == header.end()) {
                int64_t size = 0;
                const auto found = header.find("size");
                if (found == header.end() || (parseCount(found->second, size) && size == 0)) {
                    offset = dataOffset;
                    continue;
                }
            }
            const auto titled = header.find("title");
            if (titled != header.end())
                title = std::make_shared<const std::string>(titled->second);
            blockProblem = describeBlock(header, dataOffset, fileSize, title, frames, blocks, blockBytes);
            if (blockProblem.empty()) {
                blocks.back().metadata = metadata;
                frames += blocks.back().depth;
            }
        }
        if (!blockProblem.empty()) {
            if (blocks.empty()) {
                problem = blockProblem;
                return nullptr;
            }
            edf_block broken;
            broken.first = frames;
            broken.problem = blockProblem;
            blocks.push_back(broken);
            break;
        }
        if (blockBytes > fileSize - dataOffset) {
            // The image is there, the padding the Size promises is not: nothing can follow.
            break;
        }
        offset = dataOffset + blockBytes;
    }
    if (blocks.empty()) {
        problem = anyHeader ? "EDF file without an image" : "not an EDF file";
        return nullptr;
    }
    problem.clear();
    return std::unique_ptr<image_reader>(new edf_reader(std::move(file), std::move(blocks)));
}
