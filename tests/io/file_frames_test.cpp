// The frames of a file as the processing reads them: a ".002" frame as its reader gives
// it unless binning or a mask asks for the mapping; files it cannot read say why.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "io/format_002.h"
#include "io/file_frames.h"
#include "frame/image_to_frame.h"
#include "io/python_fixture.h"

namespace {

detector_frame smallFrame()
{
    detector_frame frame(4, 1.0);
    for (int k = 0; k < 16; ++k) {
        frame.counts[k] = k - 2;  // two negative counts, kept by the .002 reader
        frame.errors[k] = 1.0;
    }
    frame.errors[5] = 1e10;
    frame.sampleName = "four";
    frame.loaded = true;
    return frame;
}

}  // namespace

TEST(FrameSource, A002FrameIsReadAsItIsWithoutBinningOrMask)
{
    TempDir dir;
    const std::string path = dir.file("f.002");
    capturedStdout([&] { write_frame(path, smallFrame()); });
    detector_frame direct(0, 1.0);
    capturedStdout([&] { read_frame(path, direct); });

    file_frames source(path, frame_load_options());
    EXPECT_EQ(source.count(), 1);
    std::string problem;
    detector_frame f;
    capturedStdout([&] { f = source.frame(0, problem); });
    EXPECT_EQ(problem, "");
    EXPECT_TRUE(f.loaded);
    EXPECT_EQ(f.counts, direct.counts);  // negative counts stay
    EXPECT_EQ(f.errors, direct.errors);
    EXPECT_EQ(f.sampleName, direct.sampleName);

    // Binned, it goes through the mapping: 2 x 2 blocks, the block with a masked or
    // negative pixel masked.
    frame_load_options binned;
    binned.bin = 2;
    capturedStdout([&] { f = file_frames(path, binned).frame(0, problem); });
    ASSERT_TRUE(f.loaded) << problem;
    EXPECT_EQ(f.size, 2);
    EXPECT_EQ(f.errors[0], 1e10);  // pixels 0, 1 (counts -2, -1), 4, 5
    EXPECT_EQ(f.counts[1], 2 + 3 + 6 + 7 - 8.0);  // pixels 2, 3, 6, 7: counts 0, 1, 4, 5
    EXPECT_EQ(f.errors[1], 2.0);
    EXPECT_EQ(f.counts[3], 8 + 9 + 12 + 13.0);
}

TEST(FrameSource, FilesItCannotReadComeBackNotLoadedWithTheirReason)
{
    TempDir dir;
    writeText(dir.file("x.edf"), "not an image\n");
    file_frames source(dir.file("x.edf"), frame_load_options());
    EXPECT_EQ(source.count(), 1);
    std::string problem;
    detector_frame f;
    const std::string out = capturedStdout([&] { f = source.frame(0, problem); });
    EXPECT_FALSE(f.loaded);
    EXPECT_FALSE(problem.empty());
    EXPECT_EQ(out, "Frame not loaded : " + problem + " in " + dir.file("x.edf") + "\n");

    // A mask of another size refuses the frame; the sample line read stays.
    capturedStdout([&] { write_frame(dir.file("f.002"), smallFrame()); });
    frame_load_options masked;
    auto mask = std::make_shared<detector_image>();
    mask->width = mask->height = 3;
    mask->counts.assign(9, 0.0);
    masked.mask = mask;
    capturedStdout([&] { f = file_frames(dir.file("f.002"), masked).frame(0, problem); });
    EXPECT_FALSE(f.loaded);
    EXPECT_EQ(problem, "mask is 3 x 3, image is 4 x 4");
}

TEST(FrameSource, MaskFilesAndFrameNames)
{
    TempDir dir;
    detector_frame maskFrame = smallFrame();
    maskFrame.errors[5] = 1.0;
    capturedStdout([&] { write_frame(dir.file("m.002"), maskFrame); });
    detector_image mask;
    std::string problem;
    capturedStdout([&] { EXPECT_TRUE(readMask(dir.file("m.002"), image_read_options(), mask, problem)); });
    EXPECT_EQ(mask.width, 4);
    EXPECT_EQ(mask.counts[2], 0.0);
    EXPECT_EQ(mask.counts[3], 1.0);
    EXPECT_TRUE(mask.masked.empty());
    capturedStdout([&] { EXPECT_FALSE(readMask(dir.file("none.tif"), image_read_options(), mask, problem)); });
    EXPECT_FALSE(problem.empty());

    // A mask is held to the limit of the frames it fits, after their binning.
    capturedStdout([&] { EXPECT_FALSE(readMask(dir.file("m.002"), image_read_options(), mask, problem, 1, 15)); });
    EXPECT_EQ(problem, "DataSize 16: image is 4 x 4 = 16 pixels, more than the limit of 15 (max-pixels)");
    capturedStdout([&] { EXPECT_TRUE(readMask(dir.file("m.002"), image_read_options(), mask, problem, 2, 4)); });

    // So is every frame: the load options' limit, with binning.
    frame_load_options limited;
    limited.maxPixels = 15;
    detector_frame f;
    capturedStdout([&] { f = file_frames(dir.file("m.002"), limited).frame(0, problem); });
    EXPECT_FALSE(f.loaded);
    EXPECT_EQ(problem, "DataSize 16: image is 4 x 4 = 16 pixels, more than the limit of 15 (max-pixels)");
    limited.bin = 2;
    limited.maxPixels = 4;
    capturedStdout([&] { f = file_frames(dir.file("m.002"), limited).frame(0, problem); });
    EXPECT_TRUE(f.loaded) << problem;
    EXPECT_EQ(f.size, 2);
    limited.maxPixels = 3;
    capturedStdout([&] { f = file_frames(dir.file("m.002"), limited).frame(0, problem); });
    EXPECT_FALSE(f.loaded);

    EXPECT_EQ(frameName("/a.h5", 2, 3), "/a.h5#2");
    EXPECT_EQ(frameName("/a.h5", 0, 1), "/a.h5");
}

// A stack's messages: a frame that cannot be read is named with its index, and a note about
// the file's metadata, which every frame shares, is said once, not once per frame.
TEST(FrameSource, AStackNamesItsBrokenFrameAndSaysANoteOnce)
{
    TempDir dir;
    std::vector<std::string> arguments = {dir.file("s.h5"), "entry", "float64"};
    for (int k = 0; k < 3; ++k) {
        writeValues(dir.file("v" + std::to_string(k)), arrayOf(8, 8, [k](int x, int y) { return 1.0 + x + y + k; }));
        arguments.push_back(dir.file("v" + std::to_string(k)));
    }
    arguments.insert(arguments.end(), {"--compression", "gzip", "--metadata", "instrument/detector/x_pixel_size=nan@m"});
    const script_run written = runScript("write_hdf5_image.py", arguments);
    ASSERT_TRUE(written.ok()) << written.output;
    // The second frame's chunk, overwritten past its zlib header.
    std::istringstream chunks(written.output);
    std::string word, dataset;
    size_t offset = 0, size = 0;
    for (int k = 0; k < 2; ++k)
        ASSERT_TRUE(chunks >> word >> dataset >> offset >> size) << written.output;
    std::string bytes = readText(dir.file("s.h5"));
    ASSERT_LE(offset + size, bytes.size());
    for (size_t k = offset + 2; k < offset + size; ++k)
        bytes[k] = '\xff';
    writeText(dir.file("s.h5"), bytes);

    file_frames source(dir.file("s.h5"), frame_load_options());
    ASSERT_EQ(source.count(), 3);
    std::vector<bool> loaded;
    std::string problem;
    const std::string out = capturedStdout([&] {
        for (int32_t k = 0; k < source.count(); ++k)
            loaded.push_back(source.frame(k, problem).loaded);
    });
    EXPECT_EQ(loaded, (std::vector<bool>{true, false, true}));
    const std::vector<std::string> lines = linesOf(out);
    ASSERT_EQ(lines.size(), 2u) << out;
    EXPECT_EQ(lines[0], "NeXus /entry/instrument/detector/x_pixel_size: not finite (nan), ignored in " + dir.file("s.h5"));
    EXPECT_EQ(lines[1].rfind("Frame not loaded : ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[1].substr(lines[1].size() - dir.file("s.h5#1").size()), dir.file("s.h5#1")) << lines[1];
}
