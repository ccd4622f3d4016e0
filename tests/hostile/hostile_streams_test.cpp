// Stacks read and written frame by frame: an HDF5 of a few KB that declares a million frames
// of fill values is processed with bounded memory, a Ctrl-C inside it stops the run at once
// with every finished line written whole and in order, and its frames without an ellipse are
// said in one line naming the file and frame, and one counting the rest.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "batch/json_value.h"
#include "hostile/hostile_case.h"

namespace {

const std::string flatReason = "the mean counts on the rings at 15 and 30 pixels around (32, 32) are equal (5)";

// A stack of frames of side 64 whose every count is 5 (no ellipse), stored as one written
// chunk and the fill value.
void writeFillStack(const std::string& path, long frames)
{
    const child_run run = runChild({"/usr/bin/python3", std::string(RUMO_SOURCE_DIR) + "/tests/hostile/write_fill_stack.py",
                                    path, std::to_string(frames), "64", "5"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
}

size_t lineCount(const std::string& path)
{
    size_t lines = 0;
    for (char c : readText(path))
        lines += c == '\n';
    return lines;
}

// Standard output (the JSON Lines) holds at least this many whole lines.
std::function<bool(const std::string&, const std::string&)> afterLines(size_t lines)
{
    return [lines](const std::string&, const std::string& outPath) { return lineCount(outPath) >= lines; };
}

// Every line written is whole: the JSON Lines end with a line end and each is an object; the
// frames are the first frames of each stack, in file order, each stack's in frame order; the
// table, where there is one, holds the same frames under its header; and each stack's
// frames without an ellipse are said once for its first frame, once for the rest with their
// number. Returns the frames written.
size_t expectWholeLinesInOrder(const std::string& dir, const child_run& run, const std::vector<std::string>& stacks)
{
    EXPECT_TRUE(run.out.empty() || run.out.back() == '\n') << "the JSON Lines end inside a line";
    const std::vector<json_value> lines = parseJsonLines(run.out);
    std::map<std::string, size_t> written;
    size_t stack = 0;
    std::vector<std::string> names;
    for (const json_value& line : lines) {
        const std::string file = stringMember(line, "file");
        const size_t hash = file.rfind('#');
        EXPECT_NE(hash, std::string::npos) << file;
        if (hash == std::string::npos)
            break;
        const std::string path = file.substr(0, hash);
        while (stack < stacks.size() && path != dir + "/" + stacks[stack])
            ++stack;
        EXPECT_LT(stack, stacks.size()) << "out of order: " << file;
        if (stack == stacks.size())
            break;
        EXPECT_EQ(file.substr(hash + 1), std::to_string(written[path])) << file;
        // The table's line: the file's stem as the sample, its name after the folder.
        const std::string& name = stacks[stack];
        names.push_back(name.substr(0, name.rfind('.')) + " /" + name + "#" + std::to_string(written[path]));
        ++written[path];
    }
    const file_bytes table = bytesOf(dir + "/results.txt");
    if (table.exists) {
        const std::vector<std::string> rows = linesOf(table.bytes);
        EXPECT_EQ(table.bytes.back(), '\n') << "the table ends inside a line";
        EXPECT_EQ(rows.size(), names.size() + 1);
        for (size_t i = 0; i + 1 < rows.size() && i < names.size(); ++i)
            EXPECT_EQ(rows[i + 1], names[i] + " No correct data");
    }
    const std::vector<std::string> said = linesOf(run.err);
    size_t expected = 0;
    for (const std::string& name : stacks) {
        const std::string path = dir + "/" + name;
        const size_t frames = written[path];
        const auto says = [&](const std::string& line) {
            ++expected;
            EXPECT_NE(std::find(said.begin(), said.end(), line), said.end()) << line << "\nnot in:\n" << run.err;
        };
        if (frames >= 1)
            says("No ellipse : " + flatReason + " in " + path + "#0");
        if (frames >= 2)
            says("No ellipse : " + flatReason + " in " + std::to_string(frames - 1) + " more frames of " + path);
    }
    EXPECT_EQ(said.size(), expected) << run.err;
    return lines.size();
}

const long million = 1000000;

const std::vector<hostile_case> streamCases = {
    // A stack of 5000 flat frames runs to its end with every line, and two message lines:
    // the first frame's and the count of the others.
    {"stack_to_its_end", [](const std::string& dir) { writeFillStack(dir + "/stack.h5", 5000); }, RUMO_BATCH,
     {"--quiet", "--json", "-", "{dir}"}, 0, "", {"stack.h5"}, {},
     [](const std::string& dir, const child_run& run) {
         EXPECT_EQ(expectWholeLinesInOrder(dir, run, {"stack.h5"}), 5000u);
         EXPECT_EQ(lineCount(dir + "/results.txt"), 5001u);
     }},
    // Ctrl-C inside a stack of a million frames: it ends at once (the deadline is far below
    // the minute the whole stack takes), by the signal, with every finished line whole.
    {"ctrl_c_inside_a_million_frames", [](const std::string& dir) { writeFillStack(dir + "/stack.h5", million); },
     RUMO_BATCH, {"--quiet", "--json", "-", "{dir}"}, -1, "", {"stack.h5"}, {},
     [](const std::string& dir, const child_run& run) {
         const size_t frames = expectWholeLinesInOrder(dir, run, {"stack.h5"});
         EXPECT_GE(frames, 2000u);
         EXPECT_LT(frames, size_t(million));
         std::printf("rumo-batch, 1,000,000-frame stack: SIGINT to exit %.3f s, %zu frames written, peak %ld KB\n",
                     run.secondsAfterInterrupt, frames, run.maxResidentKb);
     },
     "/dev/null", 40, afterLines(2000), SIGINT},
    // Three such stacks on four jobs: the later ones run ahead of the first, holding a bounded
    // share of their lines; after Ctrl-C each stack's finished frames follow the one before.
    {"ctrl_c_with_stacks_on_four_jobs",
     [](const std::string& dir) {
         for (const char* name : {"a.h5", "b.h5", "c.h5"})
             writeFillStack(dir + "/" + name, million);
     },
     RUMO_BATCH, {"--quiet", "--jobs", "4", "--json", "-", "{dir}"}, -1, "", {"a.h5", "b.h5", "c.h5"}, {},
     [](const std::string& dir, const child_run& run) {
         const size_t frames = expectWholeLinesInOrder(dir, run, {"a.h5", "b.h5", "c.h5"});
         EXPECT_GE(frames, 2000u);
         std::printf("rumo-batch --jobs 4, three 1,000,000-frame stacks: SIGINT to exit %.3f s, %zu frames written, "
                     "peak %ld KB\n",
                     run.secondsAfterInterrupt, frames, run.maxResidentKb);
     },
     "/dev/null", 40, afterLines(2000), SIGINT},
};

class HostileStreams : public ::testing::TestWithParam<hostile_case> {};

TEST_P(HostileStreams, StopsAtOnceWithEveryLineWhole) { runHostile(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, HostileStreams, ::testing::ValuesIn(streamCases),
                         [](const ::testing::TestParamInfo<hostile_case>& info) { return caseName(info.param); });

}  // namespace
