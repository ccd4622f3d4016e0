#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "fit/porod.h"
#include "pipeline/workers.h"

namespace {

run_work workOn(const std::string& folder, const porod& model, std::FILE* stream)
{
    run_work work;
    work.folder = folder;
    work.model = &model;
    work.settings.profilePoints = false;
    // Each sink tells what it was handed; the second is not asked for.
    work.sinks = {
        {stream, [](const frame_record& r) {
             return r.frame.fileName + " " + r.frame.sampleName + " " + std::to_string(r.index) + "/" +
                    std::to_string(r.count) + (r.problem.empty() ? "" : " (" + r.problem + ")");
         }},
        {nullptr, [](const frame_record&) { return std::string("never"); }},
    };
    return work;
}

// A stack gives one line per frame, joined in frame order, named as the table names them.
TEST(Workers, AStackGivesALinePerFrameInOrder)
{
    const std::string folder = std::string(RUMO_SOURCE_DIR) + "/tests/corpus/edf";
    const porod model(64.0);
    const run_work work = workOn(folder, model, stdout);
    bool loaded = false;
    size_t frames = 0;
    file_lines lines;
    capturedStdout([&] { lines = linesOfFile(work, folder + "/stack_of_three_int32.edf", loaded, frames); });
    ASSERT_EQ(lines.text.size(), 2u);
    EXPECT_EQ(lines.text[1], "");
    const std::vector<std::string> each = linesOf(lines.text[0] + "\n");
    ASSERT_EQ(each.size(), 3u);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(each[k].rfind("/stack_of_three_int32.edf#" + std::to_string(k) + " ", 0), 0u) << each[k];
    EXPECT_TRUE(loaded);
    EXPECT_EQ(frames, 3u);
}

// A file that cannot be read still gives its one line, with the reason, and counts one frame.
TEST(Workers, AnUnreadableFileGivesOneLineWithItsReason)
{
    TempDir dir;
    writeText(dir.file("broken.002"), "not a frame\n");
    const porod model(64.0);
    const run_work work = workOn(dir.path(), model, stdout);
    bool loaded = true;
    size_t frames = 0;
    file_lines lines;
    capturedStdout([&] { lines = linesOfFile(work, dir.file("broken.002"), loaded, frames); });
    EXPECT_FALSE(loaded);
    EXPECT_EQ(frames, 1u);
    ASSERT_EQ(lines.text.size(), 2u);
    EXPECT_EQ(lines.text[0].rfind("/broken.002 UnnamedSample 0/1 (", 0), 0u) << lines.text[0];
}

}  // namespace
