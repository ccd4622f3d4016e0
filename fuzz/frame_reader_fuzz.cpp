// Any bytes as a ".002" file: the reader must neither crash nor end the process, a loaded
// frame must be a whole square matrix, processing must cope with it, and what the writer
// makes of it must load again.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "io/format_002.h"
#include "fit/porod.h"
#include "fit/frame_processing.h"

namespace {

std::string inputPath;
std::string copyPath;

// Breaks the run with a message libFuzzer shows beside the input that caused it.
void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

std::string temporaryFile(const char* folder)
{
    std::string path = std::string(folder) + "/rumo-fuzz-XXXXXX";
    const int fd = ::mkstemp(&path[0]);
    if (fd < 0)
        return "";
    ::close(fd);
    return path;
}

void writeInput(const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen(inputPath.c_str(), "wb");
    require(file != nullptr, "cannot write the input file");
    if (size > 0)
        require(std::fwrite(data, 1, size, file) == size, "input file short");
    std::fclose(file);
}

void removeFiles()
{
    ::unlink(inputPath.c_str());
    ::unlink(copyPath.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The reader reports on standard output; libFuzzer's own report goes to standard error.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0)
        ::dup2(null, STDOUT_FILENO);
    // read_frame takes a path: the input goes to a file, in memory where there is /dev/shm.
    const char* folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    inputPath = temporaryFile(folder);
    copyPath = temporaryFile(folder);
    require(!inputPath.empty() && !copyPath.empty(), "no temporary file");
    std::atexit(removeFiles);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    writeInput(data, size);
    detector_frame frame(0, 1.0);
    const bool loaded = read_frame(inputPath, frame);
    require(loaded == frame.loaded, "result differs from the loaded flag");
    require(frame.fileName == inputPath, "file name not the path");
    require(!frame.sampleName.empty(), "empty sample name");
    if (!loaded)
        return 0;

    const size_t n = static_cast<size_t>(frame.dataSize);
    require(frame.dataSize >= 0 && static_cast<int64_t>(frame.size) * frame.size == frame.dataSize,
            "loaded frame not square");
    require(frame.counts.size() == n && frame.errors.size() == n, "loaded frame with missing values");

    // Processing costs a fit; frames up to 64 x 64 keep the runs fast.
    if (frame.dataSize <= 64 * 64) {
        static const porod model(64.0);
        const processing_result result = processFrame(model, frame);
        require(result.processed() == (result.resultText != "No correct data"), "result text and status disagree");
        if (result.processed())
            require(result.fit.size() == 7 && result.fitErrors.size() == 7, "fit of the wrong length");
    }

    write_frame(copyPath, frame);
    detector_frame copy(0, 1.0);
    require(read_frame(copyPath, copy), "written frame does not load");
    require(copy.dataSize == frame.dataSize && copy.counts.size() == n && copy.errors.size() == n,
            "written frame loads with another size");
    return 0;
}
