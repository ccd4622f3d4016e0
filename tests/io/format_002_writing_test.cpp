#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "io/format_002.h"

namespace {

detector_frame frameOf(const std::vector<double>& counts, const std::vector<double>& errors)
{
    detector_frame frame(0, 1.0);
    frame.dataSize = static_cast<int32_t>(counts.size());
    frame.size = static_cast<int32_t>(std::lround(std::sqrt(counts.size())));
    frame.counts = counts;
    frame.errors = errors;
    return frame;
}

bool readQuietly(const std::string& path, detector_frame& frame)
{
    bool loaded = false;
    capturedStdout([&] { loaded = read_frame(path, frame); });
    return loaded;
}

}  // namespace

TEST(FrameWriter, WritesTheFormatAndReadsBack)
{
    const std::vector<double> counts = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::vector<double> errors = {1, 1.4, 1.7, 2, 2.2, 2.4, 2.6, 2.8, 3, 3.2, 3.3, 3.5, 3.6, 3.7, 3.9, 4};
    TempDir dir;
    const std::string path = dir.file("out.002");
    detector_frame frame = frameOf(counts, errors);
    frame.sampleName = "not written";
    EXPECT_EQ(capturedStdout([&] { write_frame(path, frame); }), "");
    EXPECT_EQ(readText(path),
              "DataSize=16\n"
              "%Counts\n"
              " 1.0000000 2.0000000 3.0000000 4.0000000 5.0000000 6.0000000 7.0000000 8.0000000\n"
              " 9.0000000 10.000000 11.000000 12.000000 13.000000 14.000000 15.000000 16.000000\n"
              "%Errors\n"
              " 1.0000000 1.4000000 1.7000000 2.0000000 2.2000000 2.4000000 2.6000000 2.8000000\n"
              " 3.0000000 3.2000000 3.3000000 3.5000000 3.6000000 3.7000000 3.9000000 4.0000000\n");

    detector_frame back(0, 1.0);
    ASSERT_TRUE(readQuietly(path, back));
    EXPECT_EQ(back.counts, counts);
    EXPECT_EQ(back.errors, errors);
    EXPECT_EQ(back.size, 4);
    EXPECT_EQ(back.sampleName, "UnnamedSample");
}

TEST(FrameWriter, NumberFieldsKeepNineCharactersAndOneValueEach)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double value;
        std::string field;
        double readBack;
    } cases[] = {
        {1.5, " 1.5000000", 1.5},
        {-0.25, "-0.2500000", -0.25},
        {0.0, " 0.0000000", 0.0},
        {1234.56789123, " 1234.5678", 1234.5678},
        {12345678.9, " 12345678.", 12345678},
        {123456789.5, " 123456789", 123456789},
        {999999999.4, " 999999999", 999999999},
        // "%f" rounds this one up to ten integer digits.
        {999999999.9999999, " 1.00000e9", 1e9},
        {1e9, " 1.00000e9", 1e9},
        {-2.5e15, "-2.5000e15", -2.5e15},
        {1.234567e20, " 1.2346e20", 1.2346e20},
        {1e100, " 1.000e100", 1e100},
        {std::numeric_limits<double>::max(), " 1.797e308", 1.797e308},
        {inf, " inf      ", inf},
        {-inf, "-inf      ", -inf},
        {nan, " nan      ", nan},
        {-nan, "-nan      ", nan},
    };
    TempDir dir;
    const std::string path = dir.file("field.002");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        std::vector<double> counts(16, 1.0);
        counts[0] = c.value;
        write_frame(path, frameOf(counts, std::vector<double>(16, 1.0)));
        const std::vector<std::string> lines = linesOf(readText(path));
        ASSERT_EQ(lines.size(), 7u);
        EXPECT_EQ(lines[2].size(), 80u);
        EXPECT_EQ(lines[2].substr(0, 10), c.field);

        detector_frame back(0, 1.0);
        ASSERT_TRUE(readQuietly(path, back));
        ASSERT_EQ(back.counts.size(), 16u);
        if (std::isnan(c.readBack))
            EXPECT_TRUE(std::isnan(back.counts[0]));
        else
            EXPECT_EQ(back.counts[0], c.readBack);
        EXPECT_EQ(back.counts[1], 1.0);
    }
}

TEST(FrameWriter, SideNotAMultipleOfFourKeepsEveryValue)
{
    std::vector<double> counts, errors;
    for (int i = 1; i <= 36; ++i) {
        counts.push_back(i);
        errors.push_back(0.5 * i);
    }
    TempDir dir;
    const std::string path = dir.file("six.002");
    write_frame(path, frameOf(counts, errors));
    const std::vector<std::string> lines = linesOf(readText(path));
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[6], " 33.000000 34.000000 35.000000 36.000000");

    detector_frame back(0, 1.0);
    ASSERT_TRUE(readQuietly(path, back));
    EXPECT_EQ(back.size, 6);
    EXPECT_EQ(back.counts, counts);
    EXPECT_EQ(back.errors, errors);
}

TEST(FrameWriterDeathTest, RefusedWriteLeavesAnExistingFileUntouched)
{
    const struct {
        int32_t dataSize;
        size_t counts;
        size_t errors;
        std::string message;
    } cases[] = {
        {16, 15, 16, "Not enough Counts values in the data to write;"},
        {16, 16, 15, "Not enough Errors values in the data to write;"},
        {16, 15, 15, "Not enough Counts values in the data to write;"},
        {-1, 0, 0, "Not enough Counts values in the data to write;"},
    };
    TempDir dir;
    const std::string path = dir.file("keep.002");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        writeText(path, "keep me\n");
        detector_frame frame(0, 1.0);
        frame.dataSize = c.dataSize;
        frame.counts.assign(c.counts, 1.0);
        frame.errors.assign(c.errors, 1.0);
        EXPECT_EXIT_WITH_MESSAGE(write_frame(path, frame), "^" + c.message + "\n$");
        EXPECT_EQ(readText(path), "keep me\n");
    }
}
