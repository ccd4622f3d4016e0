#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/test_support.h"
#include "pipeline/frame_source.h"

namespace {

std::vector<std::string> listed(source_settings settings, bool& ok, std::string& problem)
{
    frame_source source(settings);
    ok = source.list(problem);
    return source.names();
}

// Every image of the folder in file-name order, hidden files, folders and other files
// left out; a shard takes every N-th from its K-th on.
TEST(FrameSource, FolderListingAndShards)
{
    TempDir dir;
    for (const char* name : {"c.edf", "a.002", "B.TIF", "d.h5", ".hidden.002", "notes.txt", "e.002"})
        writeText(dir.file(name), "x");
    ::mkdir(dir.file("sub.002").c_str(), 0700);
    struct shard_case {
        int index, count;
        std::vector<std::string> names;
    };
    const shard_case cases[] = {
        {1, 1, {"B.TIF", "a.002", "c.edf", "d.h5", "e.002"}},
        {1, 2, {"B.TIF", "c.edf", "e.002"}},
        {2, 2, {"a.002", "d.h5"}},
        {3, 3, {"c.edf"}},
        {4, 7, {"d.h5"}},
        {6, 7, {}},
    };
    for (const shard_case& c : cases) {
        source_settings settings;
        settings.folder = dir.path();
        settings.shardIndex = c.index;
        settings.shardCount = c.count;
        bool ok = false;
        std::string problem;
        EXPECT_EQ(listed(settings, ok, problem), c.names) << c.index << "/" << c.count;
        EXPECT_TRUE(ok) << problem;
    }
}

// A file list gives its paths' common folder and their names after it, sorted; the
// problems come back as words, not as an exit.
TEST(FrameSource, FileListsAndTheirProblems)
{
    TempDir dir;
    writeText(dir.file("list"), dir.path() + "/run/b.002\n" + dir.path() + "/run/./sub/a.edf\r\n\n");
    source_settings settings;
    settings.filesFrom = dir.file("list");
    frame_source source(settings);
    std::string problem;
    ASSERT_TRUE(source.list(problem)) << problem;
    EXPECT_EQ(source.folder(), dir.path() + "/run");
    EXPECT_EQ(source.names(), (std::vector<std::string>{"b.002", "sub/a.edf"}));

    struct bad_case {
        const char* name;
        std::string list;       // the list's text; unset: no list file
        std::string problem;    // what the problem starts with
    };
    writeText(dir.file("empty"), "\n\n");
    writeText(dir.file("twice"), "/x/a.002\n/x/b.002\n/x/./a.002\n");
    // Endless or oversized: refused at the limit, not read to the end.
    ASSERT_EQ(::symlink("/dev/zero", dir.file("zero").c_str()), 0);
    writeText(dir.file("long line"), "/x/a.002\n/" + std::string(maxFileListLine, 'y') + "\n");
    writeText(dir.file("longest line"), "/x/a.002\n/" + std::string(maxFileListLine - 2, 'y') + "\n");
    std::string many;
    for (size_t i = 0; i <= maxFileListNames; ++i)
        many += "/x/" + std::to_string(i) + "\n";
    writeText(dir.file("many"), many);
    const bad_case cases[] = {
        {"dev/zero", dir.file("zero"), "the file list " + dir.file("zero") + " has a line longer than 65536 bytes"},
        {"a line too long", dir.file("long line"),
         "the file list " + dir.file("long line") + " has a line longer than 65536 bytes, not read"},
        {"more than a million paths", dir.file("many"),
         "the file list " + dir.file("many") + " holds more than 1000000 paths, not read"},
        {"missing", dir.file("missing"), "cannot read the file list " + dir.file("missing") + ": "},
        {"empty", dir.file("empty"), "the file list " + dir.file("empty") + " names no file"},
        {"twice", dir.file("twice"), "the file list " + dir.file("twice") + " names /x/a.002 twice"},
    };
    for (const bad_case& c : cases) {
        source_settings bad;
        bad.filesFrom = c.list;
        bool ok = true;
        problem.clear();
        listed(bad, ok, problem);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << c.name << ": " << problem;
    }
    // The longest line a list takes, its line end included.
    std::string folder;
    std::vector<std::string> names;
    EXPECT_TRUE(readFileList(dir.file("longest line"), folder, names, problem)) << problem;
    EXPECT_EQ(names.size(), 2u);

    source_settings gone;
    gone.folder = dir.file("no such folder");
    bool ok = true;
    listed(gone, ok, problem);
    EXPECT_FALSE(ok);
    EXPECT_EQ(problem, "cannot read folder " + gone.folder + ": No such file or directory");
}

}  // namespace
