// rumo-batch on folders of detector images: binning, masks, and files it cannot read.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "batch/json_value.h"
#include "batch/tool_run.h"
#include "common/child_run.h"
#include "common/test_support.h"
#include "io/format_002.h"
#include "io/file_frames.h"
#include "frame/image_to_frame.h"
#include "fit/porod.h"
#include "fit/frame_processing.h"

namespace {

const std::vector<double> truth = {2e6, 3.2, 2.0, 0.5, 1.4, 31.3, 32.6};

detector_frame simulatedFrame()
{
    const porod model(64.0);
    detector_frame frame(64, 1.0);
    capturedStdout([&] { model.simulate(truth, frame, 0.02, 21); });
    frame.loaded = true;
    return frame;
}

// What the table says for the frame after the names, as the processing computes it here.
std::string expectedResult(const detector_frame& frame)
{
    processing_result r;
    capturedStdout([&] { r = processFrame(porod(64.0), frame); });
    return r.resultText;
}

std::vector<std::string> tableOf(const TempDir& dir) { return linesOf(readText(dir.file("results.txt"))); }

}  // namespace

// Binned: 2 x 2 blocks summed, uncertainties in quadrature, and the centre in binned
// pixels: block c covers pixels 2c and 2c + 1, so x0 becomes (x0 - 0.5) / 2.
TEST(BatchImages, BinningSumsBlocksAndGivesCentresInBinnedPixels)
{
    TempDir dir;
    const detector_frame frame = simulatedFrame();
    capturedStdout([&] { write_frame(dir.file("a.002"), frame); });
    const tool_run run = runTool({"--quiet", "--bin", "2", "--json", "-", dir.path()});
    ASSERT_EQ(run.status, 0) << run.err;

    detector_frame read(0, 1.0);
    capturedStdout([&] { read_frame(dir.file("a.002"), read); });
    detector_frame binned;
    ASSERT_EQ(frameFromImage(imageFromFrame(read), nullptr, 2, "UnnamedSample", binned), "");
    ASSERT_EQ(binned.size, 32);
    // The header's comment says which pixels the centres are in.
    const std::vector<std::string> table = tableOf(dir);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[1], "# binned 2 x 2: x0 and y0 are in binned pixels; in the detector's pixels x = 2 * x0 + 0.5 "
                        "(the same for y)");
    EXPECT_EQ(table[2], "UnnamedSample /a.002 " + expectedResult(binned));

    const std::vector<json_value> json = parseJsonLines(run.out);
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0].find("binning")->value, 2);
    const json_value* fit = json[0].find("fit");
    ASSERT_TRUE(fit && fit->items.size() == 7);
    EXPECT_NEAR(fit->items[5].value, (truth[5] - 0.5) / 2, 0.1);
    EXPECT_NEAR(fit->items[6].value, (truth[6] - 0.5) / 2, 0.1);
    // JSON gives the centre in the detector's pixels too, its uncertainty scaled alike.
    const json_value* centre = json[0].find("detectorCentre");
    const json_value* errors = json[0].find("detectorCentreErrors");
    const json_value* fitErrors = json[0].find("fitErrors");
    ASSERT_TRUE(centre && centre->items.size() == 2 && errors && errors->items.size() == 2 && fitErrors);
    EXPECT_DOUBLE_EQ(centre->items[0].value, 2 * fit->items[5].value + 0.5);
    EXPECT_DOUBLE_EQ(centre->items[1].value, 2 * fit->items[6].value + 0.5);
    EXPECT_NEAR(centre->items[0].value, truth[5], 0.2);
    EXPECT_DOUBLE_EQ(errors->items[1].value, 2 * fitErrors->items[6].value);

    // Binned shards merge with their comment, once.
    capturedStdout([&] {
        write_frame(dir.file("b1.002"), frame);
        write_frame(dir.file("b2.002"), frame);
    });
    for (const char* shard : {"1/2", "2/2"}) {
        const tool_run part = runTool({"--quiet", "--bin", "2", "--shard", shard, "--output",
                                       dir.file(std::string("part") + shard[0] + ".txt"), dir.path()});
        ASSERT_EQ(part.status, 0) << part.err;
    }
    const tool_run merged =
        runTool({"--merge", "--output", dir.file("merged.txt"), dir.file("part1.txt"), dir.file("part2.txt")});
    ASSERT_EQ(merged.status, 0) << merged.err;
    const std::vector<std::string> lines = linesOf(readText(dir.file("merged.txt")));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], table[1]);
    EXPECT_EQ(lines[2].rfind("UnnamedSample /a.002 ", 0), 0u);
}

// A mask masks its non-zero pixels; one of another size is refused for that file, and one
// that cannot be read stops the run before anything is written.
TEST(BatchImages, MasksTheirNonZeroPixelsAndOnlyOfTheirSize)
{
    TempDir dir, masks;
    const detector_frame frame = simulatedFrame();
    capturedStdout([&] { write_frame(dir.file("a.002"), frame); });
    detector_frame mask(64, 1.0);
    mask.errors.assign(mask.errors.size(), 1.0);
    for (int k = 0; k < 64 * 64; ++k)
        mask.counts[k] = (k % 64 > 40) ? 1.0 : 0.0;  // the columns right of 40
    mask.loaded = true;
    capturedStdout([&] { write_frame(masks.file("mask.002"), mask); });

    tool_run run = runTool({"--quiet", "--mask", masks.file("mask.002"), dir.path()});
    ASSERT_EQ(run.status, 0) << run.err;
    detector_frame read(0, 1.0);
    capturedStdout([&] { read_frame(dir.file("a.002"), read); });
    detector_frame masked = read;
    for (int k = 0; k < 64 * 64; ++k) {
        if (k % 64 > 40) {
            masked.counts[k] = 0.0;
            masked.errors[k] = 1e10;
        }
    }
    detector_frame expected;
    const detector_image maskImage = [&] {
        detector_image m;
        std::string problem;
        readMask(masks.file("mask.002"), image_read_options(), m, problem);
        return m;
    }();
    ASSERT_EQ(frameFromImage(imageFromFrame(read), &maskImage, 1, "UnnamedSample", expected), "");
    EXPECT_EQ(expected.errors, masked.errors);
    EXPECT_EQ(expected.counts, masked.counts);
    std::vector<std::string> table = tableOf(dir);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[1], "UnnamedSample /a.002 " + expectedResult(expected));
    EXPECT_NE(table[1], "UnnamedSample /a.002 " + expectedResult(frame));

    // A 32-pixel mask does not fit a 64-pixel frame: that frame is not processed.
    detector_frame small(32, 1.0);
    small.errors.assign(small.errors.size(), 1.0);
    small.loaded = true;
    capturedStdout([&] { write_frame(masks.file("small.002"), small); });
    run = runTool({"--quiet", "--mask", masks.file("small.002"), dir.path()});
    ASSERT_EQ(run.status, 0) << run.err;
    table = tableOf(dir);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[1], "UnnamedSample /a.002 No correct data");
    EXPECT_NE(run.err.find("Frame not loaded : mask is 32 x 32, image is 64 x 64 in " + dir.file("a.002")),
              std::string::npos);

    // A mask that cannot be read: exit 2, one line, nothing written.
    std::remove(dir.file("results.txt").c_str());
    run = runTool({"--quiet", "--mask", masks.file("missing.edf"), dir.path()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find("mask"), std::string::npos);
    EXPECT_NE(::access(dir.file("results.txt").c_str(), F_OK), 0);
}

// Every supported extension is listed, in one file-name order; a file that is not what its
// extension says gives the line of a frame that could not be read.
TEST(BatchImages, ListsEveryFormatAndReportsFilesItCannotRead)
{
    TempDir dir;
    const detector_frame frame = simulatedFrame();
    capturedStdout([&] { write_frame(dir.file("b.002"), frame); });
    for (const char* name : {"a.edf", "c.TIF", "d.cbf", "e.h5", "f.nxs", "g.txt", "h.002.bak"})
        writeText(dir.file(name), "not an image at all\n");
    const tool_run run = runTool({"--quiet", dir.path()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> table = tableOf(dir);
    ASSERT_EQ(table.size(), 7u);
    EXPECT_EQ(table[1], "UnnamedSample /a.edf No correct data");
    EXPECT_EQ(table[2].rfind("UnnamedSample /b.002 Porod ", 0), 0u);
    EXPECT_EQ(table[3], "UnnamedSample /c.TIF No correct data");
    EXPECT_EQ(table[4], "UnnamedSample /d.cbf No correct data");
    EXPECT_EQ(table[5], "UnnamedSample /e.h5 No correct data");
    EXPECT_EQ(table[6], "UnnamedSample /f.nxs No correct data");
    EXPECT_NE(run.err.find("Frame not loaded : "), std::string::npos);
}

// A stack of three simulated frames in one EDF file (written by fabio): three lines, each
// named <file>#<index>, each the numbers of its frame alone as a .002 file.
TEST(BatchImages, EveryFrameOfAStackGetsItsOwnLine)
{
    TempDir dir, single;
    const porod model(64.0);
    std::string frames;
    for (int i = 0; i < 3; ++i) {
        detector_frame frame(64, 1.0);
        std::vector<double> t = truth;
        t[1] = 3.0 + 0.3 * i;
        capturedStdout([&] { model.simulate(t, frame, 0.0, 0); });
        // Whole counts, so that the .002 twin holds exactly what the EDF file holds.
        for (double& c : frame.counts)
            c = std::round(c);
        for (size_t k = 0; k < frame.counts.size(); ++k)
            frame.errors[k] = std::sqrt(std::max(frame.counts[k], 1.0));
        frame.loaded = true;
        const std::string name = single.file("f" + std::to_string(i) + ".002");
        capturedStdout([&] { write_frame(name, frame); });
        frames += (i ? "," : "") + name;
    }
    const std::string script =
        "import sys, numpy as np, fabio.edfimage\n"
        "def read(p):\n"
        "    v = [float(x) for line in open(p) if line[0] not in 'D%' for x in line.split()]\n"
        "    return np.array(v[:4096]).reshape(64, 64).astype(np.int32)\n"
        "a = [read(p) for p in sys.argv[2].split(',')]\n"
        "img = fabio.edfimage.EdfImage(data=a[0], header={'Title': 'stacked'})\n"
        "for x in a[1:]: img.append_frame(data=x)\n"
        "img.write(sys.argv[1])\n";
    writeText(dir.file("write_stack.py"), script);
    const std::string command =
        "/usr/bin/python3 " + dir.file("write_stack.py") + " " + dir.file("stack.edf") + " " + frames;
    ASSERT_EQ(runShell(command).status, 0) << "python3-fabio is needed";
    std::remove(dir.file("write_stack.py").c_str());

    // Either statistic, as long as both runs take the same one.
    tool_run run = runTool({"--quiet", "--statistic", "poisson", "--json", "-", dir.path()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> table = tableOf(dir);
    ASSERT_EQ(table.size(), 4u);
    run = runTool({"--quiet", "--statistic", "poisson", single.path()});
    const std::vector<std::string> singles = tableOf(single);
    ASSERT_EQ(singles.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        const std::string name = "/f" + std::to_string(i) + ".002 ";
        const std::string result = singles[i + 1].substr(singles[i + 1].find(name) + name.size());
        EXPECT_EQ(table[i + 1], "stacked /stack.edf#" + std::to_string(i) + " " + result);
    }
}

TEST(BatchImages, BadBinningIsAUsageError)
{
    TempDir dir;
    for (const char* bad : {"0", "-2", "1.5", "x", "2000"}) {
        const tool_run run = runTool({"--quiet", "--bin", bad, dir.path()});
        EXPECT_EQ(run.status, 2) << bad;
        EXPECT_EQ(linesOf(run.err).size(), 1u) << bad;
    }
}
