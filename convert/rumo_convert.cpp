// rumo-convert: one frame of any detector image the readers know, written as a ".002"
// frame (counts, uncertainties and masked pixels as the processing would see them).
#include <algorithm>
#include <climits>
#include <clocale>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "io/image_readers.h"
#include "io/format_002.h"
#include "io/file_frames.h"
#include "support/messages.h"

namespace {

const char* const usage =
    "Usage: rumo-convert [--frame K] [--mask FILE] [--bin N] [--dataset PATH] [--max-pixels N]\n"
    "                    INPUT OUTPUT.002\n"
    "Writes frame K (0-based, default 0) of INPUT (.002, .edf, .tif, .tiff, .cbf, .h5, .hdf5,\n"
    ".nxs) as a .002 frame: the square frame the processing reads, masked pixels with count 0\n"
    "and uncertainty 1e10, and the sample name.\n"
    "  --frame K       the frame of a stack to write\n"
    "  --mask FILE     mask the pixels that are non-zero in FILE\n"
    "  --bin N         sum N x N blocks of pixels\n"
    "  --dataset PATH  the HDF5 dataset to read\n"
    "  --max-pixels N  read no frame of more than N pixels after binning and padding\n"
    "                  (default 16777216, 4096 x 4096)\n"
    "Exit status: 0 written, 2 usage or input that cannot be read, 3 output not written.\n";
static_assert(defaultMaxFramePixels == 16777216, "the usage text says 16777216");

int usageError(const std::string& message)
{
    std::fprintf(stderr, "rumo-convert: %s (see --help)\n", message.c_str());
    return 2;
}

bool parseWhole(const char* text, long lo, long hi, long& value)
{
    errno = 0;
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= lo && value <= hi;
}

}  // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "C");
    // Messages of the readers go to standard error: the tool's own output is the file.
    setMessageStream(stderr);
    long frameIndex = 0, bin = 1, maxPixels = static_cast<long>(defaultMaxFramePixels);
    std::string maskPath;
    frame_load_options options;
    std::string input, output;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (arg == "--frame" || arg == "--mask" || arg == "--bin" || arg == "--dataset" || arg == "--max-pixels") {
            if (i + 1 >= argc)
                return usageError(arg + " needs a value");
            const char* value = argv[++i];
            if (arg == "--frame" && !parseWhole(value, 0, 2147483647L, frameIndex))
                return usageError(std::string("--frame takes a frame number from 0, not '") + value + "'");
            if (arg == "--bin") {
                if (!parseWhole(value, LONG_MIN, LONG_MAX, bin))
                    return usageError("--bin takes a whole number from 1 to " + std::to_string(maxBinning) +
                                      ", not '" + value + "'");
                frame_load_options load;
                load.bin = bin < 1 ? 0 : static_cast<int32_t>(std::min<long>(bin, maxBinning + 1L));
                const std::string problem = loadOptionsProblem(load);
                if (!problem.empty())
                    return usageError("--bin " + std::string(value) + ": " + problem);
            }
            if (arg == "--max-pixels" && !parseWhole(value, 1, 2147483647L, maxPixels))
                return usageError(std::string("--max-pixels takes a whole number from 1 to 2147483647, not '") + value +
                                  "'");
            if (arg == "--mask")
                maskPath = value;
            if (arg == "--dataset")
                options.read.dataset = value;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option " + arg);
        } else if (input.empty()) {
            input = arg;
        } else if (output.empty()) {
            output = arg;
        } else {
            return usageError("one INPUT and one OUTPUT.002");
        }
    }
    if (input.empty() || output.empty())
        return usageError("one INPUT and one OUTPUT.002");
    // Only a ".002" name, so that a slip of the arguments cannot write text over an image.
    if (formatOfPath(output) != image_format::frame002)
        return usageError("OUTPUT must end in .002, not '" + output + "'");
    if (output == input)
        return usageError("OUTPUT must not be INPUT");
    options.bin = static_cast<int32_t>(bin);
    options.maxPixels = static_cast<uint64_t>(maxPixels);

    if (!maskPath.empty()) {
        auto mask = std::make_shared<detector_image>();
        std::string problem;
        if (!readMask(maskPath, options.read, *mask, problem, options.bin, options.maxPixels)) {
            std::fprintf(stderr, "rumo-convert: cannot read the mask %s: %s\n", maskPath.c_str(), problem.c_str());
            return 2;
        }
        options.mask = mask;
    }
    file_frames source(input, options);
    if (frameIndex >= source.count()) {
        std::fprintf(stderr, "rumo-convert: %s holds %d frame(s), no frame %ld\n", input.c_str(), source.count(),
                     frameIndex);
        return 2;
    }
    std::string problem;
    const detector_frame frame = source.frame(static_cast<int32_t>(frameIndex), problem);
    if (!frame.loaded) {
        std::fprintf(stderr, "rumo-convert: cannot read %s: %s\n", input.c_str(), problem.c_str());
        return 2;
    }
    write_frame_with_sample(output, frame);

    // The writer reports nothing when it cannot open the file or the disk fills up: the
    // file is read back instead.
    detector_frame written(0, 1.0);
    std::FILE* quiet = std::fopen("/dev/null", "w");
    setMessageStream(quiet ? quiet : stderr);
    const bool readBack =
        read_frame(output, written, nullptr, options.maxPixels) && written.dataSize == frame.dataSize;
    setMessageStream(stderr);
    if (quiet)
        std::fclose(quiet);
    if (!readBack) {
        std::fprintf(stderr, "rumo-convert: writing %s failed\n", output.c_str());
        return 3;
    }
    return 0;
}
