// Real frames written again by independent writers (fabio for EDF, TIFF and CBF, h5py for
// NeXus) with integer counts, and as the ".002" twin the one mapping must give: every
// format must process to the very same numbers as its twin.
#include <cstdlib>
#include <string>
#include <vector>

#include "batch/json_value.h"
#include "batch/tool_run.h"
#include "common/child_run.h"
#include "common/test_support.h"
#include "io/format_002.h"
#include "io/file_frames.h"

namespace {

const char* const python = "/usr/bin/python3";

// The table's text after the sample and file names.
std::string resultOf(const std::string& line)
{
    const size_t first = line.find(' ');
    const size_t second = line.find(' ', first + 1);
    return second == std::string::npos ? std::string() : line.substr(second + 1);
}

}  // namespace

TEST(RealTwins, EveryFormatProcessesLikeItsTwin)
{
    if (!realDataAvailable())
        GTEST_SKIP() << "no real frames at " << RUMO_REAL_DATA_DIR;
    TempDir dir;
    // Raw counts, one isotropic with a beam stop, one anisotropic with a dead row.
    for (const char* stem : {"SILIC010_64", "Dec07031_64"}) {
        const std::string command = std::string(python) + " " + RUMO_SOURCE_DIR + "/tests/batch/write_real_twins.py " +
                                    RUMO_REAL_DATA_DIR + "/" + stem + ".002 " + dir.path() + " " + stem;
        ASSERT_EQ(runShell(command).status, 0) << command << " (python3-fabio and python3-h5py are needed)";
    }
    // Images without a centre of their own have theirs found in the pattern; so do the
    // twins here, so that one rule holds for all. Images of whole counts are fitted by the
    // Poisson deviance unless told: here every format by the chi-square of its errors.
    auto run = [&](const std::string& format) {
        const tool_run r = runTool({"--quiet", "--beam-centre", "auto", "--statistic", "chi2", "--output",
                                    dir.file(format + ".txt"), "--json", dir.file(format + ".jsonl"), dir.file(format)});
        EXPECT_EQ(r.status, 0) << format << ": " << r.err;
        return std::make_pair(linesOf(readText(dir.file(format + ".txt"))),
                              parseJsonLines(readText(dir.file(format + ".jsonl"))));
    };
    const auto twin = run("002");
    ASSERT_EQ(twin.first.size(), 3u);
    for (const std::string& format : {"edf", "tif", "cbf", "h5"}) {
        SCOPED_TRACE(format);
        const auto other = run(format);
        ASSERT_EQ(other.first.size(), 3u);
        ASSERT_EQ(other.second.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(resultOf(other.first[i + 1]), resultOf(twin.first[i + 1]));
            for (const char* key : {"fit", "fitStdErrors", "start", "ellipse"}) {
                const json_value* mine = other.second[i].find(key);
                const json_value* theirs = twin.second[i].find(key);
                ASSERT_TRUE(mine && theirs) << key;
                ASSERT_EQ(mine->items.size(), theirs->items.size()) << key;
                for (size_t k = 0; k < mine->items.size(); ++k)
                    EXPECT_EQ(mine->items[k].text, theirs->items[k].text) << key << " " << k;
            }
        }
    }
    // Frame by frame: every format maps to the twin's very counts, uncertainties and mask.
    for (const char* stem : {"SILIC010_64", "Dec07031_64"}) {
        detector_frame twinFrame(0, 1.0);
        capturedStdout([&] { read_frame(dir.file(std::string("002/") + stem + ".002"), twinFrame); });
        ASSERT_TRUE(twinFrame.loaded) << stem;
        for (const std::string& format : {"edf", "tif", "cbf", "h5"}) {
            SCOPED_TRACE(format + " " + stem);
            std::string problem;
            const std::string path = dir.file(format + "/" + stem + "." + format);
            detector_frame f;
            capturedStdout([&] { f = file_frames(path, frame_load_options()).frame(0, problem); });
            ASSERT_TRUE(f.loaded) << problem;
            EXPECT_EQ(f.size, twinFrame.size);
            EXPECT_EQ(f.counts, twinFrame.counts);
            EXPECT_EQ(f.errors, twinFrame.errors);
        }
    }

    // The sample names: from the metadata where the format has them, the stem otherwise.
    const auto edf = run("edf");
    EXPECT_EQ(edf.first[1].rfind("Lamellar65pct_28deg /Dec07031_64.edf ", 0), 0u) << edf.first[1];
    const auto tif = run("tif");
    EXPECT_EQ(tif.first[1].rfind("Dec07031_64 /Dec07031_64.tif ", 0), 0u) << tif.first[1];
    const auto h5 = run("h5");
    EXPECT_EQ(h5.first[1].rfind("Lamellar65pct_28deg /Dec07031_64.h5 ", 0), 0u) << h5.first[1];
}
