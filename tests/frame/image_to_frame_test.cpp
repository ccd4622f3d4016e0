// The one mapping from a stored image to the square frame the processing reads.
#include <cmath>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "frame/image_to_frame.h"

namespace {

detector_image image(int32_t width, int32_t height, std::vector<double> counts)
{
    detector_image im;
    im.width = width;
    im.height = height;
    im.counts = std::move(counts);
    return im;
}

double countAt(const detector_frame& f, int column, int row) { return f.counts[row * f.size + column]; }
double errorAt(const detector_frame& f, int column, int row) { return f.errors[row * f.size + column]; }

}  // namespace

// 4 x 2 with a gap row of -1 below: side 4, the image at row 0, the rest masked.
TEST(ImageFrames, NonSquareImageWithGapsBecomesASquareFrame)
{
    const detector_image im = image(4, 3, {4, 0, 9, 2.25,  //
                                           -1, -1, -1, -1,  //
                                           16, NAN, 1, 0.5});
    detector_frame f;
    ASSERT_EQ(frameFromImage(im, nullptr, 1, "run_7", f), "");
    ASSERT_TRUE(f.loaded);
    EXPECT_EQ(f.size, 4);
    EXPECT_EQ(f.dataSize, 16);
    EXPECT_EQ(f.pixelSize, 1.0);
    EXPECT_EQ(f.sampleName, "run_7");
    // Counts as stored; uncertainties sqrt(max(count, 1)).
    const double counts[] = {4, 0, 9, 2.25};
    const double errors[] = {2, 1, 3, 1.5};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(countAt(f, i, 0), counts[i]);
        EXPECT_EQ(errorAt(f, i, 0), errors[i]);
    }
    // The gap row, the NaN and the padding row: count 0, uncertainty 1e10.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(countAt(f, i, 1), 0.0);
        EXPECT_EQ(errorAt(f, i, 1), 1e10);
        EXPECT_EQ(errorAt(f, i, 3), 1e10);
    }
    EXPECT_EQ(errorAt(f, 1, 2), 1e10);
    EXPECT_EQ(countAt(f, 3, 2), 0.5);
    EXPECT_EQ(errorAt(f, 3, 2), 1.0);

    // A tall image pads on the right.
    ASSERT_EQ(frameFromImage(image(1, 2, {5, 6}), nullptr, 1, "x", f), "");
    EXPECT_EQ(f.size, 2);
    EXPECT_EQ(countAt(f, 0, 1), 6.0);
    EXPECT_EQ(errorAt(f, 1, 0), 1e10);
    EXPECT_EQ(errorAt(f, 1, 1), 1e10);
}

TEST(ImageFrames, FileUncertaintiesMarksAndMasks)
{
    detector_image im = image(2, 2, {10, 20, 30, 40});
    im.errors = {0.5, NAN, 2.0, 1e10};
    im.masked = {0, 0, 1, 0};
    im.sampleName = "from_metadata";
    detector_frame f;
    ASSERT_EQ(frameFromImage(im, nullptr, 1, "stem", f), "");
    EXPECT_EQ(f.sampleName, "from_metadata");
    EXPECT_EQ(errorAt(f, 0, 0), 0.5);
    EXPECT_EQ(errorAt(f, 1, 0), 1e10);  // NaN uncertainty
    EXPECT_EQ(errorAt(f, 0, 1), 1e10);  // the file's own mark (its dummy value)
    EXPECT_EQ(errorAt(f, 1, 1), 1e10);  // already the masked mark

    // Non-zero and NaN mask pixels mask; zero ones do not.
    const detector_image mask = image(2, 2, {0, 0, 0, 0});
    detector_image partial = image(2, 2, {0, 3, NAN, 0});
    im = image(2, 2, {10, 20, 30, 40});
    ASSERT_EQ(frameFromImage(im, &mask, 1, "s", f), "");
    for (double e : f.errors)
        EXPECT_LT(e, 1e10);
    ASSERT_EQ(frameFromImage(im, &partial, 1, "s", f), "");
    EXPECT_LT(errorAt(f, 0, 0), 1e10);
    EXPECT_EQ(errorAt(f, 1, 0), 1e10);
    EXPECT_EQ(errorAt(f, 0, 1), 1e10);
    EXPECT_EQ(countAt(f, 1, 0), 0.0);
}

TEST(ImageFrames, RefusedInputsLeaveNoFrame)
{
    detector_frame f;
    const detector_image im = image(3, 2, {1, 2, 3, 4, 5, 6});
    const detector_image wrongMask = image(2, 3, {0, 0, 0, 0, 0, 0});
    EXPECT_EQ(frameFromImage(im, &wrongMask, 1, "s", f), "mask is 2 x 3, image is 3 x 2");
    EXPECT_FALSE(f.loaded);
    EXPECT_EQ(frameFromImage(im, nullptr, 0, "s", f), "binning must be at least 1");
    EXPECT_FALSE(f.loaded);
    EXPECT_EQ(frameFromImage(image(0, 0, {}), nullptr, 1, "s", f), "empty image");
    EXPECT_EQ(frameFromImage(im, nullptr, 3, "s", f), "image smaller than one bin");
    EXPECT_FALSE(f.loaded);
}

// The limit is on the frame's pixels after binning and padding, side x side, and its words
// name each step from the image to that frame.
TEST(ImageFrames, APixelLimitOnTheFrameAfterBinningAndPadding)
{
    struct limit_case {
        int64_t width, height;
        int32_t bin;
        uint64_t limit;
        const char* problem;
    };
    const limit_case cases[] = {
        {20000, 1, 1, defaultMaxFramePixels,
         "image is 20000 x 1, padded to 20000 x 20000 = 400000000 pixels, more than the limit of 16777216 (max-pixels)"},
        {4096, 4096, 1, defaultMaxFramePixels, ""},
        {4096, 1, 1, defaultMaxFramePixels, ""},
        {4097, 4096, 1, defaultMaxFramePixels,
         "image is 4097 x 4096, padded to 4097 x 4097 = 16785409 pixels, more than the limit of 16777216 (max-pixels)"},
        {8192, 8192, 2, defaultMaxFramePixels, ""},
        {8194, 8192, 2, defaultMaxFramePixels,
         "image is 8194 x 8192, binned 2 x 2 to 4097 x 4096, padded to 4097 x 4097 = 16785409 pixels, more than the "
         "limit of 16777216 (max-pixels)"},
        {8192, 8192, 1, defaultMaxFramePixels,
         "image is 8192 x 8192 = 67108864 pixels, more than the limit of 16777216 (max-pixels)"},
        {8192, 8192, 1, 67108864, ""},
        {3, 2, 1, 8, "image is 3 x 2, padded to 3 x 3 = 9 pixels, more than the limit of 8 (max-pixels)"},
        {3, 2, 1, 9, ""},
        // No frame to make: the mapping says why.
        {0, 5, 1, 1, ""},
        {5, 5, 0, 1, ""},
    };
    for (const limit_case& c : cases)
        EXPECT_EQ(framePixelsProblem(c.width, c.height, c.bin, c.limit), c.problem) << c.width << " x " << c.height;

    // Refused before the frame is made: nothing of its size is allocated.
    detector_frame f(2, 1.0);
    EXPECT_EQ(frameFromImage(image(20000, 1, std::vector<double>(20000, 1.0)), nullptr, 1, "s", f),
              framePixelsProblem(20000, 1, 1, defaultMaxFramePixels));
    EXPECT_FALSE(f.loaded);
    EXPECT_EQ(f.counts.capacity(), 0u);
    EXPECT_EQ(f.errors.capacity(), 0u);
    const detector_image small = image(3, 2, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(frameFromImage(small, nullptr, 1, "s", f, nullptr, 8), framePixelsProblem(3, 2, 1, 8));
    EXPECT_FALSE(f.loaded);
    EXPECT_EQ(frameFromImage(small, nullptr, 1, "s", f, nullptr, 9), "");
    EXPECT_TRUE(f.loaded);
    EXPECT_EQ(f.size, 3);
}

// 5 x 4 in 2 x 2 blocks: two columns and two rows of blocks, the fifth column dropped.
TEST(ImageFrames, BinningSumsBlocksAndMasksBlocksWithAMaskedPixel)
{
    detector_image im = image(5, 4, {1, 2, 3, 4, 99,  //
                                     5, 6, 7, 8, 99,  //
                                     1, 1, 4, -1, 99,  //
                                     1, 1, 4, 4, 99});
    im.errors = {1, 1, 1, 1, 1,  //
                 1, 1, 1, 3, 1,  //
                 2, 2, 2, 2, 2,  //
                 2, 2, 2, 2, 2};
    detector_frame f;
    ASSERT_EQ(frameFromImage(im, nullptr, 2, "s", f), "");
    EXPECT_EQ(f.size, 2);
    EXPECT_EQ(countAt(f, 0, 0), 14.0);
    EXPECT_EQ(errorAt(f, 0, 0), 2.0);            // sqrt(1 + 1 + 1 + 1)
    EXPECT_EQ(countAt(f, 1, 0), 22.0);
    EXPECT_EQ(errorAt(f, 1, 0), std::sqrt(12.0));  // sqrt(1 + 1 + 1 + 9)
    EXPECT_EQ(countAt(f, 0, 1), 4.0);
    EXPECT_EQ(errorAt(f, 0, 1), 4.0);
    EXPECT_EQ(countAt(f, 1, 1), 0.0);            // the -1 masks its block
    EXPECT_EQ(errorAt(f, 1, 1), 1e10);
}

TEST(ImageFrames, A002FrameSeenAsAnImage)
{
    detector_frame frame(2, 1.0);
    frame.counts = {3, -2, 0, 7};
    frame.errors = {1, 2, 1e10, 0.5};
    frame.sampleName = "sample";
    frame.loaded = true;
    const detector_image im = imageFromFrame(frame);
    EXPECT_EQ(im.width, 2);
    EXPECT_EQ(im.height, 2);
    EXPECT_EQ(im.counts, frame.counts);
    EXPECT_EQ(im.errors, frame.errors);
    EXPECT_EQ(im.masked, (std::vector<uint8_t>{0, 0, 1, 0}));
    EXPECT_EQ(im.sampleName, "sample");
}

TEST(ImageFrames, FileStem)
{
    EXPECT_EQ(fileStem("/data/run_7.edf"), "run_7");
    EXPECT_EQ(fileStem("run.7.tif"), "run.7");
    EXPECT_EQ(fileStem("/a.b/c"), "c");
    EXPECT_EQ(fileStem(".hidden"), ".hidden");
}

// A title or sample name with blanks, line ends or control characters becomes one word: the
// results table's first field, which must neither shift the columns nor start a new line.
TEST(ImageFrames, SampleNamesFromMetadataAreOneWord)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Silica 2% D2O", "Silica_2%_D2O"},
        {"a\tb\nc\r\x7f" "d", "a_b_c__d"},
        {"  lead", "__lead"},
        {"Ångström", "Ångström"},   // bytes above 127 (UTF-8) stay
    };
    for (const auto& [given, expected] : cases) {
        detector_image im = image(1, 1, {5});
        im.sampleName = given;
        detector_frame f;
        ASSERT_EQ(frameFromImage(im, nullptr, 1, "stem", f), "");
        EXPECT_EQ(f.sampleName, expected);
    }
}

namespace {

detector_image imageWithGeometry(double x, double y)
{
    detector_image im = image(8, 6, std::vector<double>(48, 1.0));
    im.geometry.beamCentreX = x;
    im.geometry.beamCentreY = y;
    im.geometry.pixelSize = 1e-4;
    im.geometry.distance = 2.0;
    im.geometry.wavelength = 1.5;
    im.beamCentreKey = "EDF Center_1/Center_2";
    return im;
}

}  // namespace

// Block c of N x N holds image pixels cN .. cN + N - 1, so x = (x_image - (N - 1) / 2) / N, the
// inverse of x_image = N x + (N - 1) / 2; a pixel is N times as large. The reader's notes come
// first, unchanged.
TEST(ImageFrames, GeometryFollowsTheBinning)
{
    struct bin_case {
        int32_t bin;
        int32_t side;
        double x, y, pixelSize;
    };
    const bin_case cases[] = {
        {1, 8, 3.5, 2.0, 1e-4},
        {2, 4, 1.5, 0.75, 2e-4},    // (3.5 - 0.5) / 2, (2 - 0.5) / 2
        {4, 2, 0.5, 0.125, 4e-4},   // (3.5 - 1.5) / 4, (2 - 1.5) / 4
    };
    detector_image im = imageWithGeometry(3.5, 2.0);
    im.metadataNotes = {"EDF WaveLength: not finite ('nan'), ignored"};
    for (const bin_case& c : cases) {
        SCOPED_TRACE(c.bin);
        detector_frame f;
        std::vector<std::string> notes = {"before"};
        ASSERT_EQ(frameFromImage(im, nullptr, c.bin, "s", f, &notes), "");
        EXPECT_EQ(f.size, c.side);
        EXPECT_EQ(f.geometry.beamCentreX, c.x);
        EXPECT_EQ(f.geometry.beamCentreY, c.y);
        EXPECT_DOUBLE_EQ(f.geometry.pixelSize, c.pixelSize);
        EXPECT_EQ(f.geometry.distance, 2.0);
        EXPECT_EQ(f.geometry.wavelength, 1.5);
        EXPECT_EQ(notes, (std::vector<std::string>{"before", "EDF WaveLength: not finite ('nan'), ignored"}));
    }

    // Without geometry the frame has none; a refused image gives no notes.
    detector_frame f;
    std::vector<std::string> notes;
    ASSERT_EQ(frameFromImage(image(2, 2, {1, 2, 3, 4}), nullptr, 2, "s", f, &notes), "");
    EXPECT_TRUE(std::isnan(f.geometry.beamCentreX) && std::isnan(f.geometry.beamCentreY) &&
                std::isnan(f.geometry.pixelSize) && std::isnan(f.geometry.distance) &&
                std::isnan(f.geometry.wavelength));
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(frameFromImage(im, nullptr, 0, "s", f, &notes), "binning must be at least 1");
    EXPECT_TRUE(notes.empty());
}

// The frame's pixel coordinates run from 0 to side - 1 (the padding of a wide image included);
// a beam centre beyond them is dropped with a note naming its keys, the rest stays.
TEST(ImageFrames, ABeamCentreOutsideTheFrameIsDroppedWithANote)
{
    struct centre_case {
        double x, y;
        int32_t bin;
        bool kept;
    };
    const centre_case cases[] = {
        {7, 2, 1, true},         // the last column of 8
        {7.01, 2, 1, false},
        {0, 0, 1, true},
        {3, 6.5, 1, true},       // below the 6 rows, in the padding up to row 7
        {3, 7.5, 1, false},
        {6.5, 2, 2, true},       // (6.5 - 0.5) / 2 = 3, the last of 4
        {6.6, 2, 2, false},
        {0.5, 2, 2, true},       // (0.5 - 0.5) / 2 = 0
        {0.4, 2, 2, false},      // -0.05
    };
    for (const centre_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y) + " bin " + std::to_string(c.bin));
        detector_frame f;
        std::vector<std::string> notes;
        ASSERT_EQ(frameFromImage(imageWithGeometry(c.x, c.y), nullptr, c.bin, "s", f, &notes), "");
        EXPECT_EQ(f.geometry.hasBeamCentre(), c.kept);
        EXPECT_EQ(f.geometry.distance, 2.0);
        EXPECT_EQ(notes.size(), c.kept ? 0u : 1u);
    }
    detector_frame f;
    std::vector<std::string> notes;
    ASSERT_EQ(frameFromImage(imageWithGeometry(7.01, 2), nullptr, 1, "s", f, &notes), "");
    EXPECT_EQ(notes, (std::vector<std::string>{"EDF Center_1/Center_2: beam centre (7.01, 2) outside the frame, ignored"}));
    EXPECT_TRUE(std::isnan(f.geometry.beamCentreX) && std::isnan(f.geometry.beamCentreY));
    // Without notes asked for, the centre is dropped all the same.
    ASSERT_EQ(frameFromImage(imageWithGeometry(7.01, 2), nullptr, 1, "s", f), "");
    EXPECT_FALSE(f.geometry.hasBeamCentre());
}
