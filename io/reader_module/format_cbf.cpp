// CBF images (Pilatus at synchrotrons): byte-offset compressed integer arrays, read with
// CBFlib. Every binary "array_data.data" section is one frame, in the order of the file.
#include <sys/stat.h>

#include <cbflib/cbf.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "io/image_metadata.h"
#include "io/reader_module/isolated_run.h"
#include "io/reader_module_loader.h"

namespace {

// CBFlib promises nothing about threads, and `rumo-batch --jobs` reads files in parallel:
// every CBFlib call goes through this one lock.
std::mutex& cbfMutex()
{
    static std::mutex mutex;
    return mutex;
}

// One stream for CBFlib's messages, open for the life of the process.
std::FILE* cbfLog()
{
    static std::FILE* const log = std::fopen("/dev/null", "w");
    return log;
}

// Where a frame's binary section sits in the parsed file.
struct cbf_section {
    unsigned int datablock = 0;
    unsigned int row = 0;
};

// The parameters of one binary section, as its MIME header declares them.
struct cbf_array {
    unsigned int compression = 0;
    size_t elementSize = 0;
    int elementSigned = 0;
    int realArray = 0;
    size_t elements = 0;
    size_t width = 0;
    size_t height = 0;
};

const char* compressionName(unsigned int compression)
{
    switch (compression) {
    case CBF_CANONICAL: return "canonical compression";
    case CBF_PACKED: return "packed compression";
    case CBF_PACKED_V2: return "packed (v2) compression";
    case CBF_PREDICTOR: return "predictor compression";
    case CBF_NIBBLE_OFFSET: return "nibble-offset compression";
    default: return "an unknown compression";
    }
}

// Goes to the frame's section; false when the parsed file no longer has it.
bool selectSection(cbf_handle handle, const cbf_section& section)
{
    return cbf_select_datablock(handle, section.datablock) == 0 &&
           cbf_find_category(handle, "array_data") == 0 && cbf_find_column(handle, "data") == 0 &&
           cbf_select_row(handle, section.row) == 0;
}

// Reads and checks the current section's header. The element count is held against the file
// size: a byte-offset element takes at least one byte, an uncompressed one its full size, so a
// header claiming more elements than the file can hold is refused before anything is allocated.
bool arrayOfSection(cbf_handle handle, long long fileSize, cbf_array& array, std::string& problem)
{
    const char* type = nullptr;
    if (cbf_get_typeofvalue(handle, &type) != 0 || type == nullptr || std::strcmp(type, "bnry") != 0) {
        problem = "array data is not a binary section";
        return false;
    }
    int id = 0;
    int minElement = 0;
    int maxElement = 0;
    const char* byteOrder = nullptr;
    size_t dimFast = 0;
    size_t dimMid = 0;
    size_t dimSlow = 0;
    size_t padding = 0;
    if (cbf_get_arrayparameters_wdims_fs(handle, &array.compression, &id, &array.elementSize, &array.elementSigned,
                                         &minElement, &array.elements, &minElement, &maxElement, &array.realArray,
                                         &byteOrder, &dimFast, &dimMid, &dimSlow, &padding) != 0) {
        problem = "binary section header unreadable";
        return false;
    }
    array.compression &= ~static_cast<unsigned int>(CBF_FLAG_MASK);
    if (array.compression != CBF_BYTE_OFFSET && array.compression != CBF_NONE) {
        problem = std::string("compressed with ") + compressionName(array.compression) + ", which is not read";
        return false;
    }
    if (array.realArray ? (array.elementSize != 4 && array.elementSize != 8)
                        : (array.elementSize != 1 && array.elementSize != 2 && array.elementSize != 4 &&
                           array.elementSize != 8)) {
        problem = "unsupported element size " + std::to_string(array.elementSize);
        return false;
    }
    if (array.realArray && array.compression != CBF_NONE) {
        problem = "floating-point data with byte-offset compression";
        return false;
    }
    // A two-dimensional image: slow dimension rows, or the middle one when the slow is absent.
    if (dimSlow > 1 && dimMid > 1) {
        problem = "three-dimensional array";
        return false;
    }
    array.width = dimFast;
    array.height = dimSlow > 1 ? dimSlow : (dimMid > 0 ? dimMid : dimSlow);
    if (array.width == 0 || array.height == 0) {
        problem = "image dimensions missing";
        return false;
    }
    if (array.width > INT32_MAX || array.height > INT32_MAX || array.elements / array.width != array.height ||
        array.elements % array.width != 0) {
        problem = "element count " + std::to_string(array.elements) + " does not match " +
                  std::to_string(array.width) + " x " + std::to_string(array.height);
        return false;
    }
    const unsigned long long bytesPerElement = array.compression == CBF_NONE ? array.elementSize : 1;
    if (fileSize < 0 || array.elements > static_cast<unsigned long long>(fileSize) / bytesPerElement) {
        problem = "declares " + std::to_string(array.elements) + " elements, more than the file holds";
        return false;
    }
    return true;
}

template <typename T>
void copyValues(const std::vector<unsigned char>& raw, size_t elements, std::vector<double>& counts)
{
    counts.resize(elements);
    for (size_t k = 0; k < elements; ++k) {
        T value;
        std::memcpy(&value, raw.data() + k * sizeof(T), sizeof(T));
        counts[k] = static_cast<double>(value);
    }
}

// The words of a mini-header line: blanks, parentheses, commas, "#", ":" and "=" part them.
std::vector<std::string> headerWords(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    for (const char c : line + " ") {
        if (c == ' ' || c == '\t' || c == '\r' || c == '(' || c == ')' || c == ',' || c == '#' || c == ':' ||
            c == '=') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

// words[at] with the unit after it (defaultUnit where none follows) into target; a length
// in metres, a wavelength in ångström.
bool takeQuantity(const std::vector<std::string>& words, size_t at, bool wavelength, const char* defaultUnit,
                  const std::string& key, double& target, std::vector<std::string>& notes)
{
    using namespace image_metadata;
    if (at >= words.size()) {
        notes.push_back(note(key, "no value"));
        return false;
    }
    const std::string unit = at + 1 < words.size() && lowered(words[at + 1]) != "x" ? words[at + 1] : defaultUnit;
    scale factor;
    if (!(wavelength ? angstromOf(unit, factor) : metresOf(unit, factor))) {
        notes.push_back(note(key, "unknown units " + quoted(unit)));
        return false;
    }
    return takeText(words[at], factor, kind::positive, key, target, notes);
}

// The geometry of a Pilatus mini-header (the text of _array_data.header_contents):
// "# Beam_xy (612.50, 400.20) pixels" (x the column, y the row, from the first pixel's outer
// corner, as dxtbx and pyFAI read it), "# Pixel_size 172e-6 m x 172e-6 m",
// "# Detector_distance 0.50000 m", "# Wavelength 1.0000 A". The first line of a key counts.
void readMiniHeader(const std::string& text, detector_image& image)
{
    using namespace image_metadata;
    detector_geometry& g = image.geometry;
    std::vector<std::string>& notes = image.metadataNotes;
    bool seen[4] = {false, false, false, false};
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::vector<std::string> words = headerWords(text.substr(start, end - start));
        start = end + 1;
        if (words.empty())
            continue;
        const std::string key = lowered(words[0]);
        if (key == "beam_xy" && !seen[0]) {
            seen[0] = true;
            image.beamCentreKey = "CBF Beam_xy";
            double x = g.beamCentreX;
            double y = g.beamCentreY;
            if (words.size() < 3)
                notes.push_back(note("CBF Beam_xy", "not two numbers"));
            else if (words.size() > 3 && lowered(words[3]) != "pixels" && lowered(words[3]) != "pixel")
                notes.push_back(note("CBF Beam_xy", "unknown units " + quoted(words[3])));
            else if (takeText(words[1], scale{}, kind::coordinate, "CBF Beam_xy", x, notes) &&
                     takeText(words[2], scale{}, kind::coordinate, "CBF Beam_xy", y, notes)) {
                g.beamCentreX = pixelCentreOf(x);
                g.beamCentreY = pixelCentreOf(y);
            }
        } else if (key == "pixel_size" && !seen[1]) {
            seen[1] = true;
            double size = g.pixelSize;
            if (!takeQuantity(words, 1, false, "m", "CBF Pixel_size", size, notes))
                continue;
            g.pixelSize = size;
            // Square pixels are assumed: the first size counts, another second one is told.
            size_t second = 2;
            while (second < words.size() && lowered(words[second]) != "x")
                ++second;
            std::vector<std::string> unused;
            double other = size;
            if (takeQuantity(words, second + 1, false, "m", "CBF Pixel_size", other, unused) &&
                std::fabs(other - size) > 1e-9 * size)
                notes.push_back("CBF Pixel_size: second size " + quoted(words[second + 1]) + " differs from the first " +
                                quoted(words[1]) + ", the first used");
        } else if (key == "detector_distance" && !seen[2]) {
            seen[2] = true;
            takeQuantity(words, 1, false, "m", "CBF Detector_distance", g.distance, notes);
        } else if (key == "wavelength" && !seen[3]) {
            seen[3] = true;
            takeQuantity(words, 1, true, "A", "CBF Wavelength", g.wavelength, notes);
        }
    }
}

class cbf_reader : public image_reader {
public:
    cbf_reader(cbf_handle handle, std::shared_ptr<std::vector<char>> bytes, long long fileSize,
               std::vector<cbf_section> sections)
        : bytes_(std::move(bytes)), handle_(handle), fileSize_(fileSize), sections_(std::move(sections))
    {
    }
    ~cbf_reader() override
    {
        std::lock_guard<std::mutex> lock(cbfMutex());
        cbf_free_handle(handle_);
    }
    cbf_reader(const cbf_reader&) = delete;
    cbf_reader& operator=(const cbf_reader&) = delete;

    int32_t frameCount() const override { return static_cast<int32_t>(sections_.size()); }

    bool frameSize(int32_t index, int32_t& width, int32_t& height) override
    {
        if (index < 0 || index >= frameCount())
            return false;
        std::lock_guard<std::mutex> lock(cbfMutex());
        cbf_array array;
        std::string ignored;
        if (!selectSection(handle_, sections_[static_cast<size_t>(index)]) ||
            !arrayOfSection(handle_, fileSize_, array, ignored))
            return false;
        width = static_cast<int32_t>(array.width);
        height = static_cast<int32_t>(array.height);
        return true;
    }

    bool read(int32_t index, detector_image& image, std::string& problem) override
    {
        if (index < 0 || index >= frameCount()) {
            problem = "no frame " + std::to_string(index);
            return false;
        }
        std::lock_guard<std::mutex> lock(cbfMutex());
        cbf_array array;
        if (!selectSection(handle_, sections_[static_cast<size_t>(index)])) {
            problem = "binary section not found";
            return false;
        }
        if (!arrayOfSection(handle_, fileSize_, array, problem))
            return false;

        // Integers are unpacked to 32 bits (64 where the file declares 64-bit elements), reals to
        // doubles. CBFlib's byte-offset decoder runs to the end of the stream, whatever element
        // count it is given, so the buffer holds as many elements as the stream could yield: one
        // per byte at most, and the stream lies inside the file.
        const size_t unpackedSize = (array.realArray || array.elementSize == 8) ? 8 : 4;
        const size_t capacity = std::max(array.elements, static_cast<size_t>(fileSize_));
        std::vector<unsigned char> raw;
        try {
            raw.resize(capacity * unpackedSize);
        } catch (const std::bad_alloc&) {
            problem = "image too large for memory";
            return false;
        }
        int id = 0;
        size_t read = 0;
        const int status = array.realArray
                               ? cbf_get_realarray(handle_, &id, raw.data(), unpackedSize, array.elements, &read)
                               : cbf_get_integerarray(handle_, &id, raw.data(), unpackedSize, array.elementSigned,
                                                      array.elements, &read);
        if (status != 0 || read != array.elements) {
            if (status != 0 && status != CBF_ENDOFDATA && status != CBF_FILEREAD)
                problem = "binary data cannot be decompressed (CBFlib error " + std::to_string(status) + ")";
            else
                problem = "binary data holds " + std::string(read < array.elements ? "only " : "") +
                          std::to_string(read) + " of the " + std::to_string(array.elements) + " declared elements";
            return false;
        }

        image = detector_image();
        image.width = static_cast<int32_t>(array.width);
        image.height = static_cast<int32_t>(array.height);
        if (array.realArray)
            copyValues<double>(raw, array.elements, image.counts);
        else if (unpackedSize == 8)
            array.elementSigned ? copyValues<int64_t>(raw, array.elements, image.counts)
                                : copyValues<uint64_t>(raw, array.elements, image.counts);
        else
            array.elementSigned ? copyValues<int32_t>(raw, array.elements, image.counts)
                                : copyValues<uint32_t>(raw, array.elements, image.counts);
        // The mini-header sits beside the data, in the same row of array_data.
        const char* header = nullptr;
        if (cbf_find_column(handle_, "header_contents") == 0 && cbf_get_value(handle_, &header) == 0 &&
            header != nullptr)
            readMiniHeader(header, image);
        return true;
    }

private:
    std::shared_ptr<std::vector<char>> bytes_;  // what CBFlib's stream reads; outlives the handle
    cbf_handle handle_;
    long long fileSize_;
    std::vector<cbf_section> sections_;
};

// Every binary array_data.data value of the parsed file, datablock after datablock.
bool findSections(cbf_handle handle, long long fileSize, std::vector<cbf_section>& sections, std::string& problem)
{
    unsigned int datablocks = 0;
    if (cbf_rewind_datablock(handle) != 0 || cbf_count_datablocks(handle, &datablocks) != 0) {
        problem = "no data block";
        return false;
    }
    for (unsigned int block = 0; block < datablocks; ++block) {
        if (cbf_select_datablock(handle, block) != 0)
            continue;
        if (cbf_find_category(handle, "array_data") != 0 || cbf_find_column(handle, "data") != 0)
            continue;
        unsigned int rows = 0;
        if (cbf_count_rows(handle, &rows) != 0)
            continue;
        for (unsigned int row = 0; row < rows; ++row) {
            if (cbf_select_row(handle, row) != 0)
                continue;
            cbf_array array;
            if (!arrayOfSection(handle, fileSize, array, problem))
                return false;
            sections.push_back(cbf_section{block, row});
        }
    }
    if (sections.empty()) {
        problem = "no image (array_data.data) in the file";
        return false;
    }
    return true;
}

// How long CBFlib may take over one file's structure in the child process.
const int cbfIsolatedSeconds = 30;

// CBFlib reads a binary section's "X-Binary-Size:" with atol and skips that many bytes of the
// stream as an unsigned size: a negative one sends its lexer far past the end of the file. True
// when such a header line, or a continuation line of it, holds a minus sign before a digit.
bool negativeBinarySize(const std::vector<char>& bytes)
{
    static const char key[] = "x-binary-size:";
    const size_t keyLength = sizeof key - 1;
    const size_t size = bytes.size();
    for (size_t at = 0; at + keyLength <= size; ++at) {
        if (at > 0 && bytes[at - 1] != '\n' && bytes[at - 1] != '\r')
            continue;
        size_t k = 0;
        while (k < keyLength && std::tolower(static_cast<unsigned char>(bytes[at + k])) == key[k])
            ++k;
        if (k < keyLength)
            continue;
        for (k = at + keyLength; k < size; ++k) {
            if (bytes[k] == '-' && k + 1 < size && std::isdigit(static_cast<unsigned char>(bytes[k + 1])))
                return true;
            if (bytes[k] != '\n' && bytes[k] != '\r')
                continue;
            size_t next = k + 1;
            if (bytes[k] == '\r' && next < size && bytes[next] == '\n')
                ++next;
            if (next >= size || (bytes[next] != ' ' && bytes[next] != '\t'))
                break;
            k = next;
        }
    }
    return false;
}

}  // namespace

std::unique_ptr<image_reader> cbfImageReader(const std::string& path, std::string& problem)
{
    problem.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        problem = "cannot open the file";
        return nullptr;
    }
    struct stat status;
    if (::fstat(::fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) {
        std::fclose(file);
        problem = "not a regular file";
        return nullptr;
    }
    // Every CBF starts with its magic line.
    static const char magic[] = "###CBF: VERSION";
    char head[sizeof magic - 1] = {};
    if (std::fread(head, 1, sizeof head, file) != sizeof head || std::memcmp(head, magic, sizeof head) != 0) {
        std::fclose(file);
        problem = "not a CBF file (no \"###CBF: VERSION\" line)";
        return nullptr;
    }
    // CBFlib reads from a copy in memory. On some broken files (a binary section outside any
    // data block) its parser drops the section with the reference it holds to the stream, which
    // then is never closed: a memory stream leaks a little memory there, a file a descriptor.
    std::shared_ptr<std::vector<char>> bytes = std::make_shared<std::vector<char>>();
    try {
        bytes->resize(static_cast<size_t>(status.st_size));
    } catch (const std::bad_alloc&) {
        std::fclose(file);
        problem = "file too large for memory";
        return nullptr;
    }
    std::rewind(file);
    const bool whole = std::fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
    std::fclose(file);
    if (!whole) {
        problem = "file cannot be read";
        return nullptr;
    }
    if (negativeBinarySize(*bytes)) {
        problem = "binary section of a negative size (X-Binary-Size)";
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(cbfMutex());
    // CBFlib's parser crashes on some broken headers (the negative size above is one the
    // fuzzer found, and it found variants of it): the file is parsed first in a child
    // process, and here only when the child lived.
    std::string parsed;
    const isolated run = runIsolated(
        [&](std::string& out) {
            std::FILE* copy = ::fmemopen(bytes->data(), bytes->size(), "rb");
            cbf_handle probe = nullptr;
            if (copy == nullptr || cbf_make_handle(&probe) != 0)
                return;
            cbf_set_cbf_logfile(probe, cbfLog());
            cbf_read_widefile(probe, copy, MSG_NODIGEST);
            out = "+";
        },
        parsed, cbfIsolatedSeconds);
    if (run == isolated::crashed) {
        problem = "CBF structure broken (CBFlib failed on it)";
        return nullptr;
    }
    if (run == isolated::timed_out) {
        problem = "CBFlib did not finish with this file in " + std::to_string(cbfIsolatedSeconds) + " s";
        return nullptr;
    }
    std::FILE* memory = ::fmemopen(bytes->data(), bytes->size(), "rb");
    if (memory == nullptr) {
        problem = "file cannot be read";
        return nullptr;
    }

    cbf_handle handle = nullptr;
    if (cbf_make_handle(&handle) != 0) {
        std::fclose(memory);
        problem = "CBFlib cannot start";
        return nullptr;
    }
    // CBFlib logs parse errors to stderr; the reason goes back through problem instead. Its log
    // goes to /dev/null rather than nowhere: with no log stream CBFlib leaks every message.
    cbf_set_cbf_logfile(handle, cbfLog());
    // CBFlib owns the stream from here on and closes it itself, on failure too. Binary sections
    // are decompressed only when a frame is read.
    if (cbf_read_widefile(handle, memory, MSG_NODIGEST) != 0) {
        cbf_free_handle(handle);
        problem = "CBF structure broken";
        return nullptr;
    }
    const long long size = static_cast<long long>(bytes->size());
    std::vector<cbf_section> sections;
    if (!findSections(handle, size, sections, problem)) {
        cbf_free_handle(handle);
        return nullptr;
    }
    return std::unique_ptr<image_reader>(new cbf_reader(handle, std::move(bytes), size, std::move(sections)));
}
