// Which reader a path goes to, and what the entry point says about paths it cannot read.
#include <string>

#include "common/test_support.h"
#include "io/image_readers.h"

TEST(ImageFile, FormatFollowsTheExtension)
{
    struct format_case {
        const char* path;
        image_format format;
    };
    const format_case cases[] = {
        {"a.002", image_format::frame002},   {"/d/a.EDF", image_format::edf},
        {"a.edf", image_format::edf},        {"a.tif", image_format::tiff},
        {"a.TIFF", image_format::tiff},      {"a.cbf", image_format::cbf},
        {"master.h5", image_format::hdf5},   {"a.hdf5", image_format::hdf5},
        {"a.nxs", image_format::hdf5},       {"a.002.bak", image_format::unknown},
        {"a.0021", image_format::unknown},   {"edf", image_format::unknown},
        {"dir.edf/file", image_format::unknown}, {"", image_format::unknown},
    };
    for (const format_case& c : cases)
        EXPECT_EQ(formatOfPath(c.path), c.format) << c.path;
}

TEST(ImageFile, PathsWithoutAReaderAreRefusedWithAReason)
{
    std::string problem;
    EXPECT_EQ(openImage("/nonexistent/a.txt", image_read_options(), problem), nullptr);
    EXPECT_EQ(problem, "unknown file extension");
    EXPECT_EQ(openImage("/nonexistent/a.002", image_read_options(), problem), nullptr);
    EXPECT_FALSE(problem.empty());
    for (const char* path : {"/nonexistent/a.edf", "/nonexistent/a.tif", "/nonexistent/a.cbf", "/nonexistent/a.h5"}) {
        EXPECT_EQ(openImage(path, image_read_options(), problem), nullptr) << path;
        EXPECT_FALSE(problem.empty()) << path;
    }
}
