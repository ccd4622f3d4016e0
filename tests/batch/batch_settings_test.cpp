// The batch tool's fit and regression windows, from the command line and from a
// rumogui.conf file: the numbers are those processFrame gives with the same settings, and
// a bad value stops the tool before it writes anything.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "batch/json_value.h"
#include "batch/tool_run.h"
#include "common/test_support.h"
#include "io/format_002.h"
#include "fit/porod.h"
#include "fit/frame_processing.h"

namespace {

// The path comes from __FILE__, cut at the last "/batch/":
// "/src/tests/batch/batch_settings_test.cpp" gives "/src/tests". The compiler must therefore be
// given a path with a slash before "batch"; without one, rfind finds nothing and the whole file
// path comes back.
std::string testsDir()
{
    const std::string file = __FILE__;
    return file.substr(0, file.rfind("/batch/"));
}

// The order matters: index i picks the parameters in writeFrames, the table row i + 1 and the JSON
// line i. The names are in alphabetical order, matching the order in which the tests expect the
// tool to list the folder.
const std::vector<std::string> frameNames = {"a_tilted.002", "b_background.002"};

void writeFrames(const TempDir& dir)
{
    const porod model(64.0);
    // One row of parameters per entry of frameNames. A new name needs a new row here, since the
    // loop below indexes both with the same i.
    const std::vector<std::vector<double>> truths = {{2e6, 3.4, 2.0, 0.7, 1.6, 31.2, 33.4},
                                                     {8e5, 3.0, 30.0, 2.2, 1.3, 33.1, 30.6}};
    for (size_t i = 0; i < frameNames.size(); ++i) {
        detector_frame frame(64, 1.0);
        // The last argument differs per frame, 11 for the first and 12 for the second, and is
        // fixed from run to run.
        model.simulate(truths[i], frame, 0.03, 11 + static_cast<unsigned>(i));
        write_frame(dir.file(frameNames[i]), frame);
    }
}

// The regression defaults of 10 and 20 must stay equal to the tool's own, because the cases that
// set only a fit window expect the tool to go on using its default regression window.
processing_settings windows(double fitMin, double fitMax, double regressionMin = 10, double regressionMax = 20)
{
    processing_settings s;
    s.fitMinRadius = fitMin;
    s.fitMaxRadius = fitMax;
    s.regressionMinRadius = regressionMin;
    s.regressionMaxRadius = regressionMax;
    return s;
}

// Works out the reference result by reading the frame back from the file the tool reads, not from
// the simulated frame in memory, so that both sides start from the same stored counts.
processing_result expectedFor(const std::string& path, const processing_settings& settings)
{
    detector_frame frame(0, 1.0);
    processing_result result;
    // The captured text is dropped; the capture only keeps what is printed on the way out of the
    // test's output. The result leaves the lambda by reference.
    capturedStdout([&] {
        EXPECT_TRUE(read_frame(path, frame)) << path;
        result = processFrame(porod(64.0), frame, settings);
    });
    return result;
}

// Takes a pointer so that a missing key is reported as a failure under its name. A failed ASSERT
// leaves only this function, so the caller still compares the remaining arrays.
void expectNumbers(const json_value* array, const std::vector<double>& expected, const char* key)
{
    SCOPED_TRACE(key);
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(array->kind, json_value::array);
    // Has to come before the loop, which indexes the JSON items by the expected length. Two empty
    // arrays pass.
    ASSERT_EQ(array->items.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // JSON has no notation for NaN or infinity, so a value that is not finite is expected as
        // null in its place, and the array keeps its length.
        if (std::isfinite(expected[i])) {
            ASSERT_EQ(array->items[i].kind, json_value::number) << i;
            EXPECT_DOUBLE_EQ(array->items[i].value, expected[i]) << i;
        } else {
            EXPECT_EQ(array->items[i].kind, json_value::null) << i;
        }
    }
}

// Every number the JSON line carries about the fit, against processFrame's own.
void expectSameNumbers(const json_value& line, const processing_result& r)
{
    EXPECT_EQ(line.find("status")->text, r.status);
    EXPECT_EQ(line.find("resultLine")->text, r.resultText);
    expectNumbers(line.find("regression"), r.regression, "regression");
    expectNumbers(line.find("start"), r.start, "start");
    expectNumbers(line.find("fit"), r.fit, "fit");
    expectNumbers(line.find("fitErrors"), r.fitErrors, "fitErrors");
    expectNumbers(line.find("fitCovariance"), r.fitCovariance, "fitCovariance");
    expectNumbers(line.find("fitStdErrors"), r.fitStdErrors, "fitStdErrors");
    EXPECT_DOUBLE_EQ(line.find("chi2Fit")->value, r.chi2Fit);
    EXPECT_EQ(line.find("evaluations")->value, r.evaluations);
    EXPECT_EQ(line.find("nloptResult")->text, r.nloptResult);
    // The names are gathered in the order of the line, and the vector comparison below makes that
    // order count as well as the names.
    std::vector<std::string> atBounds;
    for (const json_value& name : line.find("atBounds")->items)
        atBounds.push_back(name.text);
    EXPECT_EQ(atBounds, r.atBounds);
}

// One run of the tool: the options added to the common ones, and the settings that must give the
// same numbers when passed to processFrame directly.
struct window_case {
    const char* title;
    std::vector<std::string> arguments;   // CONFIG stands for the config file's path
    processing_settings settings;
};

}  // namespace

TEST(BatchSettings, WindowsGiveTheNumbersOfProcessFrameWithThem)
{
    TempDir dir;
    writeFrames(dir);
    // The config, table and JSON file live apart from the frames, so the folder handed to the tool
    // holds just the two frames throughout.
    TempDir outputs;
    const std::string config = outputs.file("rumogui.conf");
    // As the window writes it; only the fit radii matter to the batch tool.
    writeText(config, "minRadius_screen=3\nmaxRadius_screen=40\nminRadius_chi2=6\nmaxRadius_chi2=20\n"
                      "workingFolder='/nowhere'\nworkingFile='/nowhere/x.002'\n");

    // The case without arguments must stay first, as the later ones are compared with the fit it
    // stores. The expected 5 and 25 in the regression case are the default fit window, and the
    // screen radii 3 and 40 in the config differ from its fit radii so that mixing them up would
    // show.
    const window_case cases[] = {
        {"defaults", {}, processing_settings()},
        {"fit window", {"--fit-window", "6:20"}, windows(6, 20)},
        {"regression window", {"--regression-window", "8:16"}, windows(5, 25, 8, 16)},
        {"both windows", {"--fit-window", "6:20", "--regression-window", "8:16"}, windows(6, 20, 8, 16)},
        {"config", {"--config", "CONFIG"}, windows(6, 20)},
        {"config and regression window", {"--regression-window", "8:16", "--config", "CONFIG"},
         windows(6, 20, 8, 16)},
        {"config, then the fit window wins", {"--config", "CONFIG", "--fit-window", "7.5:22"}, windows(7.5, 22)},
        {"fit window, then config: the fit window still wins", {"--fit-window", "7.5:22", "--config", "CONFIG"},
         windows(7.5, 22)},
    };

    std::vector<double> defaultFit;
    for (const window_case& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<std::string> arguments = {"--quiet", "--jobs", "1", "--output", outputs.file("table.txt"),
                                              "--json", outputs.file("lines.jsonl")};
        for (const std::string& a : c.arguments)
            arguments.push_back(a == "CONFIG" ? config : a);
        arguments.push_back(dir.path());
        const tool_run run = runTool(arguments);
        ASSERT_EQ(run.status, 0) << run.err;

        const std::vector<std::string> table = linesOf(readText(outputs.file("table.txt")));
        const std::vector<json_value> json = parseJsonLines(readText(outputs.file("lines.jsonl")));
        // The table opens with a header line and the JSON Lines file has none: two frames give
        // three table lines and two JSON lines.
        ASSERT_EQ(table.size(), frameNames.size() + 1);
        ASSERT_EQ(json.size(), frameNames.size());
        for (size_t i = 0; i < frameNames.size(); ++i) {
            SCOPED_TRACE(frameNames[i]);
            const processing_result expected = expectedFor(dir.file(frameNames[i]), c.settings);
            // Two failed fits could agree without saying anything about the windows, so a frame
            // that does not fit ends the test here.
            ASSERT_EQ(expected.status, statusOk) << "the frames are meant to fit";
            EXPECT_EQ(table[i + 1], resultsLine("UnnamedSample", "/" + frameNames[i], expected.resultText));
            expectSameNumbers(json[i], expected);
            if (i == 0 && c.arguments.empty())
                defaultFit = expected.fit;
            // Guards the case itself: if its windows gave the default fit, a tool that ignored the
            // option would pass too. One differing parameter is enough, and only the first frame
            // is checked.
            if (i == 0 && !c.arguments.empty())
                EXPECT_NE(expected.fit, defaultFit) << "the case does not tell the windows from the defaults";
        }
    }
}

TEST(BatchSettings, BadValuesStopTheToolWithOneLineAndNothingWritten)
{
    TempDir dir;
    writeFrames(dir);
    TempDir configs;
    writeText(configs.file("reversed.conf"), "minRadius_chi2=20\nmaxRadius_chi2=6\n");
    // Only the minimum is set, so the maximum keeps its default, which is why the message expected
    // below names 25.
    writeText(configs.file("negative.conf"), "minRadius_chi2=-1\n");
    // Half a band is refused too: the maximum that was not given appears as -1 in the expected
    // message.
    writeText(configs.file("half_band.conf"), "minRadius_azimuthal=10\n");
    ::mkdir(configs.file("folder.conf").c_str(), 0755);
    const std::string oddNumbers = testsDir() + "/corpus/config/odd_numbers.conf";   // minRadius_chi2=1e999

    struct bad_case {
        std::vector<std::string> arguments;
        const char* message;   // part of the one line on standard error
    };
    // Two kinds of refusal are told apart. Text that is not two finite numbers around one colon
    // gets the "takes RMIN:RMAX" message; a well-formed pair that is negative, reversed or empty,
    // such as 6:6, has its value quoted back. 1e999 falls in the first kind on the command line,
    // but from a config it is read as inf and refused as a window.
    const bad_case cases[] = {
        {{"--fit-window", "6"}, "--fit-window takes RMIN:RMAX"},
        {{"--fit-window", "6-20"}, "--fit-window takes RMIN:RMAX"},
        {{"--fit-window", "6:"}, "--fit-window takes RMIN:RMAX"},
        {{"--fit-window", ":20"}, "--fit-window takes RMIN:RMAX"},
        {{"--fit-window", "6:20px"}, "--fit-window takes RMIN:RMAX"},
        {{"--fit-window", "6:20:30"}, "--fit-window takes RMIN:RMAX"},
        {{"--fit-window", " 6:20"}, "--fit-window takes RMIN:RMAX"},
        {{"--fit-window", "nan:20"}, "--fit-window takes RMIN:RMAX"},
        {{"--fit-window", "6:inf"}, "--fit-window takes RMIN:RMAX"},
        {{"--fit-window", "6:1e999"}, "--fit-window takes RMIN:RMAX"},
        {{"--fit-window", "-1:20"}, "--fit-window -1:20: fit window"},
        {{"--fit-window", "20:6"}, "--fit-window 20:6: fit window"},
        {{"--fit-window", "6:6"}, "--fit-window 6:6: fit window"},
        {{"--regression-window", "8,16"}, "--regression-window takes RMIN:RMAX"},
        {{"--regression-window", "16:8"}, "--regression-window 16:8: regression window"},
        {{"--regression-window", "-0.5:8"}, "--regression-window -0.5:8: regression window"},
        {{"--regression-window"}, "--regression-window needs a value"},
        {{"--config", "/nonexistent/rumo/rumogui.conf"}, "cannot read config /nonexistent/rumo/rumogui.conf"},
        {{"--config", configs.file("folder.conf")}, "cannot read config"},
        {{"--config", configs.file("reversed.conf")}, "reversed.conf (minRadius_chi2 20, maxRadius_chi2 6): fit window"},
        {{"--config", configs.file("negative.conf")}, "negative.conf (minRadius_chi2 -1, maxRadius_chi2 25): fit window"},
        {{"--config", oddNumbers}, "odd_numbers.conf (minRadius_chi2 inf, maxRadius_chi2 16): fit window"},
        {{"--azimuthal-band", "5"}, "--azimuthal-band takes RMIN:RMAX"},
        {{"--azimuthal-band", "12:3"}, "--azimuthal-band 12:3: azimuthal band"},
        {{"--azimuthal-band", "-1:5"}, "--azimuthal-band -1:5: azimuthal band"},
        {{"--config", configs.file("half_band.conf")},
         "half_band.conf (minRadius_azimuthal 10, maxRadius_azimuthal -1): azimuthal band"},
        {{"--orientation", dir.file("lines.jsonl")}, "--orientation must name a file of its own"},
    };
    for (const bad_case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        std::string title;
        // The quotes make stray spaces visible in a failure, as in the case ' 6:20'.
        for (const std::string& a : arguments)
            title += "'" + a + "' ";
        SCOPED_TRACE(title);
        // After the folder, so that an option left without its value comes last.
        arguments.insert(arguments.begin(), {"--quiet", "--json", dir.file("lines.jsonl"), dir.path()});
        const tool_run run = runTool(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // the prefix.
        EXPECT_EQ(run.err.rfind("rumo-batch: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        // No case passes --output, so the table is looked for under results.txt in the frame
        // folder. The folder is shared by all cases: a file written by one would make the later
        // ones fail as well.
        EXPECT_NE(::access(dir.file("results.txt").c_str(), F_OK), 0) << "a results file was written";
        EXPECT_NE(::access(dir.file("lines.jsonl").c_str(), F_OK), 0) << "a JSON file was written";
    }
}

// The statistic from the command line and from the config file, the option winning; a
// ".002" frame takes the chi-square unless told, and one with negative counts is no Poisson
// data (its status says why, the table reads "No correct data").
TEST(BatchSettings, StatisticFromOptionAndConfig)
{
    TempDir dir;
    writeFrames(dir);
    detector_frame negative(64, 1.0);
    porod(64.0).simulate({2e6, 3.4, 2.0, 0.7, 1.6, 31.2, 33.4}, negative, 0.03, 5);
    // A single negative count is enough to rule out the Poisson statistic, while the chi-square
    // cases below still expect this frame to fit.
    negative.counts[3] = -4.0;
    // The name sorts after the two other frames, which puts this one at index 2 of the JSON lines.
    write_frame(dir.file("c_negative.002"), negative);
    writeText(dir.file("poisson.conf"), "statistic='poisson'\n");
    writeText(dir.file("bad.conf"), "statistic='likelihood'\n");
    // The expected statistic is that of the two ordinary frames. The fourth case sets config and
    // option against each other, and "auto" must end in the same choice as giving no option.
    const struct {
        std::vector<std::string> options;
        std::string statistic;
    } cases[] = {
        {{}, "chi2"},
        {{"--statistic", "poisson"}, "poisson"},
        {{"--config", dir.file("poisson.conf")}, "poisson"},
        {{"--config", dir.file("poisson.conf"), "--statistic", "chi2"}, "chi2"},
        {{"--statistic", "auto"}, "chi2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statistic);
        std::vector<std::string> arguments = {"--quiet", "--output", dir.file("t.txt"), "--json", dir.file("l.jsonl")};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(dir.path());
        const tool_run run = runTool(arguments);
        // Holds in the Poisson cases too: a frame that cannot be fitted is reported in its own
        // line and does not make the run fail.
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<json_value> lines = parseJsonLines(readText(dir.file("l.jsonl")));
        // Three lines for three frames, although the config files and the outputs lie in the same
        // folder: they must not be taken for frames.
        ASSERT_EQ(lines.size(), 3u);
        for (size_t i = 0; i < 2; ++i)
            EXPECT_EQ(lines[i].find("statistic")->text, c.statistic);
        const json_value& last = lines[2];
        if (c.statistic == "poisson") {
            EXPECT_EQ(last.find("status")->text, "not Poisson: negative counts");
            // The refused frame was fitted with no statistic, so the key is present but null.
            EXPECT_EQ(last.find("statistic")->kind, json_value::null);
            EXPECT_NE(readText(dir.file("t.txt")).find("c_negative.002 No correct data"), std::string::npos);
        } else {
            EXPECT_EQ(last.find("status")->text, "ok");
        }
    }
    // An unknown name in a config stops the whole run with status 2, unlike the unsuitable frame
    // above, and the message must give the config's path, the key and the accepted values.
    const tool_run bad = runTool({"--quiet", "--config", dir.file("bad.conf"), dir.path()});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("rumo-batch: config " + dir.file("bad.conf") + ": statistic: 'likelihood' is not one of chi2, poisson, auto"), std::string::npos)
        << bad.err;
}
