#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "io/format_002.h"

namespace {

const char* const minimalFile =
    "DataSize=16\n"
    "SampleName= sample_A\n"
    "%Counts\n"
    "1 2 3 4 5 6 7 8\n"
    "9 10 11 12 13 14 15 16\n"
    "%Errors\n"
    "1 1.4 1.7 2 2.2 2.4 2.6 2.8\n"
    "3 3.2 3.3 3.5 3.6 3.7 3.9 4\n";

const std::vector<double> minimalCounts = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const std::vector<double> minimalErrors = {1, 1.4, 1.7, 2, 2.2, 2.4, 2.6, 2.8, 3, 3.2, 3.3, 3.5, 3.6, 3.7, 3.9, 4};

const char* const countsSection = "%Counts\n1 2 3 4 5 6 7 8\n9 10 11 12 13 14 15 16\n";
const char* const errorsSection = "%Errors\n1 1.4 1.7 2 2.2 2.4 2.6 2.8\n3 3.2 3.3 3.5 3.6 3.7 3.9 4\n";

// Lines of eight values 1, 2, 3, ... and a last shorter line when n is not a multiple of eight.
std::string dataLines(int n)
{
    std::string text;
    for (int i = 1; i <= n; ++i)
        text += std::to_string(i) + (i % 8 == 0 || i == n ? "\n" : " ");
    return text;
}

class FrameReader : public ::testing::Test {
protected:
    TempDir dir;
    detector_frame frame{0, 1.0};
    std::string output;

    bool readContent(const std::string& content, const std::string& name = "frame.002")
    {
        const std::string path = dir.file(name);
        writeText(path, content);
        return readPath(path);
    }

    bool readPath(const std::string& path)
    {
        bool result = false;
        output = capturedStdout([&] { result = read_frame(path, frame); });
        return result;
    }
};

}  // namespace

TEST_F(FrameReader, MinimalFileLoadsWithItsMessages)
{
    const std::string path = dir.file("minimal.002");
    writeText(path, minimalFile);
    EXPECT_TRUE(readPath(path));
    EXPECT_EQ(output, "Matrix size : 16\nCounts values found in " + path + "\nUncertainty values found in " + path + "\n");
    EXPECT_TRUE(frame.loaded);
    EXPECT_EQ(frame.fileName, path);
    EXPECT_EQ(frame.dataSize, 16);
    EXPECT_EQ(frame.size, 4);
    EXPECT_EQ(frame.sampleName, "sample_A");
    EXPECT_EQ(frame.counts, minimalCounts);
    EXPECT_EQ(frame.errors, minimalErrors);
    // Value 5 (the sixth) is column 1, row 1.
    EXPECT_EQ(frame.counts[1 * frame.size + 1], 6.0);
}

// A ".002" frame brings its own errors: read into a frame that held an image of counted
// events, it is no longer taken for one (and is fitted by the chi-square).
TEST_F(FrameReader, FrameWithErrorsIsNoCountedImage)
{
    frame.poissonCounts = true;
    ASSERT_TRUE(readContent(minimalFile));
    EXPECT_FALSE(frame.poissonCounts);
}

TEST_F(FrameReader, SectionOrderAndLineEndsDoNotMatter)
{
    const std::string cases[] = {
        std::string("DataSize=16\nSampleName= sample_A\n") + errorsSection + countsSection,
        // Repeated markers keep appending in file order.
        "DataSize=16\nSampleName= sample_A\n%Counts\n1 2 3 4 5 6 7 8\n %  Errors  extra words\n"
        "1 1.4 1.7 2 2.2 2.4 2.6 2.8\n%Counts\n9 10 11 12 13 14 15 16\n%Errors\n3 3.2 3.3 3.5 3.6 3.7 3.9 4\n",
        "DataSize=16\r\nSampleName= sample_A\r\n%Counts\r\n1 2 3 4 5 6 7 8\r\n9 10 11 12 13 14 15 16\r\n"
        "%Errors\r\n1 1.4 1.7 2 2.2 2.4 2.6 2.8\r\n3 3.2 3.3 3.5 3.6 3.7 3.9 4\r\n",
    };
    for (const std::string& content : cases) {
        SCOPED_TRACE(content);
        EXPECT_TRUE(readContent(content));
        EXPECT_EQ(frame.sampleName, "sample_A");
        EXPECT_EQ(frame.counts, minimalCounts);
        EXPECT_EQ(frame.errors, minimalErrors);
        EXPECT_EQ(output.find("Error"), std::string::npos) << output;
    }
}

TEST_F(FrameReader, SampleNameRules)
{
    const struct {
        std::string header;
        std::string sampleName;
    } cases[] = {
        {"DataSize=16\n", "UnnamedSample"},
        {"SampleName= before\nDataSize=16\n", "UnnamedSample"},
        {"DataSize=16\nSampleName= two words\n", "two"},
        {"DataSize=16\n  SampleName=tight\n", "tight"},
        {"DataSize=16\nSampleName=\n", "UnnamedSample"},
        {"DataSize=16\nSampleName= first\nSampleName= second\n", "second"},
        {"DataSize=16\nSampleName= " + std::string(3000, 'n') + "\n", std::string(3000, 'n')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.substr(0, 60));
        EXPECT_TRUE(readContent(c.header + countsSection + errorsSection));
        EXPECT_EQ(frame.sampleName, c.sampleName);
    }
}

TEST_F(FrameReader, SizeLineRulesAndRefusedSizes)
{
    const int64_t twoTo32 = int64_t(1) << 32;
    const struct {
        std::string header;
        int values;
        bool loaded;
        int32_t dataSize;
        std::string sizeMessage;
    } cases[] = {
        {"DataSize=16\n", 16, true, 16, "Matrix size : 16"},
        {"  DataSize= \t16 trailing\n", 16, true, 16, "Matrix size : 16"},
        {"DataSize=+16\n", 16, true, 16, "Matrix size : 16"},
        {"comment\nDataSize=-1\nDataSize=16\n", 16, true, 16, "Matrix size : 16"},
        {"DataSize =16\n", 16, false, -1, "Matrix size : -1"},
        {"datasize=16\n", 16, false, -1, "Matrix size : -1"},
        {"DataSize=0\n", 0, true, 0, "Matrix size : 0"},
        {"DataSize=9\n", 9, true, 9, "Matrix size : 9"},
        {"DataSize=15\n", 15, false, 15, "Matrix size : 15"},
        {"DataSize=-16\n", 16, false, -16, "Matrix size : -16"},
        // 46340 squared: a perfect square far beyond the data, never allocated ahead.
        {"DataSize=2147395600\n", 16, false, 2147395600, "Matrix size : 2147395600"},
        // Cut to 32 bits this would be 16.
        {"DataSize=" + std::to_string(twoTo32 + 16) + "\n", 16, false, -1,
         "Matrix size : " + std::to_string(twoTo32 + 16)},
        {"DataSize=99999999999999999999999999\n", 16, false, -1, "Matrix size : 99999999999999999999999999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        const std::string content =
            c.header + "%Counts\n" + dataLines(c.values) + "%Errors\n" + dataLines(c.values);
        EXPECT_EQ(readContent(content), c.loaded);
        EXPECT_EQ(frame.loaded, c.loaded);
        EXPECT_EQ(frame.dataSize, c.dataSize);
        EXPECT_EQ(output.substr(0, output.find('\n')), c.sizeMessage);
        EXPECT_EQ(output.find("Frame not loaded") != std::string::npos, !c.loaded) << output;
        // Without a size line the size scan takes the whole file.
        const bool sizeLineFound = c.sizeMessage != "Matrix size : -1";
        EXPECT_EQ(frame.counts.size(), sizeLineFound ? static_cast<size_t>(c.values) : 0u);
        EXPECT_LT(frame.counts.capacity(), 1000u);
        if (c.loaded) {
            EXPECT_EQ(static_cast<int64_t>(frame.size) * frame.size, frame.dataSize);
            EXPECT_EQ(frame.errors.size(), static_cast<size_t>(frame.dataSize));
        }
    }
}

TEST_F(FrameReader, ShortLinesAppendOnlyTheirOwnValues)
{
    // Six by six written as four full lines and one of four values per section.
    EXPECT_TRUE(readContent("DataSize=36\n%Counts\n" + dataLines(36) + "%Errors\n" + dataLines(36)));
    std::vector<double> expected;
    for (int i = 1; i <= 36; ++i)
        expected.push_back(i);
    EXPECT_EQ(frame.counts, expected);
    EXPECT_EQ(frame.errors, expected);
    EXPECT_EQ(output, "Matrix size : 36\nCounts values found in " + dir.file("frame.002") +
                          "\nError in read values at line 4\nUncertainty values found in " + dir.file("frame.002") +
                          "\nError in read values at line 4\n");

    // A seven-value line: the stale eighth slot of the line before must not be added.
    EXPECT_FALSE(readContent("DataSize=16\n%Counts\n1 2 3 4 5 6 7 8\n9 10 11 12 13 14 15\n" +
                             std::string(errorsSection)));
    EXPECT_EQ(frame.counts, std::vector<double>(minimalCounts.begin(), minimalCounts.end() - 1));
    EXPECT_NE(output.find("Error in read values at line 1\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Frame not loaded"), std::string::npos) << output;

    // Conversion stops at the first text that is not a number.
    EXPECT_FALSE(readContent("DataSize=16\n%Counts\n1 2 3 x 5 6 7 8\n9 10 11 12 13 14 15 16\n" +
                             std::string(errorsSection)));
    EXPECT_EQ(frame.counts, (std::vector<double>{1, 2, 3, 9, 10, 11, 12, 13, 14, 15, 16}));
    EXPECT_NE(output.find("Error in read values at line 0\n"), std::string::npos) << output;
}

TEST_F(FrameReader, NineValuesContributeEightSilently)
{
    EXPECT_TRUE(readContent("DataSize=16\n%Counts\n1 2 3 4 5 6 7 8 99\n9 10 11 12 13 14 15 16\n" +
                            std::string(errorsSection)));
    EXPECT_EQ(frame.counts, minimalCounts);
    EXPECT_EQ(output.find("Error"), std::string::npos) << output;
}

TEST_F(FrameReader, TooManyValuesAreRefused)
{
    EXPECT_FALSE(readContent("DataSize=16\n%Counts\n" + dataLines(24) + errorsSection));
    EXPECT_EQ(frame.counts.size(), 24u);
    EXPECT_NE(output.find("Frame not loaded"), std::string::npos) << output;
}

TEST_F(FrameReader, BlankLinesAddNothingAndPrintNothing)
{
    EXPECT_TRUE(readContent(std::string(minimalFile) + "\n   \r\n\t\n"));
    EXPECT_EQ(frame.errors, minimalErrors);
    EXPECT_EQ(output.find("Error"), std::string::npos) << output;

    EXPECT_TRUE(readContent("DataSize=16\n%Counts\n\n1 2 3 4 5 6 7 8\n  \n9 10 11 12 13 14 15 16\n" +
                            std::string(errorsSection)));
    EXPECT_EQ(frame.counts, minimalCounts);
    EXPECT_EQ(output.find("Error"), std::string::npos) << output;

    // A blank line keeps its place in the numbering of the section's lines.
    EXPECT_FALSE(readContent("DataSize=16\n%Counts\n1 2 3 4 5 6 7 8\n\n9 10 11 12 13 14 15\n" +
                             std::string(errorsSection)));
    EXPECT_NE(output.find("Error in read values at line 2\n"), std::string::npos) << output;

    // Blanks with a NUL byte among them are no blank line: no number, and a message.
    const char withNul[] = "DataSize=16\n%Counts\n1 2 3 4 5 6 7 8\n \0 \n9 10 11 12 13 14 15 16\n";
    EXPECT_TRUE(readContent(std::string(withNul, sizeof withNul - 1) + errorsSection));
    EXPECT_EQ(frame.counts, minimalCounts);
    EXPECT_NE(output.find("Error in read values at line 1\n"), std::string::npos) << output;
}

TEST_F(FrameReader, LongPhysicalLinesStayWhole)
{
    const std::string pad(700, ' ');
    std::string counts = "%Counts\n";
    for (int i = 1; i <= 16; ++i)
        counts += pad + std::to_string(i) + (i % 8 == 0 ? "\n" : "");
    const std::string content = "# " + std::string(5000, '#') + "\nDataSize=16\n" + counts + errorsSection;
    EXPECT_TRUE(readContent(content));
    EXPECT_EQ(frame.counts, minimalCounts);
    EXPECT_EQ(output.find("Error"), std::string::npos) << output;
}

// A file of several blocks: lines, line ends and numbers split between blocks, a line
// longer than a block, and a last line without its line end. Every value is exact in
// binary, so that the expected numbers are the values written.
TEST_F(FrameReader, LargeFilesLoseNoLineBetweenBlocks)
{
    const int n = 300 * 300;
    std::vector<double> expected;
    std::string numbers[2];
    for (int i = 0; i < n; ++i) {
        // Integers, short decimals, negative ones, exponents, and more than eight digits.
        const double whole = i, eighths = i * 0.125;
        const struct {
            const char* format;
            double written;
            double value;
        } shapes[] = {{"%.0f", whole, whole},
                      {"%.3f", eighths, eighths},
                      {"-%.3f", eighths, -eighths},
                      {"%.4fe1", eighths, eighths * 10},
                      {"%.3f", 1e7 + eighths, 1e7 + eighths}};
        const auto& shape = shapes[i % 5];
        char text[64];
        std::snprintf(text, sizeof text, shape.format, shape.written);
        expected.push_back(shape.value);
        for (int section = 0; section < 2; ++section) {
            const bool last = i % 8 == 7;
            numbers[section] += std::string(i % 8 == 0 ? " " : "") + text;
            numbers[section] += last ? (section == 0 ? "\n" : "\r\n") : " ";
        }
    }
    // The first Errors line longer than a block (1.5 MiB of blanks), the last one without its line end.
    numbers[1].insert(0, std::string(3 << 19, ' '));
    numbers[1].resize(numbers[1].size() - 2);
    const std::string path = dir.file("large.002");
    writeText(path, "DataSize=90000\nSampleName= large\n%Counts\n" + numbers[0] + "%Errors\r\n" + numbers[1]);
    ASSERT_TRUE(readPath(path)) << output.substr(0, 300);
    EXPECT_EQ(output, "Matrix size : 90000\nCounts values found in " + path + "\nUncertainty values found in " + path + "\n");
    EXPECT_EQ(frame.sampleName, "large");
    EXPECT_EQ(frame.counts, expected);
    EXPECT_EQ(frame.errors, expected);
}

TEST_F(FrameReader, NumbersFollowTheCLibraryConversion)
{
    EXPECT_TRUE(readContent("DataSize=16\n%Counts\n0x10 1e2 -inf nan 1.5-2 .5 +3 INFINITY\n"
                            " 1.0000000-0.2500000 nan       -inf      1.00000e9 2E-3 -0 7\n" +
                            std::string(errorsSection)));
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> expected = {16, 100, -inf, NAN, 1.5, -2, 0.5, 3, 1, -0.25, NAN, -inf, 1e9, 2e-3, -0.0, 7};
    ASSERT_EQ(frame.counts.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        if (std::isnan(expected[i]))
            EXPECT_TRUE(std::isnan(frame.counts[i]));
        else
            EXPECT_EQ(frame.counts[i], expected[i]);
    }
}

TEST_F(FrameReader, MissingFileKeepsThePreviousFrame)
{
    ASSERT_TRUE(readContent(minimalFile));
    const std::string missing = dir.file("missing.002");
    EXPECT_FALSE(readPath(missing));
    EXPECT_EQ(output, "Error opening file : " + missing + "\n");
    EXPECT_EQ(frame.fileName, missing);
    EXPECT_FALSE(frame.loaded);
    EXPECT_EQ(frame.dataSize, 16);
    EXPECT_EQ(frame.size, 4);
    EXPECT_EQ(frame.sampleName, "sample_A");
    EXPECT_EQ(frame.counts, minimalCounts);
    EXPECT_EQ(frame.errors, minimalErrors);
}

TEST_F(FrameReader, MalformedFilesAreRefusedWithoutHarm)
{
    std::string junk;
    uint32_t state = 12345;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1103515245u + 12345u;
        junk.push_back(static_cast<char>(state >> 23));
    }
    const char withNul[] = "DataSize=16\n%Counts\n1 2 3\0 4 5 6 7 8\n";
    const std::string cases[] = {
        "",
        "\n\n\n",
        std::string("%Counts\n") + dataLines(16) + "%Errors\n" + dataLines(16),
        "DataSize=16\n",
        "DataSize=16\n" + std::string(countsSection),
        "DataSize=16\n%Errors\n%Counts\n%Errors\n",
        std::string(withNul, sizeof withNul - 1) + "9 10 11 12 13 14 15 16\n" + errorsSection,
        "DataSize=16\n%Counts\n" + junk + "\n" + errorsSection,
        junk,
        "DataSize=16\n" + junk,
        "DataSize=-2147483648\n%Counts\n%Errors\n",
    };
    for (const std::string& content : cases) {
        SCOPED_TRACE(content.substr(0, 40));
        EXPECT_FALSE(readContent(content));
        EXPECT_FALSE(frame.loaded);
        EXPECT_NE(output.find("Frame not loaded"), std::string::npos) << output.substr(0, 300);
        EXPECT_EQ(frame.sampleName.empty(), false);
    }
}

// Side, masked pixels and the range of the unmasked values of every real frame, as
// SOURCES.md lists them (ranges there rounded to four digits, hence the 0.1 %).
TEST(FrameReaderRealData, EveryRealFrameLoadsAsListed)
{
    if (!realDataAvailable())
        GTEST_SKIP() << "no real data at " << RUMO_REAL_DATA_DIR;
    struct Listed {
        const char* file;
        int32_t side;
        int masked;
        double lowest, highest;
    };
    const std::vector<Listed> listed = {
        {"SILIC010_128.002", 128, 126, 0, 523},        {"SILIC010_64.002", 64, 37, 6, 1856},
        {"SILIC009_128.002", 128, 0, 2, 6284},         {"SILIC009_64.002", 64, 0, 33, 20130},
        {"Dec07031_128.002", 128, 128, 0, 670},        {"Dec07031_64.002", 64, 64, 0, 2555},
        {"HiResSAN14_192.002", 192, 0, 0, 773},        {"HiResSAN14_64.002", 64, 0, 10, 5542},
        {"P123_10pct_96.002", 96, 31, -47.79, 156.3},  {"P123_10pct_64.002", 64, 24, -47.79, 156.3},
        {"P123_30pct_96.002", 96, 46, -36.11, 473.0},  {"P123_30pct_64.002", 64, 25, -36.11, 473.0},
        {"P123_40pct_96.002", 96, 48, -28.41, 501.1},  {"P123_40pct_64.002", 64, 25, -28.41, 501.1},
        {"33837rear_128.002", 128, 57, 0.158, 1048},   {"33837rear_72bin.002", 72, 49, 0.544, 396.4},
        {"33837rear_64crop.002", 64, 11, 0.434, 1048}, {"LMOG100254_96.002", 96, 291, -0.300, 4236},
        {"LMOG100254_64.002", 64, 13, -0.300, 4236},
    };
    std::vector<std::string> present;
    for (const auto& entry : std::filesystem::directory_iterator(RUMO_REAL_DATA_DIR))
        if (entry.path().extension() == ".002")
            present.push_back(entry.path().filename().string());
    EXPECT_EQ(present.size(), listed.size());
    for (const Listed& l : listed) {
        SCOPED_TRACE(l.file);
        detector_frame frame(0, 1.0);
        bool loaded = false;
        const std::string output =
            capturedStdout([&] { loaded = read_frame(std::string(RUMO_REAL_DATA_DIR) + "/" + l.file, frame); });
        ASSERT_TRUE(loaded) << output;
        EXPECT_EQ(output.find("Error"), std::string::npos) << output;
        EXPECT_EQ(frame.size, l.side);
        EXPECT_EQ(frame.dataSize, static_cast<int64_t>(l.side) * l.side);
        ASSERT_EQ(frame.counts.size(), static_cast<size_t>(l.side) * l.side);
        ASSERT_EQ(frame.errors.size(), frame.counts.size());
        int masked = 0;
        double lowest = std::numeric_limits<double>::infinity(), highest = -lowest;
        for (size_t k = 0; k < frame.counts.size(); ++k) {
            if (frame.errors[k] == maskedError) {
                ++masked;
                EXPECT_EQ(frame.counts[k], 0) << "masked pixel " << k;
                continue;
            }
            EXPECT_GT(frame.errors[k], 0) << "pixel " << k;
            lowest = std::min(lowest, frame.counts[k]);
            highest = std::max(highest, frame.counts[k]);
        }
        EXPECT_EQ(masked, l.masked);
        EXPECT_NEAR(lowest, l.lowest, 1e-3 * std::abs(l.lowest) + 1e-3);
        EXPECT_NEAR(highest, l.highest, 1e-3 * l.highest);
    }
}

// Reading is bounded before it is spent: a size over the pixel limit, an endless input, a
// file running on beyond its values and values beyond DataSize each end with the frame not
// loaded, having taken no more than the limit.
TEST_F(FrameReader, ReadingIsBoundedBeforeItIsSpent)
{
    const std::string minimal = std::string("DataSize=16\n") + countsSection + errorsSection;
    writeText(dir.file("m.002"), minimal);
    std::string reason;
    output = capturedStdout([&] { EXPECT_FALSE(read_frame(dir.file("m.002"), frame, &reason, 15)); });
    EXPECT_EQ(reason, "DataSize 16: image is 4 x 4 = 16 pixels, more than the limit of 15 (max-pixels)");
    EXPECT_NE(output.find("Frame not loaded : " + reason + " in "), std::string::npos) << output;
    // The limit is on the frame after binning: 2 x 2 here.
    capturedStdout([&] { EXPECT_TRUE(read_frame(dir.file("m.002"), frame, &reason, 4, 2)); });
    capturedStdout([&] { EXPECT_FALSE(read_frame(dir.file("m.002"), frame, &reason, 3, 2)); });
    EXPECT_EQ(reason.rfind("DataSize 16: image is 4 x 4, binned 2 x 2 to 2 x 2 = 4 pixels", 0), 0u) << reason;
    capturedStdout([&] { EXPECT_TRUE(read_frame(dir.file("m.002"), frame, &reason)); });

    ASSERT_EQ(::symlink("/dev/zero", dir.file("z.002").c_str()), 0);
    EXPECT_FALSE(readPath(dir.file("z.002")));
    EXPECT_NE(output.find("Frame not loaded : a line longer than 16777216 bytes before the DataSize line in "),
              std::string::npos) << output;

    const std::string big = dir.file("big.002");
    writeText(big, "DataSize=16\n%Counts\n1 2 3 4 5 6 7 8\n");
    ASSERT_EQ(::truncate(big.c_str(), off_t(1) << 32), 0);
    EXPECT_FALSE(readPath(big));
    EXPECT_NE(output.find("Frame not loaded : a line longer than 16777216 bytes in "), std::string::npos) << output;

    EXPECT_FALSE(readContent(minimal + std::string(17 << 20, '\n')));
    EXPECT_NE(output.find("Frame not loaded : the file runs on beyond 16785408 bytes after DataSize 16, more than "
                          "its values take in "),
              std::string::npos)
        << output.substr(0, 400);

    // Beyond DataSize a section keeps 2^20 values more, and counts the rest for the message.
    std::string many = "DataSize=16\n%Counts\n";
    for (int line = 0; line < (1 << 17) + 20; ++line)
        many += "0 0 0 0 0 0 0 0\n";
    EXPECT_FALSE(readContent(many + errorsSection));
    EXPECT_EQ(frame.counts.size(), 16u + (1u << 20));
    EXPECT_NE(output.find("Frame not loaded : " + std::to_string(((1 << 17) + 20) * 8) +
                          " Counts values and 16 Errors values instead of 16 in "),
              std::string::npos) << output.substr(output.size() > 300 ? output.size() - 300 : 0);
}
