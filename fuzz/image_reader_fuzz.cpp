// Any bytes as a detector image of one format (the extension comes from the build, one target
// per format): neither the format's library nor the reader may crash or end the process, a
// refusal must say why in one line, and every frame listed must read whole or be refused.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "io/image_readers.h"

#ifndef RUMO_FUZZ_EXTENSION
#error "RUMO_FUZZ_EXTENSION (\".edf\", \".tif\", ...) comes from the build"
#endif

namespace {

std::string inputPath;

// Breaks the run with a message libFuzzer shows beside the input that caused it.
void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

void removeInput() { ::unlink(inputPath.c_str()); }

bool oneLine(const std::string& problem) { return !problem.empty() && problem.find('\n') == std::string::npos; }

}  // namespace

// The libraries drop what they hold when they meet a broken file, a few hundred bytes to a few
// KB that nothing outside them can free: CBFlib's parser its tokens and a binary section outside
// any data block, the HDF5 library the metadata it loaded for a broken object header or B-tree
// node. Those leaks are let pass; one anywhere else still fails the run. Matching them needs
// whole stacks, since the libraries are built without frame pointers.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:^cbf_parse$\nleak:^cbf_make_file$\nleak:^H5C_protect$\n";
}
// A size beyond any memory gets a null pointer, as from malloc outside the sanitizer, and
// the library reports the file broken (HDF5 allocates a local heap at the size its header
// declares before it finds the heap past the end of the file).
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0:allocator_may_return_null=1"; }

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The reader takes a path: the input goes to a file, in memory where there is /dev/shm.
    const char* folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const char* extension = RUMO_FUZZ_EXTENSION;
    inputPath = std::string(folder) + "/rumo-fuzz-XXXXXX" + extension;
    const int fd = ::mkstemps(&inputPath[0], static_cast<int>(std::strlen(extension)));
    require(fd >= 0, "no temporary file");
    ::close(fd);
    std::atexit(removeInput);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen(inputPath.c_str(), "wb");
    require(file != nullptr, "cannot write the input file");
    if (size > 0)
        require(std::fwrite(data, 1, size, file) == size, "input file short");
    std::fclose(file);

    std::string problem;
    std::unique_ptr<image_reader> reader = openImage(inputPath, image_read_options(), problem);
    if (!reader) {
        require(oneLine(problem), "refused without a one-line reason");
        require(problem.find(inputPath) == std::string::npos, "reason names the path");
        return 0;
    }
    require(reader->frameCount() >= 1, "opened without a frame");
    // A few frames suffice: later ones are found the same way.
    const int32_t frames = reader->frameCount() < 8 ? reader->frameCount() : 8;
    for (int32_t index = 0; index < frames; ++index) {
        detector_image image;
        if (!reader->read(index, image, problem)) {
            require(oneLine(problem), "frame refused without a one-line reason");
            require(image.counts.empty(), "refused frame with values");
            continue;
        }
        require(image.width >= 1 && image.height >= 1, "image of no size");
        const size_t n = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
        require(image.counts.size() == n, "counts of the wrong length");
        require(image.errors.empty() || image.errors.size() == n, "errors of the wrong length");
        require(image.masked.empty() || image.masked.size() == n, "marks of the wrong length");
        for (const uint8_t mark : image.masked)
            require(mark <= 1, "mark neither 0 nor 1");
    }
    detector_image image;
    require(!reader->read(reader->frameCount(), image, problem) && oneLine(problem), "frame past the end read");
    return 0;
}
