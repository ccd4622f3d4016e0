// The EDF reader against files that fabio writes, blocks built here for what fabio does not
// write, and broken files.
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/test_support.h"
#include "io/image_readers.h"
#include "written_images.h"

namespace {

class EdfReader : public written_image_suite<EdfReader> {
public:
    static constexpr const char* format = "edf";
};

// One block: "{", the lines, padding to a multiple of 512 bytes, "}\n", then data.
std::string edfBlock(const std::string& lines, const std::string& data, const std::string& lineEnd = "\n")
{
    std::string header = "{" + lineEnd + lines;
    const size_t padded = (header.size() + 2 + 511) / 512 * 512;
    header.append(padded - header.size() - 2, ' ');
    return header + "}\n" + data;
}

std::string int16Bytes(std::initializer_list<int16_t> values)
{
    std::string bytes;
    for (const int16_t v : values) {
        const uint16_t u = static_cast<uint16_t>(v);
        bytes += static_cast<char>(u & 0xff);
        bytes += static_cast<char>(u >> 8);
    }
    return bytes;
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

std::vector<double> readAll(image_reader& reader, int32_t index, detector_image& image)
{
    std::string problem;
    EXPECT_TRUE(reader.read(index, image, problem)) << problem;
    return image.counts;
}

}  // namespace

TEST_F(EdfReader, EveryDataTypeInEitherByteOrderReadsBackItsValues)
{
    const char* names[] = {"int8",      "uint8",      "int16",      "uint16",      "int32",       "uint32",
                           "int64",     "uint64",     "float32",    "float64",     "big_int16",   "big_uint16",
                           "big_int32", "big_float32", "big_float64"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const expected_images expected = expectedImages(file(std::string(name) + ".expected"));
        ASSERT_EQ(expected.frames, 1);
        std::string problem = "unset";
        std::unique_ptr<image_reader> reader = openEdf(file(std::string(name) + ".edf"), problem);
        ASSERT_NE(reader, nullptr) << problem;
        EXPECT_EQ(problem, "");
        EXPECT_EQ(reader->frameCount(), 1);
        detector_image image;
        image.errors = {1.0};
        image.masked = {1};
        ASSERT_TRUE(reader->read(0, image, problem)) << problem;
        EXPECT_EQ(image.width, 7);
        EXPECT_EQ(image.height, 5);
        EXPECT_TRUE(sameValues(image.counts, expected.values[0]));
        EXPECT_TRUE(image.errors.empty());
        EXPECT_TRUE(image.masked.empty()) << "no Dummy in the header, nothing is masked";
        EXPECT_EQ(image.sampleName, "");
    }
}

TEST_F(EdfReader, GapRowsEqualToTheDummyAreMarkedAndKeepTheirValue)
{
    const expected_images expected = expectedImages(file("gaps.expected"));
    std::string problem;
    std::unique_ptr<image_reader> reader = openEdf(file("gaps.edf"), problem);
    ASSERT_NE(reader, nullptr) << problem;
    detector_image image;
    readAll(*reader, 0, image);
    EXPECT_EQ(image.width, 10);
    EXPECT_EQ(image.height, 7);
    EXPECT_TRUE(sameValues(image.counts, expected.values[0]));
    ASSERT_EQ(image.masked.size(), 70u);
    for (int32_t row = 0; row < 7; ++row)
        for (int32_t column = 0; column < 10; ++column)
            EXPECT_EQ(image.masked[static_cast<size_t>(row * 10 + column)], row == 2 || row == 5 ? 1 : 0)
                << "row " << row << ", column " << column;
    EXPECT_EQ(image.sampleName, "silica gaps");
}

TEST_F(EdfReader, DummyMatchesWithinDDummy)
{
    std::string problem;
    std::unique_ptr<image_reader> reader = openEdf(file("float_dummy.edf"), problem);
    ASSERT_NE(reader, nullptr) << problem;
    detector_image image;
    readAll(*reader, 0, image);
    // -10, -10.4, -9.6, -10.6 / -9.4, 0, 3.5, -10 against Dummy -10, DDummy 0.5
    EXPECT_EQ(image.masked, (std::vector<uint8_t>{1, 1, 1, 0, 0, 0, 0, 1}));
    EXPECT_TRUE(sameValues(image.counts, expectedImages(file("float_dummy.expected")).values[0]));

    // Dummy 0 says "no dummy pixels": zero counts stay unmarked.
    const std::string zeroDummy = file("dummy_zero.edf");
    writeBytes(zeroDummy, edfBlock("ByteOrder = LowByteFirst ;\nDataType = SignedShort ;\nDim_1 = 2 ;\n"
                                   "Dim_2 = 2 ;\nDummy = 0 ;\nDDummy = 0.5 ;\n",
                                   int16Bytes({0, 1, 0, -3})));
    reader = openEdf(zeroDummy, problem);
    ASSERT_NE(reader, nullptr) << problem;
    EXPECT_EQ(readAll(*reader, 0, image), (std::vector<double>{0, 1, 0, -3}));
    EXPECT_TRUE(image.masked.empty());
}

TEST_F(EdfReader, StacksReadFrameByFrameInAnyOrder)
{
    for (const char* name : {"stack", "big_stack"}) {
        SCOPED_TRACE(name);
        const expected_images expected = expectedImages(file(std::string(name) + ".expected"));
        ASSERT_EQ(expected.frames, 3);
        std::string problem;
        std::unique_ptr<image_reader> reader = openEdf(file(std::string(name) + ".edf"), problem);
        ASSERT_NE(reader, nullptr) << problem;
        ASSERT_EQ(reader->frameCount(), 3);
        for (const int32_t index : {0, 1, 2, 0, 2, 1}) {
            detector_image image;
            EXPECT_TRUE(sameValues(readAll(*reader, index, image), expected.values[static_cast<size_t>(index)]))
                << "frame " << index;
            EXPECT_EQ(image.width, 7);
            EXPECT_EQ(image.height, 5);
            // fabio writes the title into the first header only; it names the whole stack.
            EXPECT_EQ(image.sampleName, std::string(name) == "stack" ? "stack sample" : "");
        }
        for (const int32_t index : {-1, 3}) {
            detector_image image;
            EXPECT_FALSE(reader->read(index, image, problem));
            EXPECT_FALSE(problem.empty());
        }
    }
}

TEST_F(EdfReader, HeadersAsOtherWritersWriteThem)
{
    struct block_case {
        const char* what;
        std::string bytes;
        std::vector<std::vector<double>> frames;
    };
    const std::string image = "ByteOrder = LowByteFirst ;\nDataType = SignedShort ;\nDim_1 = 2 ;\nDim_2 = 1 ;\n";
    const block_case cases[] = {
        {"Dim_3 makes a stack inside one block",
         edfBlock(image + "Dim_3 = 3 ;\nSize = 12 ;\n", int16Bytes({1, 2, 3, 4, 5, 6})),
         {{1, 2}, {3, 4}, {5, 6}}},
        {"a general block without an image comes first",
         edfBlock("EDF_DataFormatVersion = 2.0 ;\nEDF_BinarySize = 0 ;\n", "") +
             edfBlock(image, int16Bytes({7, -8})),
         {{7, -8}}},
        {"CRLF line ends, lower-case keys, no spaces",
         edfBlock("byteorder=LowByteFirst;\r\ndatatype=SignedShort;\r\ndim_1=2;\r\ndim_2=1;\r\n",
                  int16Bytes({9, 10}), "\r\n"),
         {{9, 10}}},
        {"Size beyond the image: padding, then the next block",
         edfBlock(image + "Size = 10 ;\n", int16Bytes({1, 2}) + std::string(6, '\0')) +
             edfBlock(image + "Size = 4 ;\n", int16Bytes({3, 4})),
         {{1, 2}, {3, 4}}},
        {"one-byte values need no ByteOrder",
         edfBlock("DataType = UnsignedByte ;\nDim_1 = 3 ;\nDim_2 = 1 ;\n", std::string("\x01\xff\x00", 3)),
         {{1, 255, 0}}},
        {"blank lines after the last block", edfBlock(image, int16Bytes({5, 6})) + "\n\n", {{5, 6}}},
    };
    const std::string path = file("written_here.edf");
    for (const block_case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(path, c.bytes);
        std::string problem;
        std::unique_ptr<image_reader> reader = openEdf(path, problem);
        ASSERT_NE(reader, nullptr) << problem;
        ASSERT_EQ(reader->frameCount(), static_cast<int32_t>(c.frames.size()));
        for (size_t k = 0; k < c.frames.size(); ++k) {
            detector_image frame;
            EXPECT_EQ(readAll(*reader, static_cast<int32_t>(k), frame), c.frames[k]) << "frame " << k;
        }
    }
}

TEST_F(EdfReader, BrokenFilesAreRefusedWithAOneLineReason)
{
    const std::string good = readText(file("int32.edf"));
    ASSERT_GT(good.size(), 512u);
    struct broken_case {
        const char* what;
        std::string bytes;
        const char* reason;   // part of the problem
    };
    const broken_case cases[] = {
        {"empty file", "", "not an EDF file"},
        {"blank file", "\n \n", "not an EDF file"},
        {"another format", std::string("\x89PNG\r\n\x1a\n", 8) + good, "not an EDF file"},
        {"header cut before its }", good.substr(0, 300), "closing }"},
        {"no } within a megabyte", "{\n" + std::string(2u << 20, ' '), "closing }"},
        {"data one byte short", good.substr(0, good.size() - 1), "truncated"},
        {"more columns than Size holds", replaced(good, "Dim_1 = 7 ;", "Dim_1 = 70000 ;"), "Size smaller"},
        {"more columns than stored, Size agreeing",
         replaced(replaced(good, "Dim_1 = 7 ;", "Dim_1 = 70000 ;"), "\nSize = 140 ;", "\nSize = 1400000 ;"),
         "truncated"},
        {"huge declared size", replaced(replaced(good, "Dim_1 = 7 ;", "Dim_1 = 4000000000 ;"), "Dim_2 = 5 ;",
                                        "Dim_2 = 4000000000 ;"),
         "too large"},
        {"size beyond 64 bits", replaced(good, "Dim_1 = 7 ;", "Dim_1 = 99999999999999999999999 ;"),
         "positive whole number"},
        {"negative size", replaced(good, "Dim_1 = 7 ;", "Dim_1 = -7 ;"), "positive whole number"},
        {"zero size", replaced(good, "Dim_2 = 5 ;", "Dim_2 = 0 ;"), "positive whole number"},
        {"size not a number", replaced(good, "Dim_1 = 7 ;", "Dim_1 = seven ;"), "positive whole number"},
        {"one dimension only", replaced(good, "Dim_2 = 5 ;", "Dim_9 = 5 ;"), "Dim_1 and Dim_2"},
        {"unknown data type", replaced(good, "DataType = SignedInteger", "DataType = Complex"), "DataType Complex"},
        {"no data type", replaced(good, "DataType =", "Datatyp ="), "without DataType"},
        {"unknown byte order", replaced(good, "ByteOrder = LowByteFirst", "ByteOrder = Middle"), "ByteOrder Middle"},
        {"no byte order", replaced(good, "ByteOrder =", "Byte_Order ="), "without ByteOrder"},
        {"Size below the image", replaced(good, "\nSize = 140 ;", "\nSize = 10 ;"), "Size smaller"},
        {"Size not a number", replaced(good, "\nSize = 140 ;", "\nSize = many ;"), "Size not a whole number"},
        {"Dim_3 deeper than Size", replaced(good, "Image = 0 ;", "Dim_3 = 1000000 ;"), "Size smaller"},
        {"Dim_3 deeper than the file",
         replaced(replaced(good, "Image = 0 ;", "Dim_3 = 1000000 ;"), "\nSize = 140 ;", "\nSize = 140000000 ;"),
         "truncated"},
        {"Dim_3 absurd", replaced(good, "Image = 0 ;", "Dim_3 = 999999999 ;"), "too deep"},
        {"compressed data", replaced(good, "Image = 0 ;", "Compression = gzip ;"), "compressed"},
        {"Dummy not a number", replaced(good, "Image = 0 ;", "Dummy = none ;"), "Dummy not a number"},
        {"DDummy negative", replaced(good, "Image = 0 ;", "Dummy = 1 ;\nDDummy = -1 ;"), "DDummy"},
    };
    const std::string path = file("broken.edf");
    for (const broken_case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(path, c.bytes);
        const broken_outcome outcome = openAndReadFirst(path, openEdf);
        EXPECT_FALSE(outcome.opened);
        EXPECT_NE(outcome.problem.find(c.reason), std::string::npos) << outcome.problem;
        EXPECT_EQ(outcome.problem.find('\n'), std::string::npos) << outcome.problem;
        EXPECT_EQ(outcome.problem.find(path), std::string::npos) << outcome.problem;
        EXPECT_EQ(outcome.printed, "");
    }
}

TEST_F(EdfReader, ABrokenLaterBlockFailsOnlyItsOwnFrame)
{
    const std::string good = readText(file("stack.edf"));
    struct later_case {
        const char* what;
        std::string bytes;
        int32_t frames;        // frames listed; the last one fails
        const char* reason;
    };
    const size_t second = good.find("{", 10);
    ASSERT_NE(second, std::string::npos);
    const later_case cases[] = {
        {"last frame cut", good.substr(0, good.size() - 3), 3, "truncated"},
        {"junk after the last frame", good + "junk", 4, "without a header"},
        {"second header unreadable",
         good.substr(0, second) + replaced(good.substr(second), "DataType = SignedInteger", "DataType = Nibble"), 2,
         "DataType Nibble"},
    };
    const std::string path = file("broken_stack.edf");
    const expected_images expected = expectedImages(file("stack.expected"));
    for (const later_case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(path, c.bytes);
        std::string problem;
        std::unique_ptr<image_reader> reader = openEdf(path, problem);
        ASSERT_NE(reader, nullptr) << problem;
        ASSERT_EQ(reader->frameCount(), c.frames);
        for (int32_t k = 0; k + 1 < c.frames; ++k) {
            detector_image image;
            EXPECT_TRUE(sameValues(readAll(*reader, k, image), expected.values[static_cast<size_t>(k)]));
        }
        detector_image image;
        EXPECT_FALSE(reader->read(c.frames - 1, image, problem));
        EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
        EXPECT_TRUE(image.counts.empty());
    }
}

TEST_F(EdfReader, AFileCutAfterItWasOpenedFailsToRead)
{
    const std::string path = file("cut_later.edf");
    writeBytes(path, readText(file("stack.edf")));
    std::string problem;
    std::unique_ptr<image_reader> reader = openEdf(path, problem);
    ASSERT_NE(reader, nullptr) << problem;
    writeBytes(path, readText(file("stack.edf")).substr(0, 700));
    detector_image image;
    EXPECT_FALSE(reader->read(2, image, problem));
    EXPECT_EQ(problem, "EDF data truncated");
    EXPECT_TRUE(image.counts.empty());
}

TEST_F(EdfReader, MissingFileIsRefused)
{
    std::string problem;
    EXPECT_EQ(openEdf(file("absent.edf"), problem), nullptr);
    EXPECT_EQ(problem, "cannot open the file");
}
