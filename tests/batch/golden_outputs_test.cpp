// Every output of rumo-batch held byte for byte: the table, the JSON Lines, the orientation
// table and the messages for the example frames, the corpus of broken and odd frames, the
// image formats and the real frames. A change to any of them shows as a diff of
// tests/golden in review; RUMO_UPDATE_GOLDEN=1 writes them anew (scripts/update-golden.sh).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "batch/tool_run.h"
#include "common/test_support.h"

namespace {

struct golden_set {
    const char* name;     // the folder under tests/golden
    std::string folder;   // the frames
    std::vector<std::string> options;
};

const std::string source = RUMO_SOURCE_DIR;

std::vector<golden_set> goldenSets()
{
    return {
        {"examples", source + "/examples", {}},
        {"examples_bin2", source + "/examples", {"--bin", "2"}},
        {"corpus_frames", source + "/tests/corpus/frames", {}},
        {"corpus_edf", source + "/tests/corpus/edf", {}},
        {"corpus_tiff", source + "/tests/corpus/tiff", {}},
        {"corpus_cbf", source + "/tests/corpus/cbf", {}},
        {"corpus_hdf5", source + "/tests/corpus/hdf5", {}},
        {"real", RUMO_REAL_DATA_DIR, {}},
    };
}

// The folder's path, which differs from machine to machine, as "<folder>".
std::string withoutFolder(std::string text, const std::string& folder)
{
    for (size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at))
        text.replace(at, folder.size(), "<folder>");
    return text;
}

bool updating()
{
    const char* flag = std::getenv("RUMO_UPDATE_GOLDEN");
    return flag != nullptr && std::string(flag) == "1";
}

class GoldenOutputs : public ::testing::TestWithParam<golden_set> {};

}  // namespace

TEST_P(GoldenOutputs, AreByteForByteWhatTheyWere)
{
    const golden_set& set = GetParam();
    struct stat info {};
    if (::stat(set.folder.c_str(), &info) != 0)
        GTEST_SKIP() << "no frames at " << set.folder;
    TempDir dir;
    // One job, so that the messages come in the files' order.
    std::vector<std::string> arguments = {"--quiet",         "--jobs",          "1", "--output", dir.file("results.txt"),
                                          "--json",          dir.file("lines.jsonl"), "--orientation",
                                          dir.file("orientation.txt")};
    arguments.insert(arguments.end(), set.options.begin(), set.options.end());
    arguments.push_back(set.folder);
    const tool_run run = runTool(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");

    const std::string golden = source + "/tests/golden/" + set.name;
    const std::vector<std::pair<std::string, std::string>> outputs = {
        {"results.txt", readText(dir.file("results.txt"))},
        {"lines.jsonl", readText(dir.file("lines.jsonl"))},
        {"orientation.txt", readText(dir.file("orientation.txt"))},
        {"stderr.txt", run.err},
    };
    if (updating()) {
        ::mkdir((source + "/tests/golden").c_str(), 0755);
        ::mkdir(golden.c_str(), 0755);
        for (const auto& [name, text] : outputs)
            writeText(golden + "/" + name, withoutFolder(text, set.folder));
        GTEST_SKIP() << "written to " << golden;
    }
    for (const auto& [name, text] : outputs) {
        SCOPED_TRACE(name);
        const std::string expected = readText(golden + "/" + name);
        ASSERT_FALSE(expected.empty() && !text.empty()) << "no " << golden << "/" << name
                                                        << " (RUMO_UPDATE_GOLDEN=1 writes it)";
        const std::string actual = withoutFolder(text, set.folder);
        if (actual == expected)
            continue;
        // The first line that differs, not megabytes of JSON.
        const std::vector<std::string> want = linesOf(expected), got = linesOf(actual);
        size_t i = 0;
        while (i < want.size() && i < got.size() && want[i] == got[i])
            ++i;
        ADD_FAILURE() << name << " differs from line " << i + 1 << ":\n  golden: "
                      << (i < want.size() ? want[i].substr(0, 400) : "(end)") << "\n  now:    "
                      << (i < got.size() ? got[i].substr(0, 400) : "(end)");
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, GoldenOutputs, ::testing::ValuesIn(goldenSets()),
                         [](const ::testing::TestParamInfo<golden_set>& info) { return std::string(info.param.name); });
