#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "support/line_reader.h"

namespace {

std::vector<std::string> linesReadFrom(const std::string& content)
{
    TempDir dir;
    const std::string path = dir.file("lines.txt");
    writeText(path, content);
    std::FILE* file = std::fopen(path.c_str(), "r");
    std::vector<std::string> lines;
    std::string line = "stale";
    while (readLine(file, line))
        lines.push_back(line);
    std::fclose(file);
    EXPECT_TRUE(line.empty());
    return lines;
}

// The lines block_lines hands out, each with its "\n" put back, after checking the NUL
// after each and reading the seven bytes after that (which the sanitizer build checks).
std::vector<std::string> blockLinesOf(const std::string& path, size_t blockSize)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(descriptor, 0);
    std::vector<std::string> lines;
    {
        block_lines reader(descriptor, blockSize);
        const char* text = nullptr;
        size_t length = 0;
        volatile char sink = 0;
        while (reader.next(text, length)) {
            EXPECT_EQ(text[length], '\0');
            for (size_t i = 1; i <= 7; ++i)
                sink = text[length + i];
            lines.emplace_back(text, length);
            lines.back() += '\n';
        }
        EXPECT_FALSE(reader.next(text, length)) << "end of file stays";
        (void)sink;
    }
    ::close(descriptor);
    return lines;
}

}  // namespace

TEST(LineReader, ReturnsWholePhysicalLinesWithTheirLineEnds)
{
    const std::string longLine(5000, 'x');
    const std::string withNul("a\0b c\n", 6);
    const struct {
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a\nb\n", {"a\n", "b\n"}},
        {"a\r\nb", {"a\r\n", "b"}},
        {"\n\n", {"\n", "\n"}},
        {longLine + "\nend\n", {longLine + "\n", "end\n"}},
        {withNul + "z", {withNul, "z"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 20));
        EXPECT_EQ(linesReadFrom(c.content), c.lines);
    }
}

// Blocks of every small size split lines, line ends and NUL bytes anywhere; the lines
// must be those of readLine all the same, the last one without its line end too.
TEST(LineReader, BlockLinesAreTheLinesOfReadLine)
{
    const std::string withNul("a\0b c\n\0\n", 8);
    const std::string contents[] = {
        "",
        "\n",
        "a",
        "a\nb\n",
        "a\r\nb",
        "\n\n\nx\n\n",
        "one\rline\rwith\rcarriage\rreturns",
        withNul + "z",
        "DataSize=16\n%Counts\n 21.781980 22.740552\n" + std::string(300, ' ') + "1 2 3\n\n 3.3200350 3",
        std::string(5000, 'x') + "\nend\n" + std::string(70, 'y'),
    };
    TempDir dir;
    const std::string path = dir.file("lines.txt");
    for (const std::string& content : contents) {
        SCOPED_TRACE(content.substr(0, 40));
        writeText(path, content);
        std::vector<std::string> expected = linesReadFrom(content);
        // block_lines puts a line end after each line, the last one too.
        if (!expected.empty() && expected.back().back() != '\n')
            expected.back() += '\n';
        for (size_t blockSize : {1, 2, 3, 5, 7, 8, 9, 64, 4096}) {
            SCOPED_TRACE(blockSize);
            EXPECT_EQ(blockLinesOf(path, blockSize), expected);
        }
    }
}

TEST(LineReader, BlockLinesOfAFolderAreNone)
{
    TempDir dir;
    EXPECT_TRUE(blockLinesOf(dir.file(""), 4096).empty());
}

// Bounded reading: a line longer than the limit ends block_lines, and readLine's budget ends a
// file, at the limit and not at the end of the input (/dev/zero has none).
TEST(LineReader, LimitsEndEndlessInputs)
{
    const int zero = ::open("/dev/zero", O_RDONLY);
    ASSERT_GE(zero, 0);
    {
        block_lines lines(zero, 4096, 1 << 20);
        const char* text = nullptr;
        size_t length = 0;
        EXPECT_FALSE(lines.next(text, length));
        EXPECT_TRUE(lines.tooLong());
        EXPECT_FALSE(lines.next(text, length));
    }
    ::close(zero);

    TempDir dir;
    const std::string path = dir.file("lines.txt");
    writeText(path, "abc\n" + std::string(100, 'x') + "\nlast");
    for (const size_t maxLine : {size_t(100), size_t(101), size_t(1000)}) {
        const int descriptor = ::open(path.c_str(), O_RDONLY);
        block_lines lines(descriptor, 16, maxLine);
        const char* text = nullptr;
        size_t length = 0;
        std::vector<std::string> read;
        while (lines.next(text, length))
            read.emplace_back(text, length);
        ::close(descriptor);
        // A line of 100 characters is within a limit of 100; its line end is not counted.
        EXPECT_EQ(read.size(), 3u) << maxLine;
        EXPECT_FALSE(lines.tooLong());
        EXPECT_EQ(lines.consumed(), 4u + 101u + 4u);
    }
    {
        const int descriptor = ::open(path.c_str(), O_RDONLY);
        block_lines lines(descriptor, 16, 99);
        const char* text = nullptr;
        size_t length = 0;
        ASSERT_TRUE(lines.next(text, length));
        EXPECT_EQ(std::string(text, length), "abc");
        EXPECT_FALSE(lines.next(text, length));
        EXPECT_TRUE(lines.tooLong());
        EXPECT_EQ(lines.consumed(), 4u);
        ::close(descriptor);
    }

    std::FILE* file = std::fopen(path.c_str(), "r");
    uint64_t budget = 4 + 101;
    bool overBudget = true;
    std::string line;
    ASSERT_TRUE(readLine(file, line, budget, overBudget));
    EXPECT_EQ(line, "abc\n");
    ASSERT_TRUE(readLine(file, line, budget, overBudget));
    EXPECT_EQ(line.size(), 101u);
    EXPECT_EQ(budget, 0u);
    EXPECT_FALSE(readLine(file, line, budget, overBudget));
    EXPECT_TRUE(overBudget);
    EXPECT_TRUE(line.empty());
    std::rewind(file);
    budget = 1000;
    ASSERT_TRUE(readLine(file, line, budget, overBudget, 50));
    EXPECT_FALSE(readLine(file, line, budget, overBudget, 50));
    EXPECT_TRUE(overBudget);
    std::rewind(file);
    budget = 1000;
    std::vector<std::string> all;
    while (readLine(file, line, budget, overBudget))
        all.push_back(line);
    EXPECT_FALSE(overBudget);
    EXPECT_EQ(all.back(), "last");
    std::fclose(file);

    std::FILE* endless = std::fopen("/dev/zero", "r");
    budget = 1 << 20;
    EXPECT_FALSE(readLine(endless, line, budget, overBudget));
    EXPECT_TRUE(overBudget);
    std::fclose(endless);
}
