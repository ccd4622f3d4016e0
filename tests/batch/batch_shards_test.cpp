// Many frames on many machines, and live: shards and their merge, file lists, and following
// a folder while a writer adds frames to it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "batch/json_value.h"
#include "batch/tool_run.h"
#include "common/test_support.h"
#include "io/format_002.h"
#include "fit/porod.h"

namespace {

// A simulated frame per seed, with varied parameters so that every line differs.
void writeFrame(const std::string& path, unsigned seed)
{
    const porod model(64.0);
    detector_frame frame(64, 1.0);
    model.simulate({1e6 * (1 + seed % 5), 3.0 + 0.1 * (seed % 7), 1.0, 0.3 * (seed % 10), 1.2 + 0.1 * (seed % 4),
                    31.3 + 0.1 * (seed % 3), 32.6},
                   frame, 0.02, seed);
    write_frame(path, frame);
}

// Eleven frames, one broken file and one that is no frame at all, under names whose order is
// not that of their seeds.
void writeFolder(const std::string& folder)
{
    const char* names[] = {"k.002", "a.002", "j.002", "b1.002", "b10.002", "b2.002", "c d.002",
                           "z.002", "m.002", "e.002", "q.002"};
    unsigned seed = 1;
    for (const char* name : names)
        writeFrame(folder + "/" + name, seed++);
    writeText(folder + "/broken.002", "DataSize=4096\n%Counts\n1 2 3\n");
    writeText(folder + "/notes.txt", "not a frame\n");
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The tool started in the background with standard output and error to files.
struct background_run {
    pid_t pid = -1;
    std::string out, err;

    background_run(const std::vector<std::string>& arguments, const TempDir& dir)
        : out(dir.file("bg.out")), err(dir.file("bg.err"))
    {
        pid = ::fork();
        if (pid == 0) {
            std::vector<char*> argv{const_cast<char*>(RUMO_BATCH)};
            for (const std::string& a : arguments)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            if (!std::freopen("/dev/null", "r", stdin) || !std::freopen(out.c_str(), "w", stdout) ||
                !std::freopen(err.c_str(), "w", stderr))
                ::_exit(126);
            ::execv(RUMO_BATCH, argv.data());
            ::_exit(127);
        }
    }
    // The exit status, or 128 + the signal that ended it; -1 when it did not end in time.
    int wait(double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
};

// Waits until the file has at least n lines, or about ten seconds.
bool waitForLines(const std::string& path, size_t n)
{
    for (int i = 0; i < 500; ++i) {
        if (exists(path) && linesOf(readText(path)).size() >= n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

// N shards merged give the table and the JSON Lines of one run, byte for byte, for every N
// from 1 to more shards than files.
TEST(Shards, MergedShardsAreTheWholeRun)
{
    TempDir dir;
    const std::string folder = dir.file("frames");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    writeFolder(folder);
    const tool_run whole = runTool({"--quiet", "--jobs", "2", "--output", dir.file("whole.txt"), "--json",
                                    dir.file("whole.jsonl"), folder});
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_EQ(linesOf(readText(dir.file("whole.txt"))).size(), 13u);

    for (int n : {1, 2, 3, 5, 12, 15}) {
        SCOPED_TRACE(n);
        std::vector<std::string> tables = {"--merge", "--output", dir.file("merged.txt")};
        std::vector<std::string> jsons = {"--merge", "--output", dir.file("merged.jsonl")};
        for (int k = 1; k <= n; ++k) {
            const std::string part = dir.file("part" + std::to_string(k));
            const tool_run shard = runTool({"--quiet", "--shard", std::to_string(k) + "/" + std::to_string(n), "--output",
                                            part + ".txt", "--json", part + ".jsonl", folder});
            ASSERT_EQ(shard.status, 0) << shard.err;
            tables.push_back(part + ".txt");
            jsons.push_back(part + ".jsonl");
        }
        const tool_run mergedTable = runTool(tables), mergedJson = runTool(jsons);
        ASSERT_EQ(mergedTable.status, 0) << mergedTable.err;
        ASSERT_EQ(mergedJson.status, 0) << mergedJson.err;
        EXPECT_EQ(readText(dir.file("merged.txt")), readText(dir.file("whole.txt")));
        EXPECT_EQ(readText(dir.file("merged.jsonl")), readText(dir.file("whole.jsonl")));
        EXPECT_EQ(mergedTable.out + mergedTable.err, "");
    }
}

// The shards' orientation tables merge into the whole run's, as their results tables do.
TEST(Shards, MergedOrientationTablesAreTheWholeRun)
{
    TempDir dir;
    const std::string folder = dir.file("frames");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    writeFolder(folder);
    const tool_run whole =
        runTool({"--quiet", "--output", dir.file("whole.txt"), "--orientation", dir.file("whole.orient"), folder});
    ASSERT_EQ(whole.status, 0) << whole.err;
    std::vector<std::string> merge = {"--merge", "--output", dir.file("merged.orient")};
    for (int k = 1; k <= 3; ++k) {
        const std::string part = dir.file("part" + std::to_string(k));
        const tool_run shard = runTool({"--quiet", "--shard", std::to_string(k) + "/3", "--output", part + ".txt",
                                        "--orientation", part + ".orient", folder});
        ASSERT_EQ(shard.status, 0) << shard.err;
        merge.push_back(part + ".orient");
    }
    const tool_run merged = runTool(merge);
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(readText(dir.file("merged.orient")), readText(dir.file("whole.orient")));
}

// Parts that cannot make the whole run are refused with one line and exit 2, and nothing is
// written.
TEST(Shards, MergeRefusesPartsThatDoNotFit)
{
    TempDir dir;
    const std::string folder = dir.file("frames");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    writeFolder(folder);
    for (int k = 1; k <= 3; ++k) {
        const std::string part = dir.file("p" + std::to_string(k));
        ASSERT_EQ(runTool({"--quiet", "--shard", std::to_string(k) + "/3", "--output", part + ".txt", "--json",
                           part + ".jsonl", folder})
                      .status,
                  0);
    }
    const std::string p1 = dir.file("p1.txt"), p2 = dir.file("p2.txt"), p3 = dir.file("p3.txt");
    std::string foreign = readText(p2);
    foreign.replace(0, foreign.find('\n'), "#samplename filename model chi2");
    writeText(dir.file("foreign.txt"), foreign);
    std::string cut = readText(p3);
    writeText(dir.file("cut.txt"), cut.substr(0, cut.size() - 5));

    struct bad_merge {
        std::vector<std::string> parts;
        const char* message;
    };
    const bad_merge cases[] = {
        {{p2, p1, p3}, "not shards 1 to 3 of one run, in order"},
        {{p1, p3, p2}, "not shards 1 to 3 of one run, in order"},
        {{p1, dir.file("absent.txt"), p3}, "cannot read part"},
        {{p1, dir.file("foreign.txt"), p3}, "has another header"},
        {{p1, p2, dir.file("cut.txt")}, "ends inside a line"},
        {{p1, p1, p1}, "holds a line twice"},
        {{p1, dir.file("p2.jsonl"), p3}, "has another header"},
        {{dir.file("frames/notes.txt")}, "neither a results table nor JSON Lines"},
    };
    // (A shard left out altogether cannot be told from a run over fewer files: the files of
    // the others still interleave in order.)
    for (const bad_merge& c : cases) {
        std::vector<std::string> arguments = {"--merge", "--output", dir.file("merged.txt")};
        arguments.insert(arguments.end(), c.parts.begin(), c.parts.end());
        SCOPED_TRACE(c.message);
        const tool_run run = runTool(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(exists(dir.file("merged.txt")));
    }
    // The output as one of the parts would be overwritten while read.
    const tool_run onto = runTool({"--merge", "--output", p1, p1, p2, p3});
    EXPECT_EQ(onto.status, 2);
}

// --files-from takes paths from a file or standard input, relative or not, from several
// folders: the table names them after their common folder and in that order; a shard of a
// list is the same shard of its sorted order.
TEST(Shards, FilesFromAList)
{
    TempDir dir;
    const std::string top = dir.file("top");
    ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((top + "/run2").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((top + "/run1").c_str(), 0755), 0);
    writeFrame(top + "/run2/a.002", 1);
    writeFrame(top + "/run1/b.002", 2);
    writeFrame(top + "/run1/a.002", 3);
    writeText(dir.file("list.txt"), top + "/run2/a.002\n" + top + "/run1/./b.002\n\n" + top + "/run2/../run1/a.002\n");

    const tool_run run = runTool({"--quiet", "--files-from", dir.file("list.txt"), "--output", dir.file("t.txt")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = linesOf(readText(dir.file("t.txt")));
    ASSERT_EQ(lines.size(), 4u);
    const char* expected[] = {"/run1/a.002", "/run1/b.002", "/run2/a.002"};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(lines[i + 1].substr(lines[i + 1].find(' ') + 1, std::string(expected[i]).size() + 1),
                  std::string(expected[i]) + " ")
            << lines[i + 1];

    // The same list on standard input, relative to the current folder, second shard of two.
    const std::string command = "cd '" + dir.path() + "' && printf 'top/run2/a.002\\ntop/run1/b.002\\ntop/run1/a.002\\n' | '" +
                                RUMO_BATCH + "' --quiet --shard 2/2 --files-from - --output shard.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<std::string> shard = linesOf(readText(dir.file("shard.txt")));
    ASSERT_EQ(shard.size(), 2u);
    EXPECT_EQ(shard[1].substr(shard[1].find(' ') + 1, 12), "/run1/b.002 ");

    // A list that names a file twice, or nothing, is refused.
    writeText(dir.file("twice.txt"), top + "/run1/a.002\n" + top + "/run1/../run1/a.002\n");
    writeText(dir.file("empty.txt"), "\n\n");
    for (const char* list : {"twice.txt", "empty.txt", "absent.txt"}) {
        const tool_run bad = runTool({"--quiet", "--files-from", dir.file(list), "--output", dir.file("bad.txt")});
        EXPECT_EQ(bad.status, 2) << list;
        EXPECT_EQ(linesOf(bad.err).size(), 1u) << bad.err;
        EXPECT_FALSE(exists(dir.file("bad.txt")));
    }
}

// Usage errors of the new options: one line and exit 2.
TEST(Shards, BadOptions)
{
    TempDir dir;
    const std::vector<std::vector<std::string>> cases = {
        {"--shard", "0/3", dir.path()},       {"--shard", "4/3", dir.path()},
        {"--shard", "3", dir.path()},         {"--shard", "a/b", dir.path()},
        {"--shard", "1/0", dir.path()},       {"--merge", dir.file("x.txt")},
        {"--merge", "--output", dir.file("m.txt")},
        {"--merge", "--json", dir.file("j"), "--output", dir.file("m.txt"), dir.file("x.txt")},
        {"--files-from", dir.file("l.txt"), dir.path()},
        {"--follow", "--shard", "1/2", dir.path()},
        {"--idle-exit", "3", dir.path()},
        {"--follow", "--idle-exit", "soon", dir.path()},
    };
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(arguments[0] + " " + arguments[1]);
        const tool_run run = runTool(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
    }
}

// Following: the folder's frames first, then each new one as it is complete, in the order
// of arrival: one written slowly in pieces, one renamed into the folder, a broken one;
// files of other kinds and hidden ones are not read. A signal ends it once the last line is
// there, so that no idle clock races the writer on a loaded machine.
TEST(Follow, NewFramesInArrivalOrder)
{
    TempDir dir;
    const std::string folder = dir.file("live");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    writeFrame(folder + "/m.002", 1);
    writeFrame(folder + "/b.002", 2);
    writeFrame(dir.file("ready.002"), 3);
    writeFrame(dir.file("slow.002"), 4);

    background_run run({"--quiet", "--jobs", "2", "--follow", "--output", dir.file("t.txt"), "--json",
                        dir.file("l.jsonl"), folder},
                       dir);
    ASSERT_TRUE(waitForLines(dir.file("t.txt"), 3)) << readText(run.err);

    // Written in ten pieces over half a second: read only once it is closed.
    {
        const std::string text = readText(dir.file("slow.002"));
        std::FILE* out = std::fopen((folder + "/y.002").c_str(), "w");
        ASSERT_NE(out, nullptr);
        for (size_t i = 0; i < 10; ++i) {
            const size_t piece = text.size() / 10 + 1;
            std::fwrite(text.data() + i * piece, 1, std::min(piece, text.size() - std::min(text.size(), i * piece)), out);
            std::fflush(out);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::fclose(out);
    }
    ASSERT_TRUE(waitForLines(dir.file("t.txt"), 4)) << readText(run.err);
    // Written elsewhere, then renamed in whole; a hidden temporary and a text file are not frames.
    writeFrame(folder + "/.partial.002", 5);
    writeText(folder + "/log.txt", "x\n");
    ASSERT_EQ(std::rename(dir.file("ready.002").c_str(), (folder + "/a.002").c_str()), 0);
    ASSERT_TRUE(waitForLines(dir.file("t.txt"), 5)) << readText(run.err);
    writeText(folder + "/c.002", "DataSize=4096\n%Counts\n1 2\n");
    ASSERT_TRUE(waitForLines(dir.file("t.txt"), 6)) << readText(run.err);
    // Nothing more may come: a hidden file or another kind would have added a line by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    ::kill(run.pid, SIGTERM);
    EXPECT_EQ(run.wait(20), 128 + SIGTERM) << readText(run.err);
    const std::vector<std::string> lines = linesOf(readText(dir.file("t.txt")));
    ASSERT_EQ(lines.size(), 6u) << readText(dir.file("t.txt"));
    // The folder's own files in name order, then the new ones as they came.
    const char* order[] = {"/b.002 ", "/m.002 ", "/y.002 ", "/a.002 ", "c.002 No correct data"};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NE(lines[i + 1].find(order[i]), std::string::npos) << lines[i + 1];
    EXPECT_EQ(lines[3].find("No correct data"), std::string::npos) << "the slow file was read half-way";
    const std::vector<json_value> json = parseJsonLines(readText(dir.file("l.jsonl")));
    ASSERT_EQ(json.size(), 5u);
    EXPECT_EQ(json[2].find("file")->text, folder + "/y.002");
}

// --idle-exit ends following after so long without a new file, with status 0.
TEST(Follow, IdleExitEndsAQuietFolder)
{
    TempDir dir;
    const std::string folder = dir.file("live");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    writeFrame(folder + "/m.002", 1);
    background_run run({"--quiet", "--follow", "--idle-exit", "0.3", "--output", dir.file("t.txt"), folder}, dir);
    EXPECT_EQ(run.wait(20), 0) << readText(run.err);
    EXPECT_EQ(linesOf(readText(dir.file("t.txt"))).size(), 2u);
}

// A followed folder that goes away ends the run with one line and status 2; the lines
// written stay.
TEST(Follow, AVanishedFolderEndsTheRun)
{
    TempDir dir;
    const std::string folder = dir.file("live");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    writeFrame(folder + "/m.002", 1);
    background_run run({"--quiet", "--follow", "--output", dir.file("t.txt"), folder}, dir);
    ASSERT_TRUE(waitForLines(dir.file("t.txt"), 2)) << readText(run.err);
    std::filesystem::remove_all(folder);
    EXPECT_EQ(run.wait(20), 2) << readText(run.err);
    const std::vector<std::string> messages = linesOf(readText(run.err));
    ASSERT_EQ(messages.size(), 1u) << readText(run.err);
    EXPECT_NE(messages[0].find("stopped following"), std::string::npos) << messages[0];
    EXPECT_EQ(linesOf(readText(dir.file("t.txt"))).size(), 2u);
}

// SIGINT ends following as it ends a run: the lines of the frames in hand are written.
TEST(Follow, InterruptKeepsEveryLine)
{
    TempDir dir;
    const std::string folder = dir.file("live");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    for (unsigned i = 0; i < 4; ++i)
        writeFrame(folder + "/f" + std::to_string(i) + ".002", i + 1);
    background_run run({"--quiet", "--follow", "--output", dir.file("t.txt"), folder}, dir);
    ASSERT_TRUE(waitForLines(dir.file("t.txt"), 5)) << readText(run.err);
    writeFrame(folder + "/g.002", 9);
    ASSERT_TRUE(waitForLines(dir.file("t.txt"), 6)) << readText(run.err);
    ::kill(run.pid, SIGINT);
    EXPECT_EQ(run.wait(20), 128 + SIGINT);
    const std::vector<std::string> lines = linesOf(readText(dir.file("t.txt")));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NE(lines[5].find("/g.002 Porod"), std::string::npos) << lines[5];
}

// On a terminal the progress line tells the frames per second and the time left; following a
// folder, the frames done and the rate. (A pseudo-terminal from script(1).)
TEST(Progress, RateAndTimeLeftOnATerminal)
{
    if (::access("/usr/bin/script", X_OK) != 0)
        GTEST_SKIP() << "no script(1) for a pseudo-terminal";
    TempDir dir;
    const std::string folder = dir.file("frames");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    writeFrame(folder + "/a000.002", 1);
    for (int i = 1; i < 600; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/a%03d.002", i);
        ASSERT_EQ(::link((folder + "/a000.002").c_str(), (folder + name).c_str()), 0);
    }
    auto terminalRun = [&](const std::string& arguments) {
        const std::string command = "script -qec \"'" + std::string(RUMO_BATCH) + "' --jobs 1 --output '" +
                                    dir.file("t.txt") + "' " + arguments + " '" + folder + "' >/dev/null\" /dev/null > '" +
                                    dir.file("terminal.txt") + "' 2>&1 </dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return readText(dir.file("terminal.txt"));
    };
    const std::string batch = terminalRun("");
    EXPECT_NE(batch.find("] 600/600 "), std::string::npos) << batch.substr(batch.size() > 300 ? batch.size() - 300 : 0);
    EXPECT_TRUE(std::regex_search(batch, std::regex("\\d+/600 \\d+\\.\\d frames/s, \\d+:\\d\\d left")))
        << batch.substr(0, 400);
    const std::string follow = terminalRun("--follow --idle-exit 0.5");
    EXPECT_TRUE(std::regex_search(follow, std::regex("600 files, 600 frames done \\d+\\.\\d frames/s")))
        << follow.substr(follow.size() > 300 ? follow.size() - 300 : 0);
}

// A stack's frames are one file of its shard: they stay together in the merge, and a frame
// numbering that restarts begins another file.
TEST(Shards, MergeKeepsAStacksFramesTogether)
{
    TempDir dir;
    const std::string header = "#samplename filename model chi2\n";
    writeText(dir.file("p1.txt"), header + "s /a.h5#0 Porod 1\ns /a.h5#1 Porod 2\ns /a.h5#2 Porod 3\n"
                                            "s /c.edf#0 Porod 4\ns /c.edf#1 Porod 5\ns /e.002 Porod 6\n");
    writeText(dir.file("p2.txt"), header + "s /b.002 Porod 7\ns /d.h5#0 Porod 8\ns /d.h5#1 Porod 9\n");
    const tool_run run = runTool({"--merge", "--output", dir.file("m.txt"), dir.file("p1.txt"), dir.file("p2.txt")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readText(dir.file("m.txt")), header + "s /a.h5#0 Porod 1\ns /a.h5#1 Porod 2\ns /a.h5#2 Porod 3\n"
                                                    "s /b.002 Porod 7\ns /c.edf#0 Porod 4\ns /c.edf#1 Porod 5\n"
                                                    "s /d.h5#0 Porod 8\ns /d.h5#1 Porod 9\ns /e.002 Porod 6\n");
    // Read as one file per line, the same parts would put /b.002 after /a.h5#0.
    writeText(dir.file("p3.txt"), header + "s /f.002 Porod 10\n");
    const tool_run three =
        runTool({"--merge", "--output", dir.file("m3.txt"), dir.file("p1.txt"), dir.file("p2.txt"), dir.file("p3.txt")});
    EXPECT_EQ(three.status, 2) << readText(dir.file("m3.txt"));
    EXPECT_FALSE(exists(dir.file("m3.txt")));
}
