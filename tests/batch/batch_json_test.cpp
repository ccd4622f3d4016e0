// The batch tool's JSON Lines: how the fit ended and how sure it is, on every line; failed
// fits; and standard output that carries nothing but the lines with --json -.
#include <gtest/gtest.h>

#include <algorithm>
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

std::string testsDir()
{
    const std::string file = __FILE__;
    return file.substr(0, file.rfind("/batch/"));
}

const std::string corpusDir = testsDir() + "/corpus/frames";
const std::string examplesDir = testsDir() + "/../examples";

void copyInto(const std::string& files, const TempDir& dir)
{
    ASSERT_EQ(std::system(("cp " + files + " '" + dir.path() + "'").c_str()), 0) << files;
}

// A Porod frame with 2 % noise; the centre near the right edge keeps x0 on its bound.
void writeFrame(const std::string& path, double x0)
{
    const porod model(64.0);
    detector_frame frame(64, 1.0);
    model.simulate({1e6, 3.0, 0.0, 0.4, 1.5, x0, 20.0}, frame, 0.02, 5);
    write_frame(path, frame);
}

bool processedStatus(const std::string& status)
{
    return status == "ok" || status == "fit stopped: evaluation limit" || status.rfind("fit failed: ", 0) == 0;
}

const json_value& member(const json_value& object, const std::string& path)
{
    return memberAt(object, path);
}

}  // namespace

TEST(BatchJson, EveryLineTellsHowTheFitEndedAndHowSureItIs)
{
    TempDir dir;
    copyInto("'" + corpusDir + "'/*.002", dir);
    copyInto("'" + examplesDir + "'/*.002", dir);
    writeFrame(dir.file("sim_edge.002"), 63.5);
    const tool_run run = runTool({"--quiet", "--jobs", "2", "--json", dir.file("lines.jsonl"), dir.path()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<json_value> lines = parseJsonLines(readText(dir.file("lines.jsonl")));
    ASSERT_EQ(lines.size(), linesOf(readText(dir.file("results.txt"))).size() - 1);

    const std::vector<std::string> keys = {
        "file",         "sampleName", "fileName", "status",      "verdict",      "verdictReasons",
        "model",        "parameterNames",
        "parameterUnits", "fixed",    "models",   "ellipse",     "ellipseErrors",
        "sigmaMin",     "sigmaMax",   "regression", "start",     "startErrors",  "fit",
        "fitErrors",    "chi2Start",  "chi2Fit",  "statistic", "goodness", "chi2PerDof",
        "resultLine",  "evaluations",  "nloptResult",
        "atBounds",     "fitCovariance", "fitStdErrors", "binning", "orientation", "reason",
        "warnings",     "detectorCentre", "detectorCentreErrors", "geometry"};
    const std::vector<std::string> names = porod(64.0).parameterNames;
    const size_t n = names.size();
    int seen[3] = {0, 0, 0};   // not loaded, processed, with a parameter on a bound
    for (const json_value& line : lines) {
        SCOPED_TRACE(member(line, "file").text);
        EXPECT_EQ(line.keys(), keys);
        const std::string status = member(line, "status").text;
        const bool processed = processedStatus(status);
        // A verdict on every fit, with its reasons; none where nothing was fitted.
        const json_value& verdict = member(line, "verdict");
        const json_value& reasons = member(line, "verdictReasons");
        ASSERT_EQ(reasons.kind, json_value::array);
        if (processed) {
            ASSERT_EQ(verdict.kind, json_value::string);
            const std::vector<std::string> words = {"good", "misfit", "limit", "degenerate", "failed"};
            EXPECT_NE(std::find(words.begin(), words.end(), verdict.text), words.end()) << verdict.text;
            EXPECT_EQ(verdict.text == "good", reasons.items.empty());
            if (status != "ok")
                EXPECT_EQ(verdict.text, "failed");
        } else {
            EXPECT_EQ(verdict.kind, json_value::null);
            EXPECT_TRUE(reasons.items.empty());
        }
        // A frame with nothing to fit (its chi-square is not a number) never starts the optimiser.
        const bool fitRan = processed && status != "fit failed: chi-square is not a finite number";

        const json_value& evaluations = member(line, "evaluations");
        ASSERT_EQ(evaluations.kind, json_value::number);
        EXPECT_EQ(evaluations.text.find_first_of(".eE"), std::string::npos) << "not an integer: " << evaluations.text;
        if (fitRan)
            EXPECT_GE(evaluations.value, 1);
        else
            EXPECT_EQ(evaluations.value, 0);

        // ".002" frames are fitted by the chi-square, whose goodness is its own per degree
        // of freedom.
        const json_value& statistic = member(line, "statistic");
        if (processed) {
            EXPECT_EQ(statistic.text, "chi2");
            if (fitRan && status.rfind("fit failed", 0) != 0)
                EXPECT_EQ(member(line, "goodness").value, member(line, "chi2PerDof").value);
        } else {
            EXPECT_EQ(statistic.kind, json_value::null);
        }

        const json_value& result = member(line, "nloptResult");
        EXPECT_EQ(result.kind, fitRan ? json_value::string : json_value::null);
        if (fitRan)
            EXPECT_FALSE(result.text.empty());

        const json_value& atBounds = member(line, "atBounds");
        ASSERT_EQ(atBounds.kind, json_value::array);
        for (const json_value& name : atBounds.items) {
            ASSERT_EQ(name.kind, json_value::string);
            EXPECT_NE(std::find(names.begin(), names.end(), name.text), names.end()) << name.text;
        }
        if (!processed)
            EXPECT_TRUE(atBounds.items.empty());
        // A parameter held on a bound has no uncertainty of its own: null, never a number.
        const json_value& fitErrors = member(line, "fitErrors");
        for (const json_value& name : atBounds.items) {
            const size_t i = size_t(std::find(names.begin(), names.end(), name.text) - names.begin());
            ASSERT_LT(i, fitErrors.items.size());
            EXPECT_EQ(fitErrors.items[i].kind, json_value::null) << name.text;
        }

        const json_value& covariance = member(line, "fitCovariance");
        const json_value& stdErrors = member(line, "fitStdErrors");
        ASSERT_EQ(covariance.kind, json_value::array);
        ASSERT_EQ(stdErrors.kind, json_value::array);
        ASSERT_EQ(covariance.items.size(), processed ? n * n : 0);
        ASSERT_EQ(stdErrors.items.size(), processed ? n : 0);
        for (const json_value& c : covariance.items)
            EXPECT_TRUE(c.kind == json_value::number || c.kind == json_value::null);
        for (size_t i = 0; i < stdErrors.items.size(); ++i) {
            const json_value& diagonal = covariance.items[i * (n + 1)];
            if (diagonal.kind == json_value::number && diagonal.value >= 0) {
                ASSERT_EQ(stdErrors.items[i].kind, json_value::number) << i;
                EXPECT_DOUBLE_EQ(stdErrors.items[i].value, std::sqrt(diagonal.value)) << i;
            } else {
                EXPECT_EQ(stdErrors.items[i].kind, json_value::null) << i;
            }
        }
        // Unbinned, the detector's centre is the fitted one; none without a fit.
        const json_value& centre = member(line, "detectorCentre");
        if (processed) {
            ASSERT_EQ(centre.items.size(), 2u);
            const json_value& fit = member(line, "fit");
            EXPECT_EQ(centre.items[0].value, fit.items[n - 2].value);
            EXPECT_EQ(centre.items[1].value, fit.items[n - 1].value);
        } else {
            EXPECT_EQ(centre.kind, json_value::null);
        }
        seen[0] += status == "not loaded";
        seen[1] += status == "ok";
        seen[2] += !atBounds.items.empty();
    }
    // The folder must show each kind of line, or the checks above prove little.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0) << "no fit ended on a bound";
}

TEST(BatchJson, FailedFitsReadFitFailedAndKeepTheirStartValues)
{
    TempDir dir;
    const std::vector<std::string> failing = {"all_pixels_masked.002", "errors_all_zero.002", "values_nan_inf.002"};
    for (const std::string& name : failing)
        copyInto("'" + corpusDir + "/" + name + "'", dir);
    const tool_run run = runTool({"--quiet", "--json", dir.file("lines.jsonl"), dir.path()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> table = linesOf(readText(dir.file("results.txt")));
    const std::vector<json_value> lines = parseJsonLines(readText(dir.file("lines.jsonl")));
    ASSERT_EQ(table.size(), failing.size() + 1);
    ASSERT_EQ(lines.size(), failing.size());
    for (size_t i = 0; i < failing.size(); ++i) {
        SCOPED_TRACE(failing[i]);
        detector_frame frame(0, 1.0);
        processing_result expected;
        capturedStdout([&] {
            ASSERT_TRUE(read_frame(dir.file(failing[i]), frame));
            expected = processFrame(porod(64.0), frame);
        });
        ASSERT_TRUE(expected.fitFailed()) << "the corpus frame is meant to fail its fit: " << expected.status;
        EXPECT_EQ(table[i + 1], frame.sampleName + " /" + failing[i] + " Fit failed");

        const json_value& line = lines[i];
        EXPECT_EQ(member(line, "status").text, expected.status);
        EXPECT_EQ(member(line, "resultLine").text, "Fit failed");
        const json_value& start = member(line, "start");
        ASSERT_EQ(start.items.size(), 7u);
        for (size_t k = 0; k < 7; ++k) {
            if (std::isfinite(expected.start[k]))
                EXPECT_DOUBLE_EQ(start.items[k].value, expected.start[k]) << k;
            else
                EXPECT_EQ(start.items[k].kind, json_value::null) << k;
        }
    }
}

// Standard output carries data only when asked for: the messages go to standard error,
// the model's warning lines (one per pixel and evaluation) only with --verbose, and JSON
// says how many there were and why a frame was not loaded.
TEST(BatchJson, MessagesGoToStandardErrorAndWarningsAreCounted)
{
    TempDir dir;
    copyInto("'" + examplesDir + "'/*.002", dir);
    // Its fit prints interval warnings by the hundred.
    copyInto("'" + corpusDir + "/start_outside_the_bounds.002'", dir);
    copyInto("'" + corpusDir + "/all_pixels_masked.002'", dir);
    const size_t frames = 10;   // eight examples, one of them not loaded, and two corpus frames
    const tool_run run = runTool({"--quiet", "--jobs", "2", "--json", "-", dir.path()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> out = linesOf(run.out);
    const std::vector<std::string> table = linesOf(readText(dir.file("results.txt")));
    ASSERT_EQ(table.size(), frames + 1);
    ASSERT_EQ(out.size(), frames) << run.out;
    EXPECT_EQ(run.out.back(), '\n');
    long long warnings = 0;
    int reasons = 0;
    for (size_t i = 0; i < frames; ++i) {
        json_value line;
        ASSERT_TRUE(parseJsonObject(out[i], line)) << out[i];
        EXPECT_EQ(table[i + 1], member(line, "sampleName").text + " " + member(line, "fileName").text + " " +
                                    member(line, "resultLine").text);
        warnings += std::stoll(member(line, "warnings").text);
        const bool loaded = member(line, "status").text != "not loaded";
        EXPECT_EQ(member(line, "reason").kind == json_value::null, loaded) << out[i];
        if (!loaded) {
            ++reasons;
            EXPECT_NE(run.err.find("Frame not loaded : " + member(line, "reason").text), std::string::npos);
        }
    }
    EXPECT_EQ(reasons, 1);
    EXPECT_GT(warnings, 100);
    EXPECT_EQ(run.err.find("Parameters outside recommanded interval : "), std::string::npos);

    // To a file: standard output stays empty, the messages on standard error.
    const tool_run toFile = runTool({"--quiet", "--json", dir.file("lines.jsonl"), dir.path()});
    EXPECT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_EQ(toFile.out, "");
    EXPECT_NE(toFile.err.find("Frame not loaded : "), std::string::npos);
    EXPECT_EQ(toFile.err.find("Parameters outside recommanded interval : "), std::string::npos);
    // What the reader found in each file is no news without --verbose.
    EXPECT_EQ(toFile.err.find("Matrix size : "), std::string::npos);

    // --verbose: every warning line as well, as many as JSON counts.
    const tool_run verbose = runTool({"--quiet", "--verbose", "--json", dir.file("lines.jsonl"), dir.path()});
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_EQ(verbose.out, "");
    long long printed = 0;
    for (const std::string& line : linesOf(verbose.err))
        printed += line.rfind("Parameters outside recommanded interval : ", 0) == 0;
    EXPECT_EQ(printed, warnings);
    EXPECT_NE(verbose.err.find("Matrix size : "), std::string::npos);
}
