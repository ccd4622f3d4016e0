// rumo-batch --series NAME --plot FILE: one result over the frames of a run or of merged parts,
// drawn without a display.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "batch/tool_run.h"
#include "common/test_support.h"
#include "io/format_002.h"
#include "fit/porod.h"

namespace {

// Five frames whose exponent grows with their number, and a broken one among them.
void writeSeriesFolder(const std::string& folder)
{
    const porod model(64.0);
    for (int i = 0; i < 5; ++i) {
        detector_frame frame(64, 1.0);
        model.simulate({1e6, 3.0 + 0.2 * i, 1.0, 0.5, 1.4, 31.3, 32.6}, frame, 0.02, 40u + unsigned(i));
        write_frame(folder + "/f" + std::to_string(i) + ".002", frame);
    }
    writeText(folder + "/f2b.002", "DataSize=4096\n%Counts\n1 2 3\n");
}

struct picture_size {
    uint32_t width = 0, height = 0;
};

// From the PNG's header chunk.
picture_size pngSize(const std::string& bytes)
{
    picture_size size;
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return size;
    auto word = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
               uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
    };
    size.width = word(16);
    size.height = word(20);
    return size;
}

}  // namespace

TEST(SeriesPlot, ARunDrawnToPngAndSvgOfTheGivenSize)
{
    TempDir dir;
    const std::string folder = dir.file("frames");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    writeSeriesFolder(folder);

    const tool_run png = runTool({"--quiet", "--series", "p", "--plot", dir.file("p.png"), folder});
    ASSERT_EQ(png.status, 0) << png.err;
    // Standard output carries data only when asked for.
    EXPECT_EQ(png.out, "");
    const picture_size size = pngSize(readText(dir.file("p.png")));
    EXPECT_EQ(size.width, 800u);
    EXPECT_EQ(size.height, 500u);

    const tool_run svg =
        runTool({"--quiet", "--series", "centre", "--plot", dir.file("centre.SVG"), "--output", dir.file("t.txt"),
                 folder});
    ASSERT_EQ(svg.status, 0) << svg.err;
    const std::string text = readText(dir.file("centre.SVG"));
    EXPECT_NE(text.find("<svg"), std::string::npos);
    EXPECT_NE(text.find("viewBox=\"0 0 800 500\""), std::string::npos) << text.substr(0, 400);
    // The title names the series and the table it came from.
    EXPECT_NE(text.find("centre over the frames of " + dir.file("t.txt")), std::string::npos);
}

TEST(SeriesPlot, FromMergedPartsAndFromTheOrientationTable)
{
    TempDir dir;
    const std::string folder = dir.file("frames");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    writeSeriesFolder(folder);
    for (const char* shard : {"1/2", "2/2"}) {
        const std::string k(1, shard[0]);
        const tool_run part = runTool({"--quiet", "--shard", shard, "--output", dir.file("part" + k + ".txt"),
                                       "--orientation", dir.file("orient" + k + ".txt"), folder});
        ASSERT_EQ(part.status, 0) << part.err;
    }
    const tool_run merged = runTool({"--merge", "--output", dir.file("all.txt"), dir.file("part1.txt"),
                                     dir.file("part2.txt"), "--series", "theta", "--plot", dir.file("theta.png")});
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(pngSize(readText(dir.file("theta.png"))).width, 800u);

    // Hermans' parameter is in the orientation tables; merged, they are drawn like any other.
    const tool_run hermans =
        runTool({"--merge", "--output", dir.file("orient.txt"), dir.file("orient1.txt"), dir.file("orient2.txt"),
                 "--series", "hermans", "--plot", dir.file("hermans.svg")});
    ASSERT_EQ(hermans.status, 0) << hermans.err;
    EXPECT_NE(readText(dir.file("hermans.svg")).find("<svg"), std::string::npos);

    // In a run, from the orientation table it writes.
    const tool_run run = runTool({"--quiet", "--orientation", dir.file("o.txt"), "--output", dir.file("r.txt"),
                                  "--series", "hermans", "--plot", dir.file("h.png"), folder});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(pngSize(readText(dir.file("h.png"))).height, 500u);
}

// What cannot be drawn is said in one line: a usage error before the run (2), a series the
// table lacks after it (3, the table itself written).
TEST(SeriesPlot, WhatCannotBeDrawnIsSaid)
{
    TempDir dir;
    const std::string folder = dir.file("frames");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    writeSeriesFolder(folder);
    struct bad_case {
        std::vector<std::string> arguments;
        int status;
        const char* says;
    };
    const std::vector<bad_case> cases = {
        {{"--series", "p", folder}, 2, "go together"},
        {{"--plot", dir.file("a.png"), folder}, 2, "go together"},
        {{"--series", "p", "--plot", dir.file("a.jpg"), folder}, 2, ".png or .svg"},
        {{"--series", "p", "--plot", dir.file("png"), folder}, 2, ".png or .svg"},
        {{"--quiet", "--series", "nosuch", "--plot", dir.file("n.png"), folder}, 3, "no nosuch in the table"},
        {{"--quiet", "--series", "hermans", "--plot", dir.file("h.png"), folder}, 3, "--orientation FILE"},
        {{"--quiet", "--series", "p", "--plot", dir.file("missing/p.png"), folder}, 3, "cannot write"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.arguments[1] + " " + c.arguments[2]);
        const tool_run run = runTool(c.arguments);
        EXPECT_EQ(run.status, c.status);
        // After a run, the broken frame's reason comes first.
        const std::vector<std::string> lines = linesOf(run.err);
        ASSERT_FALSE(lines.empty());
        if (c.status == 2)
            EXPECT_EQ(lines.size(), 1u) << run.err;
        EXPECT_EQ(lines.back().rfind("rumo-batch: ", 0), 0u) << run.err;
        EXPECT_NE(lines.back().find(c.says), std::string::npos) << run.err;
        // The orientation table is suggested only for the names it holds.
        if (c.arguments[2] == "nosuch")
            EXPECT_EQ(lines.back().find("--orientation"), std::string::npos) << run.err;
        if (c.status == 3)
            EXPECT_NE(readText(folder + "/results.txt"), "");
    }
    EXPECT_NE(::access(dir.file("n.png").c_str(), F_OK), 0);
}
