// rumo-convert: one frame of any readable image written as a ".002" frame.
#include <sys/stat.h>

#include <string>

#include "batch/tool_run.h"
#include "common/test_support.h"
#include "io/format_002.h"
#include "frame/image_to_frame.h"

namespace {

detector_frame smallFrame()
{
    detector_frame frame(6, 1.0);
    for (int k = 0; k < 36; ++k) {
        frame.counts[k] = 10 + k;
        frame.errors[k] = 1.5;
    }
    frame.errors[7] = 1e10;
    frame.sampleName = "silica 2pct";
    frame.loaded = true;
    return frame;
}

detector_frame readBack(const std::string& path)
{
    detector_frame frame(0, 1.0);
    capturedStdout([&] { read_frame(path, frame); });
    return frame;
}

}  // namespace

// Binned and written: what the mapping makes of the frame, masked pixels included, and a
// sample name the reader reads back.
TEST(ConvertTool, WritesTheFrameTheProcessingWouldRead)
{
    TempDir dir;
    const std::string input = dir.file("in.002");
    capturedStdout([&] { write_frame_with_sample(input, smallFrame()); });
    const tool_run run = runProgram(RUMO_CONVERT, {"--bin", "2", input, dir.file("out.002")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");

    detector_frame expected;
    ASSERT_EQ(frameFromImage(imageFromFrame(readBack(input)), nullptr, 2, "in", expected), "");
    const detector_frame out = readBack(dir.file("out.002"));
    ASSERT_TRUE(out.loaded);
    EXPECT_EQ(out.size, 3);
    EXPECT_EQ(out.counts, expected.counts);
    EXPECT_EQ(out.errors, expected.errors);
    EXPECT_EQ(out.errors[0], 1e10);  // the block holding the masked pixel 7
    EXPECT_EQ(out.counts[1], 12 + 13 + 18 + 19.0);
    EXPECT_EQ(out.errors[1], 3.0);  // sqrt(4 * 1.5^2)
    EXPECT_EQ(readBack(input).sampleName, "silica_2pct");
    EXPECT_EQ(out.sampleName, "silica_2pct");
}

TEST(ConvertTool, RefusesWhatItCannotDo)
{
    TempDir dir;
    const std::string input = dir.file("in.002");
    capturedStdout([&] { write_frame(input, smallFrame()); });
    writeText(dir.file("broken.edf"), "not an image\n");
    ::mkdir(dir.file("locked").c_str(), 0555);
    struct refusal {
        std::vector<std::string> arguments;
        int status;
    };
    const refusal cases[] = {
        {{input}, 2},
        {{input, dir.file("out.txt")}, 2},                          // not a .002 name
        {{input, input}, 2},
        {{"--frame", "1", input, dir.file("o.002")}, 2},            // one frame only
        {{"--frame", "-1", input, dir.file("o.002")}, 2},
        {{"--bin", "0", input, dir.file("o.002")}, 2},
        {{"--mask", dir.file("none.edf"), input, dir.file("o.002")}, 2},
        {{dir.file("broken.edf"), dir.file("o.002")}, 2},
        {{dir.file("missing.002"), dir.file("o.002")}, 2},
        {{"--wrong", input, dir.file("o.002")}, 2},
    };
    for (const refusal& c : cases) {
        const tool_run run = runProgram(RUMO_CONVERT, c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments.back();
        EXPECT_FALSE(run.err.empty());
        EXPECT_NE(::access(dir.file("o.002").c_str(), F_OK), 0);
    }
    // Root writes anywhere; elsewhere the locked folder shows the unwritten output.
    if (::geteuid() != 0) {
        const tool_run run = runProgram(RUMO_CONVERT, {input, dir.file("locked/o.002")});
        EXPECT_EQ(run.status, 3);
    }
    // Writing into a folder that does not exist cannot succeed for anyone.
    const tool_run run = runProgram(RUMO_CONVERT, {input, dir.file("nowhere/o.002")});
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("writing"), std::string::npos);
}
