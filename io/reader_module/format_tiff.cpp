// TIFF through libtiff: one sample per pixel, 8/16/32/64-bit integers (signed or not),
// 32/64-bit floats and 1-bit images, in strips or tiles; every page is a frame.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "io/reader_module_loader.h"

namespace {

// Beyond this many pixels in one image the file is refused rather than read.
constexpr uint64_t maxPixels = uint64_t(1) << 26;
// One tile's buffer is allocated before its data are known to be there; keep it small.
constexpr uint64_t maxTilePixels = uint64_t(1) << 22;
// Nothing libtiff allocates for one file needs more than this.
constexpr tmsize_t maxLibraryAllocation = tmsize_t(1) << 30;

// libtiff's messages: the first error of a handle becomes the reason given for its failure;
// warnings are dropped. Nothing reaches stderr.
int keepFirstError(TIFF*, void* userData, const char*, const char* format, va_list arguments)
{
    std::string& message = *static_cast<std::string*>(userData);
    if (message.empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, arguments);
        message = text;
    }
    return 1;
}

int dropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Messages that libtiff gives without a handle (none is expected with the per-handle
// handlers, but one must not reach stderr).
void silenceLibraryWideMessages()
{
    static const bool silenced = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
}

// The lossless general-purpose codecs that hold counts; picture codecs (JPEG, fax) do not,
// and each one more is more of libtiff open to a damaged file.
bool countsCompression(uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE: case COMPRESSION_LZW: case COMPRESSION_ADOBE_DEFLATE: case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS: case COMPRESSION_LZMA: case COMPRESSION_ZSTD:
        return true;
    default:
        return false;
    }
}

bool tiffSignature(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    unsigned char magic[4] = {0, 0, 0, 0};
    if (!file.read(reinterpret_cast<char*>(magic), 4))
        return false;
    const bool little = magic[0] == 'I' && magic[1] == 'I' && magic[3] == 0 && (magic[2] == 42 || magic[2] == 43);
    const bool big = magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && (magic[3] == 42 || magic[3] == 43);
    return little || big;
}

// The first count samples of a row, as doubles.
void convertSamples(const unsigned char* row, uint16_t bits, uint16_t format, uint32_t count, double* out)
{
    for (uint32_t i = 0; i < count; ++i) {
        double value = 0.0;
        switch (bits) {
        case 1: value = (row[i / 8] >> (7 - i % 8)) & 1; break;
        case 8:
            value = format == SAMPLEFORMAT_INT ? static_cast<double>(static_cast<int8_t>(row[i])) : row[i];
            break;
        case 16: {
            uint16_t v;
            std::memcpy(&v, row + 2 * size_t(i), 2);
            value = format == SAMPLEFORMAT_INT ? static_cast<double>(static_cast<int16_t>(v)) : v;
            break;
        }
        case 32: {
            uint32_t v;
            std::memcpy(&v, row + 4 * size_t(i), 4);
            if (format == SAMPLEFORMAT_IEEEFP) {
                float f;
                std::memcpy(&f, &v, 4);
                value = f;
            } else {
                value = format == SAMPLEFORMAT_INT ? static_cast<double>(static_cast<int32_t>(v)) : v;
            }
            break;
        }
        case 64: {
            uint64_t v;
            std::memcpy(&v, row + 8 * size_t(i), 8);
            if (format == SAMPLEFORMAT_IEEEFP) {
                double d;
                std::memcpy(&d, &v, 8);
                value = d;
            } else {
                value = format == SAMPLEFORMAT_INT ? static_cast<double>(static_cast<int64_t>(v))
                                                   : static_cast<double>(v);
            }
            break;
        }
        }
        out[i] = value;
    }
}

class tiff_reader : public image_reader {
public:
    ~tiff_reader() override
    {
        if (tiff_)
            TIFFClose(tiff_);
    }

    // Opens path; an empty string on success, otherwise why not.
    std::string open(const std::string& path, uint64_t fileSize)
    {
        path_ = path;
        fileSize_ = fileSize;
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (!options)
            return "cannot open the file";
        TIFFOpenOptionsSetErrorHandlerExtR(options, keepFirstError, &libraryMessage_);
        TIFFOpenOptionsSetWarningHandlerExtR(options, dropWarning, nullptr);
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, maxLibraryAllocation);
        // "m": no memory mapping, so that a file cut while it is read gives an error, not SIGBUS.
        tiff_ = TIFFOpenExt(path.c_str(), "rm", options);
        TIFFOpenOptionsFree(options);
        if (!tiff_)
            return libraryProblem("not a readable TIFF file");
        const tdir_t pages = TIFFNumberOfDirectories(tiff_);
        if (pages < 1)
            return libraryProblem("TIFF file without an image");
        pages_ = static_cast<int32_t>(pages);
        if (TIFFCurrentDirectory(tiff_) != 0 && !TIFFSetDirectory(tiff_, 0))
            return libraryProblem("TIFF first page unreadable");
        return std::string();
    }

    int32_t frameCount() const override { return pages_; }

    bool frameSize(int32_t index, int32_t& width, int32_t& height) override
    {
        uint32_t w = 0, h = 0;
        libraryMessage_.clear();
        const bool known = index >= 0 && index < pages_ && selectPage(index) &&
                           TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &w) && TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &h) &&
                           w >= 1 && h >= 1 && w <= 0x7fffffffu && h <= 0x7fffffffu;
        libraryMessage_.clear();
        if (!known)
            return false;
        width = static_cast<int32_t>(w);
        height = static_cast<int32_t>(h);
        return true;
    }

    bool read(int32_t index, detector_image& image, std::string& problem) override
    {
        image = detector_image();
        libraryMessage_.clear();
        problem = readPage(index, image);
        if (!problem.empty()) {
            image = detector_image();
            return false;
        }
        return true;
    }

private:
    // libtiff's own reason where it gave one, without the path; otherwise fallback.
    std::string libraryProblem(const std::string& fallback)
    {
        std::string message = libraryMessage_;
        libraryMessage_.clear();
        if (message.empty())
            return fallback;
        for (size_t at = message.find(path_); !path_.empty() && at != std::string::npos; at = message.find(path_))
            message.replace(at, path_.size(), "file");
        for (char& c : message)
            if (c == '\n' || c == '\r')
                c = ' ';
        return "TIFF: " + message;
    }

    bool selectPage(int32_t index)
    {
        const tdir_t current = TIFFCurrentDirectory(tiff_);
        if (current == static_cast<tdir_t>(index))
            return true;
        // Pages read in order step forward; TIFFSetDirectory walks from the first page.
        if (current + 1 == static_cast<tdir_t>(index))
            return TIFFReadDirectory(tiff_) == 1;
        return TIFFSetDirectory(tiff_, static_cast<tdir_t>(index)) == 1;
    }

    std::string readPage(int32_t index, detector_image& image)
    {
        if (index < 0 || index >= pages_)
            return "no frame " + std::to_string(index);
        if (!selectPage(index))
            return libraryProblem("TIFF page " + std::to_string(index) + " unreadable");

        uint32_t width = 0;
        uint32_t height = 0;
        uint16_t samples = 1;
        uint16_t bits = 1;
        uint16_t format = SAMPLEFORMAT_UINT;
        uint16_t compression = COMPRESSION_NONE;
        if (!TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height))
            return "TIFF page without a size";
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLEFORMAT, &format);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_COMPRESSION, &compression);
        if (width < 1 || height < 1)
            return "TIFF image of zero size";
        if (uint64_t(width) * height > maxPixels || width > 0x7fffffffu || height > 0x7fffffffu)
            return "TIFF image too large";
        if (samples != 1)
            return "TIFF with " + std::to_string(samples) + " samples per pixel not read";
        if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_INT && format != SAMPLEFORMAT_IEEEFP)
            return "TIFF sample format " + std::to_string(format) + " not read";
        const bool integerBits = bits == 8 || bits == 16 || bits == 32 || bits == 64 ||
                                 (bits == 1 && format == SAMPLEFORMAT_UINT);
        const bool floatBits = bits == 32 || bits == 64;
        if (format == SAMPLEFORMAT_IEEEFP ? !floatBits : !integerBits)
            return "TIFF " + std::to_string(bits) + "-bit " +
                   (format == SAMPLEFORMAT_IEEEFP ? "floats" : "integers") + " not read";
        if (!countsCompression(compression))
            return "TIFF compression " + std::to_string(compression) + " not read";
        if (!TIFFIsCODECConfigured(compression))
            return "TIFF compression " + std::to_string(compression) + " not available";

        image.width = static_cast<int32_t>(width);
        image.height = static_cast<int32_t>(height);
        const std::string problem = TIFFIsTiled(tiff_) ? readTiles(image, bits, format)
                                                       : readRows(image, bits, format, compression);
        if (!problem.empty())
            return problem;
        return std::string();
    }

    // The rows grow as they are decoded, so a header that lies about the size fails on the
    // missing data before the memory for it is taken.
    std::string readRows(detector_image& image, uint16_t bits, uint16_t format, uint16_t compression)
    {
        const uint32_t width = static_cast<uint32_t>(image.width);
        const uint32_t height = static_cast<uint32_t>(image.height);
        const tmsize_t lineBytes = TIFFScanlineSize(tiff_);
        if (lineBytes <= 0 || uint64_t(lineBytes) < (uint64_t(width) * bits + 7) / 8)
            return libraryProblem("TIFF row size wrong");
        if (compression == COMPRESSION_NONE) {
            const uint64_t stored = storedBytes(TIFFTAG_STRIPBYTECOUNTS);
            if (stored >= uint64_t(lineBytes) * height && stored <= fileSize_)
                image.counts.reserve(size_t(width) * height);
        }
        std::vector<unsigned char> line(static_cast<size_t>(lineBytes));
        for (uint32_t row = 0; row < height; ++row) {
            if (TIFFReadScanline(tiff_, line.data(), row, 0) != 1)
                return libraryProblem("TIFF data truncated at row " + std::to_string(row));
            const size_t at = image.counts.size();
            image.counts.resize(at + width);
            convertSamples(line.data(), bits, format, width, image.counts.data() + at);
        }
        return std::string();
    }

    std::string readTiles(detector_image& image, uint16_t bits, uint16_t format)
    {
        const uint32_t width = static_cast<uint32_t>(image.width);
        const uint32_t height = static_cast<uint32_t>(image.height);
        uint32_t tileWidth = 0;
        uint32_t tileHeight = 0;
        if (!TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tileWidth) || !TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &tileHeight) ||
            tileWidth < 1 || tileHeight < 1)
            return "TIFF tiles without a size";
        if (uint64_t(tileWidth) * tileHeight > maxTilePixels)
            return "TIFF tiles too large";
        const tmsize_t tileBytes = TIFFTileSize(tiff_);
        const tmsize_t tileRowBytes = TIFFTileRowSize(tiff_);
        if (tileBytes <= 0 || tileRowBytes <= 0 || uint64_t(tileRowBytes) < (uint64_t(tileWidth) * bits + 7) / 8 ||
            uint64_t(tileBytes) < uint64_t(tileRowBytes) * tileHeight)
            return libraryProblem("TIFF tile size wrong");
        std::vector<unsigned char> tile(static_cast<size_t>(tileBytes));
        for (uint32_t top = 0; top < height; top += tileHeight) {
            const uint32_t rows = std::min(tileHeight, height - top);
            const size_t band = image.counts.size();
            image.counts.resize(band + size_t(rows) * width);
            for (uint32_t left = 0; left < width; left += tileWidth) {
                if (TIFFReadTile(tiff_, tile.data(), left, top, 0, 0) < 0)
                    return libraryProblem("TIFF tile at row " + std::to_string(top) + ", column " +
                                          std::to_string(left) + " unreadable");
                const uint32_t columns = std::min(tileWidth, width - left);
                for (uint32_t r = 0; r < rows; ++r)
                    convertSamples(tile.data() + size_t(r) * size_t(tileRowBytes), bits, format, columns,
                                   image.counts.data() + band + size_t(r) * width + left);
            }
        }
        return std::string();
    }

    // The sum of a page's strip or tile byte counts; 0 where it cannot be had.
    uint64_t storedBytes(uint32_t tag)
    {
        uint64_t* counts = nullptr;
        if (!TIFFGetField(tiff_, tag, &counts) || !counts)
            return 0;
        const uint32_t n = TIFFIsTiled(tiff_) ? TIFFNumberOfTiles(tiff_) : TIFFNumberOfStrips(tiff_);
        uint64_t sum = 0;
        for (uint32_t k = 0; k < n; ++k) {
            if (counts[k] > UINT64_MAX - sum)
                return UINT64_MAX;
            sum += counts[k];
        }
        return sum;
    }

    TIFF* tiff_ = nullptr;
    std::string path_;
    uint64_t fileSize_ = 0;
    std::string libraryMessage_;
    int32_t pages_ = 0;
};

}  // namespace

std::unique_ptr<image_reader> tiffImageReader(const std::string& path, std::string& problem)
{
    silenceLibraryWideMessages();
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        problem = "cannot open the file";
        return nullptr;
    }
    const std::streamoff fileSize = file.tellg();
    file.close();
    if (fileSize < 0 || !tiffSignature(path)) {
        problem = "not a TIFF file";
        return nullptr;
    }
    std::unique_ptr<tiff_reader> reader(new tiff_reader());
    problem = reader->open(path, static_cast<uint64_t>(fileSize));
    if (!problem.empty())
        return nullptr;
    return std::unique_ptr<image_reader>(reader.release());
}
