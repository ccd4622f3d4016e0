// The frames of a file as the processing reads them: a ".002" frame as its reader gives
// it unless binning or a mask asks for the mapping; files it cannot read say why.
#include <memory>
#include <string>

#include "common/test_support.h"
#include "io/format_002.h"
#include "io/file_frames.h"
#include "frame/image_to_frame.h"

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
