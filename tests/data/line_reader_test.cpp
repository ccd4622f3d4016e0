/*
 * Checks readLine by writing each case's bytes to a temporary file, reading that back until
 * readLine returns false, and comparing the collected lines with the expected ones.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "data/line_reader.h"

namespace {

std::vector<std::string> linesReadFrom(const std::string& content)
{
    TempDir dir;
    const std::string path = dir.file("lines.txt");
    writeText(path, content);
    std::FILE* file = std::fopen(path.c_str(), "r");
    std::vector<std::string> lines;
    // Not empty at the start, so the check after the loop shows that readLine itself clears the
    // string at the end, even for an empty file.
    std::string line = "stale";
    while (readLine(file, line))
        lines.push_back(line);
    std::fclose(file);
    EXPECT_TRUE(line.empty());
    return lines;
}

}  // namespace

TEST(LineReader, ReturnsWholePhysicalLinesWithTheirLineEnds)
{
    const std::string longLine(5000, 'x');
    // The length of 6 keeps the bytes behind the NUL; without it the string would be just "a".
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
