// rumo-batch with the family of models: --model and --fix, a table header for each model in
// use (one before each change of model), the merge of such tables from shards, and the
// model's names, units and choice in JSON Lines.
#include <gtest/gtest.h>
#include <algorithm>

#include <sys/stat.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "batch/json_value.h"
#include "batch/tool_run.h"
#include "common/test_support.h"
#include "fit/frame_processing.h"
#include "fit/model_catalogue.h"
#include "geometry/q_scale.h"
#include "io/format_002.h"
#include "support/messages.h"

namespace {

const std::vector<double> peakTruth = {1e5, 4, 500, 0.25, 14, 2, 2, 0.6, 1.4, 31.3, 32.4};
const std::vector<double> porodTruth = {2e5, 3.2, 4, 0.6, 1.8, 31.3, 32.6};

void writeFrame(const std::string& path, const std::string& model, const std::vector<double>& truth, unsigned seed)
{
    detector_frame frame(64, 1.0);
    makeModel(model, 64.0)->simulate(truth, frame, 0.02, seed);
    write_frame(path, frame);
}

// Frames of a broad peak and of a Porod law in turn, in name order, with a broken file first
// (its line under the table's first header, Porod's) and one between them.
void writeFolder(const std::string& folder)
{
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    writeText(folder + "/a_broken.002", "DataSize=4096\n%Counts\n1 2 3\n");
    writeFrame(folder + "/b_peak.002", "broad-peak", peakTruth, 1);
    writeFrame(folder + "/c_peak.002", "broad-peak", peakTruth, 2);
    writeText(folder + "/d_broken.002", "DataSize=4096\n%Counts\n1 2\n");
    writeFrame(folder + "/e_porod.002", "porod", porodTruth, 3);
    writeFrame(folder + "/f_peak.002", "broad-peak", peakTruth, 4);
    writeFrame(folder + "/g_porod.002", "porod", porodTruth, 5);
}

std::string headerOf(const std::string& model) { return resultsHeader(*makeModel(model, 64.0)); }
// The header of a run's table of that model: for a run of auto, with the note saying so.
std::string runHeaderOf(const std::string& model, bool automatic) { return tableHeader(model, 1, automatic); }

const json_value& member(const json_value& object, const std::string& path)
{
    return memberAt(object, path);
}

std::vector<std::string> textsOf(const json_value& array)
{
    std::vector<std::string> texts;
    for (const json_value& item : array.items)
        texts.push_back(item.text);
    return texts;
}

// The table a run writes, from its JSON Lines: the first frame's model's header (the run's
// model's before a frame without one: Porod's with auto), and another before each line whose
// model is not the one of the header in force.
std::string tableOf(const std::vector<json_value>& lines, const std::string& runModel, bool automatic = false)
{
    std::string table, inForce;
    for (const json_value& line : lines) {
        const json_value& model = member(line, "model");
        const std::string header = runHeaderOf(model.kind == json_value::null ? runModel : model.text, automatic);
        if (inForce.empty() || (model.kind != json_value::null && header != inForce)) {
            table += header + "\n";
            inForce = header;
        }
        table += member(line, "sampleName").text + " " + member(line, "fileName").text + " " +
                 member(line, "resultLine").text + "\n";
    }
    return table;
}

}  // namespace

// One model for every frame: its header alone, and in JSON its key, its parameters' names
// and units, the parameters held and the q of its radii.
TEST(BatchModels, OneModelGivesItsHeaderNamesUnitsAndHeldParameters)
{
    TempDir dir;
    const std::string folder = dir.file("frames");
    writeFolder(folder);
    const tool_run run = runTool({"--quiet", "--model", "broad-peak", "--fix", "porod_exp=4", "--geometry", "1e-4:2:1.5",
                                  "--output", dir.file("t.txt"), "--json", dir.file("l.jsonl"), "--profile",
                                  dir.file("profiles"), folder});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::unique_ptr<model_template> model = makeModel("broad-peak", 64.0);
    const std::vector<json_value> lines = parseJsonLines(readText(dir.file("l.jsonl")));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(readText(dir.file("t.txt")), tableOf(lines, "broad-peak"));
    EXPECT_EQ(linesOf(readText(dir.file("t.txt")))[0], headerOf("broad-peak"));

    const size_t p = model->indexOf("porod_exp");
    int fitted = 0;
    for (const json_value& line : lines) {
        SCOPED_TRACE(member(line, "file").text);
        EXPECT_EQ(member(line, "models").kind, json_value::null);
        const json_value& radii = member(member(line, "geometry"), "radiiQ");
        if (member(line, "status").text == "not loaded") {
            EXPECT_EQ(member(line, "model").kind, json_value::null);
            EXPECT_TRUE(member(line, "parameterNames").items.empty());
            EXPECT_TRUE(member(line, "parameterUnits").items.empty());
            EXPECT_TRUE(member(line, "fixed").items.empty());
            EXPECT_EQ(radii.kind, json_value::null);
            continue;
        }
        ASSERT_EQ(member(line, "status").text, "ok");
        ++fitted;
        EXPECT_EQ(member(line, "model").text, "broad-peak");
        EXPECT_EQ(textsOf(member(line, "parameterNames")), model->parameterNames);
        // Fitted in q (the geometry given): the radii in 1/Å, the lengths in Å.
        std::vector<std::string> units = model->units;
        for (size_t i = 0; i + 2 < units.size(); ++i)
            if (units[i] == "pixels")
                units[i] = "1/\u00C5";
            else if (units[i] == "1/pixels")
                units[i] = "\u00C5";
        EXPECT_EQ(textsOf(member(line, "parameterUnits")), units);
        EXPECT_EQ(textsOf(member(line, "fixed")), std::vector<std::string>{"porod_exp"});
        const json_value& fit = member(line, "fit");
        ASSERT_EQ(fit.items.size(), model->nParameters);
        EXPECT_EQ(fit.items[p].value, 4.0);
        EXPECT_EQ(member(member(line, "geometry"), "I0q").kind, json_value::null);
        // The radii in pixels, not the centre nor a length: the peak's position.
        ASSERT_EQ(radii.keys(), (std::vector<std::string>{"peak_pos"}));
        detector_geometry scale;
        scale.pixelSize = 1e-4;
        scale.distance = 2;
        scale.wavelength = 1.5;
        // Fitted in q, the radii are the fit's own values: the peak at q(14 px) and its
        // length the reciprocal of the half width q(18 px) - q(14 px) of the frame's truth,
        // within the noise's few per cent.
        EXPECT_EQ(radii.find("peak_pos")->value, fit.items[model->indexOf("peak_pos")].value);
        if (member(line, "fileName").text.find("peak") != std::string::npos) {
            EXPECT_NEAR(fit.items[model->indexOf("peak_pos")].value, qOfRadius(scale, 14.0),
                        0.02 * qOfRadius(scale, 14.0));
            const double length = 1.0 / (qOfRadius(scale, 18.0) - qOfRadius(scale, 14.0));
            EXPECT_NEAR(fit.items[model->indexOf("lorentz_length")].value, length, 0.05 * length);
        }
        // The profile file tells the fitted ellipse and background by the model's own places.
        const std::string file = member(line, "fileName").text;
        const std::string profile = readText(dir.file("profiles") + file + ".dat");
        const auto value = [&](const char* name) {
            return formatNumber(fit.items[model->indexOf(name)].value, 10);
        };
        EXPECT_NE(profile.find(", isotropy " + value("isotropy") + ", centre " + value("x0") + " " + value("y0") +
                               " (pixels), background " + value("background") + "\n"),
                  std::string::npos)
            << profile;
    }
    EXPECT_EQ(fitted, 5);
}

// With auto: a header before each change of model in the table's order, JSON Lines with
// every model's fit and its verdict, the lowest criterion kept among the good and misfit fits
// where there are such, and a series of a column that only a
// later header has; shards of the run merge into its table byte for byte.
TEST(BatchModels, AutoWritesAHeaderBeforeEachChangeOfModelAndShardsMergeIntoIt)
{
    TempDir dir;
    const std::string folder = dir.file("frames");
    writeFolder(folder);
    const tool_run whole = runTool({"--quiet", "--jobs", "2", "--model", "auto", "--output", dir.file("whole.txt"),
                                    "--json", dir.file("whole.jsonl"), "--series", "peak_pos", "--plot",
                                    dir.file("peak_pos.svg"), folder});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.out, "");
    const std::vector<json_value> lines = parseJsonLines(readText(dir.file("whole.jsonl")));
    ASSERT_EQ(lines.size(), 7u);
    const std::string table = readText(dir.file("whole.txt"));
    EXPECT_EQ(table, tableOf(lines, "porod", true));
    // The fixture must change model, and more than once, or the checks prove little.
    size_t headers = 0;
    for (const std::string& line : linesOf(table))
        headers += line.rfind("#samplename ", 0) == 0;
    EXPECT_GE(headers, 4u) << table;
    EXPECT_EQ(member(lines[1], "model").text, "broad-peak");
    EXPECT_EQ(member(lines[4], "model").text, "porod");

    for (const json_value& line : lines) {
        SCOPED_TRACE(member(line, "file").text);
        const json_value& models = member(line, "models");
        ASSERT_EQ(models.items.size(), modelKeys().size());
        std::string lowest, lowestAcceptable;
        double criterion = INFINITY, acceptableCriterion = INFINITY;
        for (size_t k = 0; k < models.items.size(); ++k) {
            const json_value& choice = models.items[k];
            EXPECT_EQ(choice.keys(), (std::vector<std::string>{"model", "status", "chi2", "pixels", "parameters",
                                                                "freeParameters", "criterion", "verdict"}));
            EXPECT_EQ(member(choice, "model").text, modelKeys()[k]);
            const json_value& c = member(choice, "criterion");
            if (c.kind == json_value::number && c.value < criterion) {
                criterion = c.value;
                lowest = member(choice, "model").text;
            }
            const std::string verdict = member(choice, "verdict").text;
            if (c.kind == json_value::number && c.value < acceptableCriterion &&
                (verdict == "good" || verdict == "misfit")) {
                acceptableCriterion = c.value;
                lowestAcceptable = member(choice, "model").text;
            }
        }
        if (member(line, "status").text == "not loaded")
            EXPECT_EQ(member(line, "model").kind, json_value::null);
        else
            EXPECT_EQ(member(line, "model").text, lowestAcceptable.empty() ? lowest : lowestAcceptable);
    }
    struct stat plot {};
    EXPECT_EQ(::stat(dir.file("peak_pos.svg").c_str(), &plot), 0) << whole.err;

    // Shards whose first frames have other models than the whole run's first, and a part
    // that begins with a frame without a model.
    for (int n : {2, 3, 4}) {
        SCOPED_TRACE(n);
        std::vector<std::string> merge = {"--merge", "--output", dir.file("merged.txt")};
        for (int k = 1; k <= n; ++k) {
            const std::string part = dir.file("part" + std::to_string(k) + ".txt");
            const tool_run shard = runTool({"--quiet", "--model", "auto", "--shard",
                                            std::to_string(k) + "/" + std::to_string(n), "--output", part, folder});
            ASSERT_EQ(shard.status, 0) << shard.err;
            merge.push_back(part);
        }
        const tool_run merged = runTool(merge);
        ASSERT_EQ(merged.status, 0) << merged.err;
        EXPECT_EQ(readText(dir.file("merged.txt")), table);
    }
}

// The merge puts each header where one run writes it: at the top the first line's, and
// before a line with numbers whose header is not the one in force, inside a stack too; a
// line without numbers stands under any. Each header keeps the lines under it (a binned
// table's note). A part whose header is no model's is refused, wherever it stands, and so
// are parts of runs of two models: only a run of auto changes model in its table.
TEST(BatchModels, MergeWritesAHeaderWhereOneRunWouldAndRefusesAForeignOne)
{
    TempDir dir;
    const std::string note = binnedCentreNote(2) + "\n" + automaticModelNote() + "\n";
    const std::string porod = headerOf("porod") + "\n" + note, peak = headerOf("broad-peak") + "\n" + note;
    const std::string correlation = headerOf("correlation-length") + "\n" + note;
    writeText(dir.file("p1.txt"), porod + "s /a.002 No correct data\n" + peak + "s /c.h5#0 BroadPeak 1\n" +
                                      porod + "s /c.h5#1 Porod 2\n" + peak + "s /e.002 BroadPeak 3\n");
    writeText(dir.file("p2.txt"), peak + "s /b.002 BroadPeak 4\ns /d.002 No correct data\n" + correlation +
                                      "s /f.002 CorrelationLength 5\n");
    const tool_run run = runTool({"--merge", "--output", dir.file("m.txt"), dir.file("p1.txt"), dir.file("p2.txt")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readText(dir.file("m.txt")), porod + "s /a.002 No correct data\n" + peak + "s /b.002 BroadPeak 4\n" +
                                               "s /c.h5#0 BroadPeak 1\n" + porod + "s /c.h5#1 Porod 2\n" +
                                               "s /d.002 No correct data\n" + peak + "s /e.002 BroadPeak 3\n" +
                                               correlation + "s /f.002 CorrelationLength 5\n");

    // Parts without frames: the first one's header alone.
    writeText(dir.file("e1.txt"), peak);
    writeText(dir.file("e2.txt"), porod);
    ASSERT_EQ(runTool({"--merge", "--output", dir.file("e.txt"), dir.file("e1.txt"), dir.file("e2.txt")}).status, 0);
    EXPECT_EQ(readText(dir.file("e.txt")), peak);

    const std::string foreign = "#samplename filename model chi2 q(val) q(err) \n" + note;
    const std::string unbinned = headerOf("broad-peak") + "\n";
    const std::pair<std::string, std::string> refused[] = {
        {"a foreign header first", foreign + "s /b.002 X 4\n"},
        {"a foreign header further down", peak + "s /b.002 BroadPeak 4\n" + foreign + "s /d.002 X 5\n"},
        {"a header without the note", unbinned + "s /b.002 BroadPeak 4\n"},
        {"a run of one model", headerOf("broad-peak") + "\n" + binnedCentreNote(2) + "\ns /b.002 BroadPeak 4\n"},
    };
    // Two runs of one model each, Porod's and the broad peak's: no run writes their table.
    writeText(dir.file("f1.txt"), headerOf("porod") + "\ns /a.002 Porod 1\n");
    writeText(dir.file("f2.txt"), headerOf("broad-peak") + "\ns /b.002 BroadPeak 2\n");
    const tool_run two = runTool({"--merge", "--output", dir.file("f.txt"), dir.file("f1.txt"), dir.file("f2.txt")});
    EXPECT_EQ(two.status, 2);
    EXPECT_EQ(two.err, "rumo-batch: part " + dir.file("f2.txt") + " has another header than " + dir.file("f1.txt") + "\n");
    struct stat none {};
    EXPECT_NE(::stat(dir.file("f.txt").c_str(), &none), 0);
    for (const auto& [what, text] : refused) {
        SCOPED_TRACE(what);
        writeText(dir.file("bad.txt"), text);
        const tool_run bad = runTool({"--merge", "--output", dir.file("bad-merge.txt"), dir.file("p1.txt"),
                                      dir.file("bad.txt")});
        EXPECT_EQ(bad.status, 2);
        EXPECT_EQ(bad.err, "rumo-batch: part " + dir.file("bad.txt") + " has another header than " +
                               dir.file("p1.txt") + "\n");
        struct stat none {};
        EXPECT_NE(::stat(dir.file("bad-merge.txt").c_str(), &none), 0);
    }
}

// The model from a config file, --model over it, and auto without any frame: the header of a
// table of no frames tells which model a run would fit.
TEST(BatchModels, ModelOptionWinsOverTheConfigFile)
{
    TempDir dir;
    const std::string folder = dir.file("empty");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    writeText(dir.file("rumogui.conf"), "model='correlation-length'\n");
    const std::string config = dir.file("rumogui.conf");
    const struct {
        std::vector<std::string> options;
        std::string model;
    } cases[] = {
        {{}, "porod"},
        {{"--config", config}, "correlation-length"},
        {{"--config", config, "--model", "broad-peak"}, "broad-peak"},
        {{"--model", "broad-peak", "--config", config}, "broad-peak"},
        {{"--config", config, "--model", "auto"}, "porod"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        std::vector<std::string> arguments = {"--quiet", "--output", dir.file("t.txt")};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(folder);
        const tool_run run = runTool(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(readText(dir.file("t.txt")), runHeaderOf(c.model, std::find(c.options.begin(), c.options.end(), "auto") != c.options.end()) + "\n");
    }
}
