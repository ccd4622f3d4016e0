// The CBF, HDF5 and TIFF readers come from a module that a program loads only when it opens
// such a file; other frames never map those libraries, and a wrong module is refused.
#include <fstream>
#include <iterator>
#include <string>

#include "common/test_support.h"
#include "io/image_readers.h"
#include "io/reader_module_loader.h"

namespace {

bool mapped(const std::string& library)
{
    std::ifstream maps("/proc/self/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    return text.find(library) != std::string::npos;
}

// Exits 0 when the checks hold, else 1 + the number of the failed step.
void openEdfThenCbfHdf5AndTiff()
{
    std::string problem;
    const auto edf = openImage(RUMO_SOURCE_DIR "/tests/corpus/edf/int16_little_endian.edf", image_read_options(), problem);
    if (edf == nullptr)
        std::exit(2);
    if (mapped(RUMO_READER_MODULE_FILE) || mapped("libhdf5") || mapped("libcbf") || mapped("libtiff"))
        std::exit(3);
    const auto cbf = openImage(RUMO_SOURCE_DIR "/tests/corpus/cbf/small_int32.cbf", image_read_options(), problem);
    if (cbf == nullptr || !mapped(RUMO_READER_MODULE_FILE) || !mapped("libcbf"))
        std::exit(4);
    const auto hdf5 = openImage(RUMO_SOURCE_DIR "/tests/corpus/hdf5/entry_int32.h5", image_read_options(), problem);
    detector_image image;
    if (hdf5 == nullptr || !hdf5->read(0, image, problem) || image.counts.empty())
        std::exit(5);
    const auto tiff = openImage(RUMO_SOURCE_DIR "/tests/corpus/tiff/int32_strip.tif", image_read_options(), problem);
    if (tiff == nullptr || !mapped("libtiff") || !tiff->read(0, image, problem) || image.counts.empty())
        std::exit(6);
    std::exit(0);
}

}  // namespace

TEST(ReaderModule, LoadedAtTheFirstCbfHdf5OrTiffFile)
{
    // A fresh process: this one may have loaded the module for earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(openEdfThenCbfHdf5AndTiff(), testing::ExitedWithCode(0), "");
}

TEST(ReaderModule, RefusesWhatIsNotTheModule)
{
    struct refused_case {
        std::string file;
        const char* words;  // in the reason
    };
    const refused_case cases[] = {
        {"librumo_no_such_module.so", "librumo_no_such_module.so"},
        {"/nonexistent/" RUMO_READER_MODULE_FILE, "/nonexistent/"},
        {RUMO_SOURCE_DIR "/examples/make_examples.cpp", "make_examples.cpp"},  // not a library at all
        {"libm.so.6", "is not the readers' module of this build"},
    };
    for (const refused_case& c : cases) {
        std::string problem;
        EXPECT_EQ(loadReaderModule(c.file, problem), nullptr) << c.file;
        EXPECT_NE(problem.find(c.words), std::string::npos) << c.file << ": " << problem;
    }
    std::string problem;
    const reader_module_table* table = loadReaderModule(RUMO_READER_MODULE_FILE, problem);
    ASSERT_NE(table, nullptr) << problem;
    EXPECT_EQ(table->abi, readerModuleAbi);
    EXPECT_TRUE(problem.empty());
}
