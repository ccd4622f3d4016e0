// The batch tool on broken frames, on results it cannot write and under a signal: one
// complete line per finished file, in order, and an exit status that tells what happened.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "io/format_002.h"
#include "fit/porod.h"

extern char** environ;

namespace {

// tests/ of the checkout, from this file's own path.
std::string testsDir()
{
    const std::string file = __FILE__;
    return file.substr(0, file.rfind("/batch/"));
}

const std::string corpusDir = testsDir() + "/corpus/frames";

// A 64 x 64 Porod frame with 2 % noise, the kind that takes a real fit.
void writePorodFrame(const std::string& path)
{
    const porod model(64.0);
    detector_frame frame(64, 1.0);
    model.simulate({1e6, 3.0, 0.0, 0.4, 1.5, 31.3, 32.6}, frame, 0.02, 7);
    write_frame(path, frame);
}

std::vector<std::string> frameNames(const std::string& folder)
{
    std::vector<std::string> names;
    const std::string command = "ls -1 '" + folder + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return names;
    char name[1024];
    while (std::fgets(name, sizeof name, pipe)) {
        std::string entry(name);
        entry.erase(entry.find_last_not_of('\n') + 1);
        if (entry.size() > 4 && entry.compare(entry.size() - 4, 4, ".002") == 0)
            names.push_back(entry);
    }
    ::pclose(pipe);
    return names;
}

// Starts the tool (`program`, the built one unless given) with the given arguments, standard
// output and error to `log`; the uid, when not 0 and the test runs as root, is the user the
// tool runs as.
pid_t startBatch(const std::vector<std::string>& arguments, const std::string& log, uid_t user = 0,
                 const std::string& program = RUMO_BATCH)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (user != 0 && ::geteuid() == 0 && (::setgid(user) != 0 || ::setuid(user) != 0))
            std::_Exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (!::freopen(log.c_str(), "w", stdout) || ::dup2(STDOUT_FILENO, STDERR_FILENO) < 0)
            std::_Exit(126);
        ::execv(program.c_str(), argv.data());
        std::_Exit(127);
    }
    return pid;
}

// How a child ended, or that it did not end in time (it is then killed and reaped).
struct child_end {
    bool timedOut = false;
    int status = 0;
};

// Reaps the child if it has ended; true then, with its status.
bool hasEnded(pid_t pid, int& status)
{
    pid_t done;
    while ((done = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    return done == pid || done < 0;
}

child_end killAndReap(pid_t pid)
{
    ::kill(pid, SIGKILL);
    child_end end{true, 0};
    while (::waitpid(pid, &end.status, 0) < 0 && errno == EINTR) {
    }
    return end;
}

// A run here takes under a second, a sanitized one some ten times longer; one that takes
// a minute hangs.
constexpr int runLimitSeconds = 60;

child_end waitFor(pid_t pid, int seconds = runLimitSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    child_end end;
    while (!hasEnded(pid, end.status)) {
        if (std::chrono::steady_clock::now() > deadline)
            return killAndReap(pid);
        ::usleep(10000);
    }
    return end;
}

// Polls `ready` until it holds while the child still runs. Fails at once, with the child's
// status and log, when the child has ended first, and after `seconds` kills the child.
template <typename Ready>
::testing::AssertionResult waitWhileRunning(pid_t pid, Ready ready, const std::string& log, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!ready()) {
        int status = 0;
        if (hasEnded(pid, status))
            return ::testing::AssertionFailure()
                   << "the tool ended first ("
                   << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                           : "exit status " + std::to_string(WEXITSTATUS(status)))
                   << "): " << readText(log);
        if (std::chrono::steady_clock::now() > deadline) {
            killAndReap(pid);
            return ::testing::AssertionFailure() << "nothing after " << seconds << " s; the tool was killed: "
                                                 << readText(log);
        }
        ::usleep(1000);
    }
    return ::testing::AssertionSuccess();
}

// A line of the table for a file that was processed: its own name and a full result.
void expectCompleteLine(const std::string& line, const std::string& name)
{
    const std::vector<std::string> fields = wordsOf(line);
    ASSERT_GE(fields.size(), 3u) << line;
    EXPECT_EQ(fields[1], "/" + name) << line;
    if (fields[2] == "Porod")
        EXPECT_EQ(fields.size(), 18u) << line;
    else
        EXPECT_EQ(line.substr(line.size() - 16), " No correct data") << line;
}

}  // namespace

// Every corpus frame, good or broken, gets its line, and the run ends normally.
TEST(BatchRobustness, MixedGoodAndBrokenFramesGiveOneLineEach)
{
    TempDir dir;
    ASSERT_EQ(std::system(("cp '" + corpusDir + "'/*.002 '" + dir.path() + "'").c_str()), 0);
    const std::vector<std::string> names = frameNames(dir.path());
    ASSERT_GT(names.size(), 20u);
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("jobs ") + jobs);
        const std::string log = dir.file("log");
        const child_end end = waitFor(startBatch({"--quiet", "--jobs", jobs, dir.path()}, log));
        ASSERT_FALSE(end.timedOut) << "killed after " << runLimitSeconds << " s: " << readText(log);
        const int status = end.status;
        ASSERT_TRUE(WIFEXITED(status)) << readText(log);
        EXPECT_EQ(WEXITSTATUS(status), 0) << readText(log);
        const std::string text = readText(dir.file("results.txt"));
        const std::vector<std::string> table = linesOf(text);
        ASSERT_EQ(table.size(), names.size() + 1) << text;
        EXPECT_EQ(table[0].rfind("#samplename filename model chi2 ", 0), 0u);
        for (size_t i = 0; i < names.size(); ++i) {
            const std::vector<std::string> fields = wordsOf(table[i + 1]);
            ASSERT_GE(fields.size(), 3u) << table[i + 1];
            // Loaded frames carry the name below the folder, the others their full path.
            const bool loaded = fields[1] == "/" + names[i];
            EXPECT_TRUE(loaded || fields[1] == dir.file(names[i])) << table[i + 1];
            if (!loaded)
                EXPECT_EQ(fields[2], "No") << table[i + 1];
        }
    }
}

// SIGINT or SIGTERM part-way through many frames: the lines on disk are complete and are
// those of the first files, in order.
class BatchInterrupted : public ::testing::TestWithParam<int> {};

TEST_P(BatchInterrupted, LeavesTheFinishedLinesInOrder)
{
    TempDir dir;
    const int frames = 2000;
    TempDir source;
    const std::string frame = source.file("frame.002");
    writePorodFrame(frame);
    std::vector<std::string> names;
    for (int i = 0; i < frames; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%05d.002", i);
        names.push_back(name);
        ASSERT_EQ(::link(frame.c_str(), dir.file(name).c_str()), 0);
    }
    const std::string results = dir.file("results.txt");
    // The table grows in a temporary file beside results.txt (".results.txt.XXXXXX") and
    // is renamed over it at the end: results.txt holds no part of a run meanwhile.
    writeText(results, "the previous table\n");
    const auto growing = [&] {
        DIR* listing = ::opendir(dir.path().c_str());
        std::string found;
        while (const dirent* entry = listing ? ::readdir(listing) : nullptr)
            if (std::string(entry->d_name).rfind(".results.txt.", 0) == 0)
                found = dir.file(entry->d_name);
        if (listing)
            ::closedir(listing);
        return found;
    };
    const pid_t pid = startBatch({"--quiet", "--jobs", "2", dir.path()}, dir.file("log"));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitWhileRunning(
        pid,
        [&] {
            const std::string temporary = growing();
            return !temporary.empty() && linesOf(readText(temporary)).size() >= 4;
        },
        dir.file("log"), runLimitSeconds));
    EXPECT_EQ(readText(results), "the previous table\n");
    ASSERT_EQ(::kill(pid, GetParam()), 0);
    const child_end end = waitFor(pid);
    ASSERT_FALSE(end.timedOut) << "the signal did not end the run: " << readText(dir.file("log"));
    const int status = end.status;
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before the signal: " << readText(dir.file("log"));
    EXPECT_EQ(WTERMSIG(status), GetParam());

    const std::string text = readText(results);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "a line was cut";
    const std::vector<std::string> table = linesOf(text);
    ASSERT_GE(table.size(), 4u);
    EXPECT_LT(table.size(), static_cast<size_t>(frames) + 1) << "the signal came too late to test anything";
    EXPECT_EQ(table[0].rfind("#samplename filename model chi2 ", 0), 0u);
    for (size_t i = 1; i < table.size(); ++i)
        expectCompleteLine(table[i], names[i - 1]);
    EXPECT_EQ(growing(), "") << "the temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(Signals, BatchInterrupted, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

// Results that cannot be written: a clear message naming the file and exit status 3.
struct unwritable_case {
    const char* title;
    void (*prepare)(const TempDir& dir);
    bool ordinaryUser;     // needs a user that permissions apply to (root is run as nobody)
    const char* message;
};

const unwritable_case unwritableCases[] = {
    {"results.txt is a folder", [](const TempDir& d) { ::mkdir(d.file("results.txt").c_str(), 0755); }, false,
     "cannot write "},
    {"results.txt on a full disk",
     [](const TempDir& d) {
         if (::symlink("/dev/full", d.file("results.txt").c_str()) != 0) {
         }
     },
     false, "writing the results failed"},
    {"folder without write permission", [](const TempDir& d) { ::chmod(d.path().c_str(), 0555); }, true,
     "cannot write "},
};

void PrintTo(const unwritable_case& c, std::ostream* os) { *os << c.title; }

class BatchUnwritable : public ::testing::TestWithParam<unwritable_case> {};

TEST_P(BatchUnwritable, IsReportedWithStatusThree)
{
    const unwritable_case& c = GetParam();
    if (std::string(c.title).find("full disk") != std::string::npos && ::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    TempDir logs;
    writePorodFrame(dir.file("a.002"));
    // The user 65534 may not be able to reach the build folder (a checkout under /root or
    // in a private temporary folder), so that user runs a copy from a folder open to all.
    TempDir bin;
    std::string program = RUMO_BATCH;
    if (c.ordinaryUser && ::geteuid() == 0) {
        ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(logs.path().c_str(), 0777), 0);
        program = bin.file("rumo-batch");
        ASSERT_EQ(std::system(("cp '" RUMO_BATCH "' '" + program + "'").c_str()), 0);
        ASSERT_EQ(::chmod(bin.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    }
    c.prepare(dir);
    const std::string log = logs.file("log");
    const child_end end = waitFor(startBatch({"--quiet", dir.path()}, log, c.ordinaryUser ? 65534 : 0, program));
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_FALSE(end.timedOut) << readText(log);
    const int status = end.status;
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 127) << "the tool could not be started";
    EXPECT_EQ(WEXITSTATUS(status), 3) << readText(log);
    const std::string output = readText(log);
    EXPECT_NE(output.find(std::string("rumo-batch: ") + c.message), std::string::npos) << output;
    EXPECT_NE(output.find(dir.file("results.txt")), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchUnwritable, ::testing::ValuesIn(unwritableCases),
                         [](const ::testing::TestParamInfo<unwritable_case>& info) {
                             std::string name = info.param.title;
                             std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                             return name;
                         });
