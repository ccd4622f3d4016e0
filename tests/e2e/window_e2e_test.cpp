// The whole program on a real X server, driven by clicks as an operator would drive it.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <regex>

#include "gui/simulated_frames.h"

namespace {

// The names in a folder, except those starting with a dot. readdir gives them in no fixed order,
// hence the sort; a folder that cannot be opened gives an empty list.
std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Exit status of a shell command, or -1 when it did not end normally.
int run(const std::string& command)
{
    // std::system returns a wait status, which the macros must decode: an exit with 3 arrives as
    // 768 on Linux.
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Keeps blanks and shell characters literal. The text must hold no single quote, which would end
// the quoting early.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

TEST(WindowEndToEnd, ProcessFolderSaveGraphicsAndExitByClicks)
{
    TempDir dir;
    const std::string frames = dir.file("frames");
    ASSERT_EQ(::mkdir(frames.c_str(), 0755), 0);
    writeSimulatedFrame(frames + "/a.002", 1, "sample_A");
    writeSimulatedFrame(frames + "/b.002", 2, "", {5e7, 4.0, 10.0, 0.0, 1.0, 33.2, 30.7});
    writeSimulatedFrame(frames + "/c.002", 3, "sample_C", {1e6, 3.0, 20.0, 2.0, 2.2, 30.8, 33.4});
    // Promises 4096 values, has eight and no errors section. It still has to get its line in the
    // results table.
    writeText(frames + "/broken.002", "DataSize=4096\n%Counts\n1 2 3 4 5 6 7 8\n");
    // The window starts with b.002 as its current file, so finding c.002 in the saved
    // configuration later shows that processing the folder moved it on.
    writeText(dir.file("rumogui.conf"), "minRadius_screen=6\nworkingFolder='" + frames + "'\nworkingFile='" + frames +
                                            "/b.002'\n");

    const std::string log = dir.file("e2e.log");
    // Both output streams go to the log, which the failure messages below print. A run beyond 600
    // seconds is ended by timeout with status 124 and fails the assertion.
    const int status = run("timeout 600 " + quoted(RUMO_E2E_SCRIPT) + " " + quoted(RUMO_BINARY) + " " +
                           quoted(dir.path()) + " " + quoted(frames) + " 5 </dev/null >" + quoted(log) + " 2>&1");
    if (status == 77)
        GTEST_SKIP() << "no virtual X server: " << readText(log);
    ASSERT_EQ(status, 0) << readText(log);

    // The table: header and one line per file, the same as the batch tool's, line for line.
    const std::vector<std::string> ours = linesOf(readText(frames + "/results.txt"));
    // One header and four frames, the broken one included.
    ASSERT_EQ(ours.size(), 5u);
    EXPECT_EQ(ours[0].rfind("#samplename filename model chi2 I0(val) ", 0), 0u);
    const std::string theirsPath = dir.file("batch.txt");
    ASSERT_EQ(run(quoted(RUMO_BATCH) + " --quiet --output " + quoted(theirsPath) + " " + quoted(frames) + " >/dev/null"), 0);
    EXPECT_EQ(ours, linesOf(readText(theirsPath)));

    // The last file by name stays current: the images carry its name, and Exit saved it.
    const std::string conf = readText(dir.file("rumogui.conf"));
    std::smatch current;
    ASSERT_TRUE(std::regex_search(conf, current, std::regex("workingFile='" + frames + "/([a-z]+)\\.002'\n"))) << conf;
    EXPECT_EQ(current[1].str(), "c");
    // Only minRadius_screen was set before the run; the three other radii appear because the
    // program writes out its whole configuration.
    EXPECT_EQ(conf, "minRadius_screen=6\nmaxRadius_screen=25\nminRadius_chi2=5\nmaxRadius_chi2=25\nworkingFolder='" +
                        frames + "'\nworkingFile='" + frames + "/" + current[1].str() + ".002'\n");

    int images = 0;
    std::string stamp;
    for (const std::string& name : filesIn(frames)) {
        std::smatch m;
        // Passes over the frames and results.txt, which lie in the same folder.
        if (!std::regex_match(name, m, std::regex("([a-z]+)_(1d|2d|az)_(\\d{14})\\.png")))
            continue;
        ++images;
        EXPECT_EQ(m[1].str(), current[1].str());
        // The first image has nothing to compare with; each later one must carry the stamp of the
        // one before it.
        if (!stamp.empty())
            EXPECT_EQ(m[3].str(), stamp);
        stamp = m[3].str();
        const std::string png = readText(frames + "/" + name);
        // The eight bytes every PNG file begins with, so a file that merely has the right name
        // fails.
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    }
    // Name and stamp are the same for all images and file names are unique, so three images mean
    // one each of 1d, 2d and az.
    EXPECT_EQ(images, 3);
}
