// The TIFF reader against files that fabio and Pillow write (strips, tiles, deflate, both
// byte orders, several pages) and broken files.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/test_support.h"
#include "io/image_readers.h"
#include "written_images.h"

namespace {

class TiffReader : public written_image_suite<TiffReader> {
public:
    static constexpr const char* format = "tiff";
};

uint16_t get16(const std::string& bytes, size_t at)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
}

uint32_t get32(const std::string& bytes, size_t at)
{
    return static_cast<uint32_t>(get16(bytes, at)) | static_cast<uint32_t>(get16(bytes, at + 2)) << 16;
}

// A little-endian TIFF with the first page's tag set to value (a SHORT or LONG stored in the
// entry itself); a tag the page lacks leaves the bytes as they are, which the test notices.
std::string withTag(std::string bytes, uint16_t tag, uint32_t value)
{
    const uint32_t ifd = get32(bytes, 4);
    const uint16_t entries = get16(bytes, ifd);
    for (uint16_t k = 0; k < entries; ++k) {
        const size_t at = ifd + 2 + 12 * size_t(k);
        if (get16(bytes, at) != tag)
            continue;
        const uint16_t type = get16(bytes, at + 2);
        for (int b = 0; b < 4; ++b)
            bytes[at + 8 + size_t(b)] = type == 3 && b >= 2 ? '\0' : static_cast<char>((value >> (8 * b)) & 0xff);
        if (type == 3 && value > 0xffff)
            bytes[at + 2] = 4;   // the value needs a LONG
        return bytes;
    }
    ADD_FAILURE() << "no tag " << tag;
    return bytes;
}

std::vector<double> readFrame(image_reader& reader, int32_t index, detector_image& image)
{
    std::string problem;
    EXPECT_TRUE(reader.read(index, image, problem)) << problem;
    return image.counts;
}

}  // namespace

TEST_F(TiffReader, EveryPixelTypeAndLayoutReadsBackItsValues)
{
    struct type_case {
        const char* name;
        int32_t width;
        int32_t height;
    };
    const type_case cases[] = {
        {"int8", 7, 5},          {"uint8", 7, 5},           {"int16", 7, 5},         {"uint16", 7, 5},
        {"int32", 7, 5},         {"uint32", 7, 5},          {"float32", 7, 5},       {"big_int32", 7, 5},
        {"big_float32", 7, 5},   {"deflate_int32", 7, 5},   {"deflate_float32", 7, 5},
        {"lzw_uint16", 7, 5},     {"bilevel", 11, 5},        {"strips", 24, 40},      {"tiled_uint16", 37, 21},  {"big_tiled_int32", 37, 21},
    };
    for (const type_case& c : cases) {
        SCOPED_TRACE(c.name);
        const expected_images expected = expectedImages(file(std::string(c.name) + ".expected"));
        ASSERT_EQ(expected.frames, 1);
        ASSERT_EQ(expected.width, c.width);
        std::string problem = "unset";
        std::unique_ptr<image_reader> reader = openTiff(file(std::string(c.name) + ".tif"), problem);
        ASSERT_NE(reader, nullptr) << problem;
        EXPECT_EQ(problem, "");
        EXPECT_EQ(reader->frameCount(), 1);
        detector_image image;
        image.errors = {1.0};
        image.masked = {1};
        image.sampleName = "left over";
        ASSERT_TRUE(reader->read(0, image, problem)) << problem;
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_TRUE(sameValues(image.counts, expected.values[0]));
        EXPECT_TRUE(image.errors.empty());
        EXPECT_TRUE(image.masked.empty());
        EXPECT_EQ(image.sampleName, "");
    }
}

TEST_F(TiffReader, GapRowsKeepTheirValueAndTheDescriptionIsNoSampleName)
{
    std::string problem;
    std::unique_ptr<image_reader> reader = openTiff(file("gaps.tif"), problem);
    ASSERT_NE(reader, nullptr) << problem;
    detector_image image;
    const std::vector<double> counts = readFrame(*reader, 0, image);
    EXPECT_EQ(image.width, 10);
    EXPECT_EQ(image.height, 7);
    EXPECT_TRUE(sameValues(counts, expectedImages(file("gaps.expected")).values[0]));
    ASSERT_EQ(counts.size(), 70u);
    for (int32_t column = 0; column < 10; ++column) {
        EXPECT_EQ(counts[static_cast<size_t>(2 * 10 + column)], -1.0);
        EXPECT_EQ(counts[static_cast<size_t>(5 * 10 + column)], -1.0);
    }
    // TIFF marks no pixel itself: a -1 is the mapping's to mask.
    EXPECT_TRUE(image.masked.empty());
    EXPECT_EQ(image.sampleName, "");
    EXPECT_NE(readText(file("gaps.tif")).find("not a sample name"), std::string::npos)
        << "the fixture carries an ImageDescription";
}

TEST_F(TiffReader, PagesReadFrameByFrameInAnyOrder)
{
    const expected_images expected = expectedImages(file("stack.expected"));
    ASSERT_EQ(expected.frames, 3);
    std::string problem;
    std::unique_ptr<image_reader> reader = openTiff(file("stack.tif"), problem);
    ASSERT_NE(reader, nullptr) << problem;
    ASSERT_EQ(reader->frameCount(), 3);
    for (const int32_t index : {0, 1, 2, 2, 0, 2, 1, 0}) {
        detector_image image;
        EXPECT_TRUE(sameValues(readFrame(*reader, index, image), expected.values[static_cast<size_t>(index)]))
            << "frame " << index;
    }
    for (const int32_t index : {-1, 3}) {
        detector_image image;
        EXPECT_FALSE(reader->read(index, image, problem));
        EXPECT_FALSE(problem.empty());
    }
}

TEST_F(TiffReader, ReadersInParallelThreadsEachGetTheirFrames)
{
    const expected_images expected = expectedImages(file("stack.expected"));
    ASSERT_EQ(expected.frames, 3);
    // Half the threads open a file whose first page lies beyond its end: libtiff's message
    // must come back to the thread that opened it, and to no other.
    writeBytes(file("broken_in_thread.tif"), std::string("II*\0\xff\xff\xff\x0f", 8) + std::string(64, '\0'));
    std::vector<int> failures(8, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                std::string problem;
                std::unique_ptr<image_reader> reader =
                    openTiff(file(t % 2 ? "stack.tif" : "broken_in_thread.tif"), problem);
                if (t % 2 == 0) {
                    failures[t] += reader == nullptr && problem.rfind("TIFF: ", 0) == 0 ? 0 : 1;
                    continue;
                }
                for (int32_t k = 0; reader && k < 3; ++k) {
                    detector_image image;
                    if (!reader->read(k, image, problem) || !sameValues(image.counts, expected.values[size_t(k)]))
                        ++failures[t];
                }
                failures[t] += reader ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (size_t t = 0; t < failures.size(); ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST_F(TiffReader, BrokenFilesAreRefusedWithAOneLineReason)
{
    const std::string good = readText(file("int32.tif"));
    const std::string deflated = readText(file("deflate_int32.tif"));
    ASSERT_EQ(good.substr(0, 4), std::string("II*\0", 4));
    ASSERT_EQ(deflated.substr(0, 4), std::string("II*\0", 4));
    std::string badDeflate = deflated;
    for (size_t k = 10; k < 40; ++k)
        badDeflate[k] = static_cast<char>(0xa5);

    struct broken_case {
        const char* what;
        std::string bytes;
        const char* reason;   // part of the problem; empty: any
    };
    const broken_case cases[] = {
        {"empty file", "", "not a TIFF file"},
        {"another format", "GIF89a" + good, "not a TIFF file"},
        {"signature only", std::string("II*\0", 4), ""},
        {"first page beyond the end", std::string("II*\0\xff\xff\xff\x0f", 8) + good.substr(8), ""},
        {"data cut", good.substr(0, good.size() - 8), ""},
        {"more columns than stored", withTag(good, 256, 7000), ""},
        {"huge declared size", withTag(withTag(good, 256, 60000), 257, 60000), "too large"},
        {"zero width", withTag(good, 256, 0), ""},
        {"12-bit integers", withTag(good, 258, 12), "12-bit integers not read"},
        {"16-bit floats", withTag(withTag(good, 258, 16), 339, 3), "16-bit floats not read"},
        {"complex samples", withTag(good, 339, 5), ""},
        {"three samples per pixel", withTag(readText(file("tiled_uint16.tif")), 277, 3), ""},
        {"unknown compression", withTag(good, 259, 50123), "compression 50123 not read"},
        {"picture compression", withTag(good, 259, 7), "compression 7 not read"},
        {"strip beyond the end", withTag(good, 273, 0x7ffffff0), ""},
        {"deflate data damaged", badDeflate, ""},
    };
    const std::string path = file("broken.tif");
    for (const broken_case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(path, c.bytes);
        const broken_outcome outcome = openAndReadFirst(path, openTiff);
        EXPECT_FALSE(outcome.opened && outcome.read) << "a broken file read as an image";
        EXPECT_FALSE(outcome.problem.empty());
        EXPECT_NE(outcome.problem.find(c.reason), std::string::npos) << outcome.problem;
        EXPECT_EQ(outcome.problem.find('\n'), std::string::npos) << outcome.problem;
        EXPECT_EQ(outcome.problem.find(path), std::string::npos) << outcome.problem;
        EXPECT_EQ(outcome.printed, "") << "libtiff printed";
    }
}

// libtiff recomputes a single uncompressed strip's byte count that runs past the end of the
// file; the image is all there, and it reads true.
TEST_F(TiffReader, AStripByteCountBeyondTheEndIsRecomputed)
{
    const std::string path = file("long_count.tif");
    writeBytes(path, withTag(readText(file("int32.tif")), 279, 0x7ffffff0));
    ::testing::internal::CaptureStderr();
    std::string problem;
    std::unique_ptr<image_reader> reader = openTiff(path, problem);
    ASSERT_NE(reader, nullptr) << problem;
    detector_image image;
    EXPECT_TRUE(sameValues(readFrame(*reader, 0, image), expectedImages(file("int32.expected")).values[0]));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(TiffReader, MissingFileIsRefused)
{
    std::string problem;
    EXPECT_EQ(openTiff(file("absent.tif"), problem), nullptr);
    EXPECT_EQ(problem, "cannot open the file");
}
