#pragma once
// Hostile inputs as a table: each case lays out a scratch folder, runs one program as a
// careless user or script would, and checks the exit status, the message, the peak memory
// and the bytes of every file it names before and after. A case either does the work or
// refuses before writing anything; none crashes, none takes unbounded memory.
#include <sys/stat.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/child_run.h"
#include "common/test_support.h"

// What a file held: absent, or these bytes (a symlink is followed).
struct file_bytes {
    bool exists = false;
    std::string bytes;
    bool operator==(const file_bytes& other) const { return exists == other.exists && bytes == other.bytes; }
};

inline file_bytes bytesOf(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return {true, readText(path)};
}

struct hostile_case {
    const char* what;                                       // the case, for the trace
    std::function<void(const std::string& dir)> layOut;      // makes the inputs in dir
    std::string program;                                     // RUMO_BATCH, RUMO_CONVERT, ...
    std::vector<std::string> arguments;                      // "{dir}" stands for the folder
    int status;                                              // the expected exit status
    std::string message;                                     // a part of standard error; empty: none asked
    std::vector<std::string> unchanged;                      // files (under dir) whose bytes must not change
    // Files (under dir) and what they must hold after the run; for checks that bytes alone
    // cannot state (a complete table, no stray file), a free check.
    std::vector<std::pair<std::string, std::string>> afterwards;
    std::function<void(const std::string& dir, const child_run& run)> check = nullptr;
    std::string input = "/dev/null";                         // standard input; "{dir}" too
    double seconds = 120;
    // A Ctrl-C in the middle: SIGINT goes to the program once interruptWhen(dir, outPath)
    // says so (outPath: its standard output so far); null: none. With one, signal is the
    // signal expected to end it (0: it exits, with status).
    std::function<bool(const std::string& dir, const std::string& outPath)> interruptWhen = nullptr;
    int signal = 0;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool hostileUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool hostileUnderSanitizer = true;
#else
constexpr bool hostileUnderSanitizer = false;
#endif
#else
constexpr bool hostileUnderSanitizer = false;
#endif

// The most memory a hostile input may take.
constexpr long hostileMemoryLimitKb = 1024L * 1024L;

inline std::string withDir(std::string text, const std::string& dir)
{
    for (size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at + dir.size()))
        text.replace(at, 5, dir);
    return text;
}

inline child_run runHostile(const hostile_case& c)
{
    TempDir scratch;
    const std::string dir = scratch.path();
    if (c.layOut)
        c.layOut(dir);
    std::vector<std::pair<std::string, file_bytes>> before;
    for (const std::string& name : c.unchanged)
        before.emplace_back(name, bytesOf(dir + "/" + name));
    std::vector<std::string> argv{c.program};
    for (const std::string& a : c.arguments)
        argv.push_back(withDir(a, dir));
    child_options options;
    options.seconds = c.seconds;
    options.input = withDir(c.input, dir);
    if (c.interruptWhen)
        options.interruptWhen = [&](const std::string& outPath) { return c.interruptWhen(dir, outPath); };
    const child_run run = runChild(argv, options);

    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.signal, c.signal) << run.err;
    if (c.interruptWhen)
        EXPECT_TRUE(run.interrupted) << "the program ended before its interrupt: " << run.err;
    if (!c.message.empty())
        EXPECT_NE(run.err.find(withDir(c.message, dir)), std::string::npos) << "stderr: " << run.err;
    // Sanitizers' shadow memory is not the program's.
    if (!hostileUnderSanitizer)
        EXPECT_LE(run.maxResidentKb, hostileMemoryLimitKb);
    for (const auto& [name, was] : before)
        EXPECT_TRUE(bytesOf(dir + "/" + name) == was) << name << " changed";
    for (const auto& [name, bytes] : c.afterwards)
        EXPECT_EQ(readText(dir + "/" + name), withDir(bytes, dir)) << name;
    if (c.check)
        c.check(dir, run);
    return run;
}

// gtest's name for a case of the table.
inline std::string caseName(const hostile_case& c) { return c.what; }

// How gtest names a case's parameter in its output: by what it is, not its bytes.
inline void PrintTo(const hostile_case& c, std::ostream* os) { *os << c.what; }
