#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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

// Each frame's lines are handed over as the frame is done; a stop is seen before the next
// frame, and the stopped file says how far it got.
TEST(Workers, AStackHandsEachFrameAndStopsBetweenFrames)
{
    const std::string folder = std::string(RUMO_SOURCE_DIR) + "/tests/corpus/edf";
    const porod model(64.0);
    const run_work work = workOn(folder, model, stdout);
    for (const size_t stopAfter : {size_t(1), size_t(2), size_t(99)}) {
        SCOPED_TRACE(stopAfter);
        std::atomic<int> stop{0};
        std::vector<std::string> handed;
        file_outcome outcome;
        capturedStdout([&] {
            outcome = handLinesOfFile(
                work, folder + "/stack_of_three_int32.edf",
                [&](file_lines lines) {
                    ASSERT_EQ(lines.text.size(), 2u);
                    EXPECT_EQ(lines.text[0].find('\n'), std::string::npos) << lines.text[0];
                    handed.push_back(lines.text[0]);
                    if (handed.size() == stopAfter)
                        stop = 2;
                },
                &stop);
        });
        const size_t frames = std::min<size_t>(stopAfter, 3);
        ASSERT_EQ(handed.size(), frames);
        for (size_t k = 0; k < frames; ++k)
            EXPECT_EQ(handed[k].rfind("/stack_of_three_int32.edf#" + std::to_string(k) + " ", 0), 0u) << handed[k];
        EXPECT_EQ(outcome.frames, frames);
        EXPECT_EQ(outcome.stopped, stopAfter < 3);
    }
}

// Frames without an ellipse say so naming the frame, once per file and reason: later frames
// of a stack with the same reason are counted into one line at the file's end.
TEST(Workers, AReasonIsSaidOncePerFileWithTheCountOfItsRepeats)
{
    const std::string folder = std::string(RUMO_SOURCE_DIR) + "/tests/corpus/edf";
    const porod model(64.0);
    const run_work work = workOn(folder, model, stdout);
    bool loaded = false;
    size_t frames = 0;
    const std::string path = folder + "/dim3_stack_in_one_block.edf";
    const std::string out = capturedStdout([&] { linesOfFile(work, path, loaded, frames); });
    EXPECT_EQ(frames, 3u);
    const std::string reason = "the pixels above the level 0 (outliers left out) lie on one line";
    EXPECT_EQ(out, "No ellipse : " + reason + " in " + path + "#0\nNo ellipse : " + reason + " in 2 more frames of " +
                       path + "\n");

    // Different reasons each have their line; one repeat is one frame.
    processing_result flat, line;
    flat.reason = "flat";
    line.reason = "line";
    const std::string said = capturedStdout([&] {
        unfitted_lines lines("s.h5");
        lines.add(flat, 0, 4);
        lines.add(line, 1, 4);
        lines.add(processing_result(), 2, 4);
        lines.add(flat, 3, 4);
    });
    EXPECT_EQ(said, "No ellipse : flat in s.h5#0\nNo ellipse : line in s.h5#1\nNo ellipse : flat in 1 more frame of s.h5\n");

    // A frame fitted with another centre than the one given, or not fitted for its settings,
    // is counted the same way: a stack of a million such frames gives two lines.
    processing_result moved;
    moved.status = statusOk;
    moved.beamCentreProblem = "the centre given (500, 500) lies outside the frame (0..63 x 0..63)";
    moved.beamCentreSource = "middle";
    processing_result noScale;
    noScale.status = statusNoScale;
    const std::string noted = capturedStdout([&] {
        unfitted_lines lines("s.h5");
        for (int32_t k = 0; k < 1000; ++k)
            lines.add(k % 2 ? noScale : moved, k, 1000);
    });
    EXPECT_EQ(linesOf(noted), (std::vector<std::string>{
                                  "Beam centre not used : " + moved.beamCentreProblem + ", the middle centre used in s.h5#0",
                                  processingNote(noScale) + " in s.h5#1",
                                  "Beam centre not used : " + moved.beamCentreProblem +
                                      ", the middle centre used in 499 more frames of s.h5",
                                  processingNote(noScale) + " in 499 more frames of s.h5"}));
}

}  // namespace
