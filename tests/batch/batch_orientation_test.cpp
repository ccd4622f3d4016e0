// The batch tool's orientation outputs: the "orientation" object of every JSON line, the
// orientation table of --orientation, and the band from the config file and the option.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "batch/json_value.h"
#include "batch/tool_run.h"
#include "common/test_support.h"
#include "io/format_002.h"
#include "fit/porod.h"
#include "fit/frame_processing.h"

namespace {

// Two anisotropic frames, an isotropic one, and one that does not load, in file-name order.
void writeFrames(const TempDir& dir)
{
    const porod model(64.0);
    const std::vector<std::vector<double>> truths = {{2e6, 3.4, 2.0, 0.7, 1.6, 31.2, 33.4},
                                                     {8e5, 3.0, 30.0, 2.2, 1.3, 33.1, 30.6},
                                                     {1e6, 3.0, 1.0, 0.0, 1.0, 32.0, 32.0}};
    for (size_t i = 0; i < truths.size(); ++i) {
        detector_frame frame(64, 1.0);
        model.simulate(truths[i], frame, 0.03, 21 + static_cast<unsigned>(i));
        write_frame(dir.file("f" + std::to_string(i) + ".002"), frame);
    }
    writeText(dir.file("f3.002"), "not a frame\n");
}

// A table value against the JSON number: the same to the table's ten digits, nan for null.
void expectSameNumber(const std::string& word, const json_value& number)
{
    if (number.kind == json_value::null) {
        EXPECT_EQ(word, "nan");
        return;
    }
    ASSERT_EQ(number.kind, json_value::number);
    EXPECT_NEAR(std::strtod(word.c_str(), nullptr), number.value, 1e-9 * std::fabs(number.value) + 1e-300) << word;
}

}  // namespace

// Every JSON line carries the profile and the numbers; the orientation table holds the same
// numbers, a named header and one line per frame in the results table's order.
TEST(BatchOrientation, JsonObjectAndTableAgree)
{
    TempDir dir;
    writeFrames(dir);
    const tool_run run = runTool({"--quiet", "--jobs", "2", "--json", dir.file("lines.jsonl"), "--orientation",
                                  dir.file("orientation.txt"), dir.path()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<json_value> lines = parseJsonLines(readText(dir.file("lines.jsonl")));
    const std::vector<std::string> table = linesOf(readText(dir.file("orientation.txt")));
    const std::vector<std::string> results = linesOf(readText(dir.file("results.txt")));
    ASSERT_EQ(lines.size(), 4u);
    ASSERT_EQ(table.size(), 5u);
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(table[0], "#samplename filename rmin rmax axisDeg(val) axisDeg(err) hermans2d(val) hermans2d(err) "
                        "hermans3d(val) hermans3d(err) fwhmDeg(val) fwhmDeg(err)");

    const char* numbers[] = {"axisDeg", "hermans2d", "hermans3d", "fwhmDeg"};
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(results[i + 1]);
        const std::vector<std::string> row = wordsOf(table[i + 1]);
        const std::vector<std::string> result = wordsOf(results[i + 1]);
        ASSERT_EQ(row.size(), 12u);
        EXPECT_EQ(row[0], result[0]);
        EXPECT_EQ(row[1], result[1]);

        const json_value* o = lines[i].find("orientation");
        ASSERT_NE(o, nullptr);
        std::vector<std::string> keys = {"band", "profile"};
        for (const char* name : numbers) {
            keys.push_back(name);
            keys.push_back(std::string(name) + "Error");
        }
        EXPECT_EQ(o->keys(), keys);
        const bool fitted = lines[i].find("status")->text == "ok";
        if (!fitted) {
            // The frame that does not load: no band, no profile, no numbers.
            EXPECT_EQ(o->find("band")->kind, json_value::null);
            EXPECT_TRUE(o->find("profile")->items.empty());
            for (size_t w = 2; w < row.size(); ++w)
                EXPECT_EQ(row[w], "nan");
            continue;
        }
        const json_value& band = *o->find("band");
        ASSERT_EQ(band.items.size(), 2u);
        EXPECT_EQ(band.items[0].value, 5.0);   // the fit window
        EXPECT_EQ(band.items[1].value, 25.0);
        EXPECT_EQ(row[2], "5");
        EXPECT_EQ(row[3], "25");
        const json_value& profile = *o->find("profile");
        ASSERT_EQ(profile.items.size(), 72u);
        for (size_t k = 0; k < 72; ++k) {
            const json_value& bin = profile.items[k];
            ASSERT_EQ(bin.items.size(), 4u);
            EXPECT_EQ(bin.items[0].value, 2.5 + 5.0 * k);
            EXPECT_GT(bin.items[3].value, 0);
        }
        for (size_t n = 0; n < 4; ++n) {
            SCOPED_TRACE(numbers[n]);
            expectSameNumber(row[4 + 2 * n], *o->find(numbers[n]));
            expectSameNumber(row[5 + 2 * n], *o->find(std::string(numbers[n]) + "Error"));
        }
        // The axis is the fitted angle, read in (-90, 90].
        const double theta = lines[i].find("fit")->items[3].value * 180.0 / M_PI;
        const double axis = o->find("axisDeg")->value;
        if (i < 2) {
            const double gap = std::fmod(std::fabs(axis - theta), 180.0);
            EXPECT_LT(std::min(gap, 180.0 - gap), 1.0);
            EXPECT_GT(o->find("hermans2d")->value, 0.05);
        } else {
            EXPECT_LT(std::fabs(o->find("hermans2d")->value), 0.01);
        }
    }
}

// The band comes from the config file's keys, the option wins over them, and the table can
// go to standard output alone.
TEST(BatchOrientation, BandFromConfigOrOptionAndTableOnStandardOutput)
{
    TempDir dir;
    writeFrames(dir);
    TempDir outputs;
    writeText(outputs.file("rumogui.conf"), "minRadius_azimuthal=8\nmaxRadius_azimuthal=18\n");
    struct band_case {
        std::vector<std::string> arguments;
        const char *rmin, *rmax;
    };
    const band_case cases[] = {
        {{"--config", outputs.file("rumogui.conf")}, "8", "18"},
        {{"--config", outputs.file("rumogui.conf"), "--azimuthal-band", "6.5:20"}, "6.5", "20"},
        {{"--azimuthal-band", "6.5:20", "--config", outputs.file("rumogui.conf")}, "6.5", "20"},
        {{"--fit-window", "7:22"}, "7", "22"},
    };
    for (const band_case& c : cases) {
        std::vector<std::string> arguments = {"--quiet", "--output", outputs.file("results.txt"), "--orientation", "-"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        arguments.push_back(dir.path());
        SCOPED_TRACE(arguments[5]);
        const tool_run run = runTool(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> table = linesOf(run.out);
        ASSERT_EQ(table.size(), 5u) << run.out;
        EXPECT_EQ(table[0].rfind("#samplename filename rmin rmax ", 0), 0u);
        for (size_t i = 1; i < 4; ++i) {
            const std::vector<std::string> row = wordsOf(table[i]);
            ASSERT_GE(row.size(), 4u);
            EXPECT_EQ(row[2], c.rmin);
            EXPECT_EQ(row[3], c.rmax);
        }
    }
    // Standard output carries one of them only.
    const tool_run both = runTool({"--quiet", "--json", "-", "--orientation", "-", dir.path()});
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("--orientation must name a file of its own"), std::string::npos) << both.err;
}
