#pragma once
// Small helpers shared by the test programs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The numeric code reports on standard output; a death test matches standard error,
// so the child sends its standard output there before running the statement.
#define EXPECT_EXIT_WITH_MESSAGE(statement, regex)                                    \
    EXPECT_EXIT(                                                                    \
        {                                                                           \
            ::dup2(2, 1);                                                           \
            statement;                                                              \
        },                                                                          \
        ::testing::ExitedWithCode(1), regex)

// A fresh empty folder under $TMPDIR (/tmp without it), removed with the object.
class TempDir {
public:
    TempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/rumo-test-XXXXXX";
        const char* made = ::mkdtemp(&pattern[0]);
        path_ = made ? made : "";
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of a text, without their line ends.
inline std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The blank-separated words of a line (a results table's fields).
inline std::vector<std::string> wordsOf(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// Standard output of a call, as the numeric code writes it.
template <typename F>
std::string capturedStdout(F&& call)
{
    ::testing::internal::CaptureStdout();
    call();
    return ::testing::internal::GetCapturedStdout();
}

inline bool realDataAvailable() { return ::access(RUMO_REAL_DATA_DIR, R_OK) == 0; }
