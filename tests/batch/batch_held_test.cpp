// rumo-batch with held values and bounds: --fix and --bound honoured on every frame with no
// optimiser line on either stream, the config's bound key, and each refusal as one line
// with status 2.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "batch/json_value.h"
#include "batch/tool_run.h"
#include "common/test_support.h"

namespace {

std::string example(const char* name) { return std::string(RUMO_SOURCE_DIR) + "/examples/" + name; }

std::vector<double> numbersOf(const json_value& object, const char* key)
{
    std::vector<double> values;
    const json_value* array = object.find(key);
    if (array)
        for (const json_value& item : array->items)
            values.push_back(item.kind == json_value::number ? item.value : std::nan(""));
    return values;
}

}  // namespace

// The held exponent's target on the tilted example (true p 4): the held value's own minimum,
// reached with nothing from the optimiser on either stream.
TEST(BatchHeld, HeldExponentOnTheTiltedExample)
{
    const TempDir dir;
    writeText(dir.file("list"), example("03_tilted.002") + "\n");
    const tool_run run = runTool({"--quiet", "--fix", "p=3", "--output", dir.file("results.txt"), "--json", "-",
                                  "--files-from", dir.file("list")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("nlopt failed"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
    const std::vector<json_value> lines = parseJsonLines(run.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(stringMember(lines[0], "status"), "ok");
    const std::vector<double> fit = numbersOf(lines[0], "fit");
    ASSERT_EQ(fit.size(), 7u);
    EXPECT_EQ(fit[1], 3.0);
    EXPECT_LT(fit[4], 3.0);   // not a stretch of thousands
    const json_value* chi2 = lines[0].find("chi2Fit");
    ASSERT_NE(chi2, nullptr);
    EXPECT_LE(chi2->value, 230.0);
}

// --free sets free what the model holds by its table: broad-peak's porod_exp, held at 4
// without it, fitted with it (the JSON's fixed names none); --fix on the same run still holds
// another.
TEST(BatchHeld, FreedExponentIsFitted)
{
    const TempDir dir;
    writeText(dir.file("list"), example("03_tilted.002") + "\n");
    for (const bool freed : {false, true}) {
        SCOPED_TRACE(freed ? "freed" : "held");
        std::vector<std::string> arguments = {"--quiet", "--model", "broad-peak", "--fix", "lorentz_exp=2",
                                              "--output", dir.file("results.txt"), "--json", "-", "--files-from",
                                              dir.file("list")};
        if (freed)
            arguments.insert(arguments.begin() + 3, {"--free", "porod_exp"});
        const tool_run run = runTool(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<json_value> lines = parseJsonLines(run.out);
        ASSERT_EQ(lines.size(), 1u);
        ASSERT_EQ(stringMember(lines[0], "status"), "ok");
        const json_value* fixed = lines[0].find("fixed");
        ASSERT_NE(fixed, nullptr);
        std::vector<std::string> names;
        for (const json_value& item : fixed->items)
            names.push_back(item.text);
        EXPECT_EQ(names, freed ? std::vector<std::string>{"lorentz_exp"}
                               : (std::vector<std::string>{"porod_exp", "lorentz_exp"}));
        const std::vector<double> fit = numbersOf(lines[0], "fit");
        ASSERT_EQ(fit.size(), 11u);
        EXPECT_EQ(fit[5], 2.0);
        if (freed)
            EXPECT_NE(fit[1], 4.0);
        else
            EXPECT_EQ(fit[1], 4.0);
    }
}

// Every example frame, with held values and bounds that each leave the free fit: the values
// exact, the bounds kept, the same from --bound and from the config's bound key.
TEST(BatchHeld, FixAndBoundOnEveryFrame)
{
    const TempDir dir;
    writeText(dir.file("rumogui.conf"), "bound='bg=0: p=2.5:3.5'\n");
    const std::vector<std::string> common = {"--quiet", "--jobs", "2", "--fix", "theta=1", "--json", "-",
                                             "--output", dir.file("results.txt")};
    std::vector<std::string> onLine = common, fromConfig = common;
    for (const char* word : {"--bound", "bg=0:", "--bound", "p=2.5:3.5", RUMO_SOURCE_DIR "/examples"})
        onLine.push_back(word);
    for (const std::string& word : {std::string("--config"), dir.file("rumogui.conf"),
                                    std::string(RUMO_SOURCE_DIR) + "/examples"})
        fromConfig.push_back(word);
    const tool_run line = runTool(onLine), config = runTool(fromConfig);
    ASSERT_EQ(line.status, 0) << line.err;
    ASSERT_EQ(config.status, 0) << config.err;
    EXPECT_EQ(line.out, config.out);
    for (const std::string& text : {line.out, line.err})
        EXPECT_EQ(text.find("nlopt failed"), std::string::npos) << text;
    int fitted = 0;
    for (const json_value& frame : parseJsonLines(line.out)) {
        const std::vector<double> fit = numbersOf(frame, "fit");
        if (stringMember(frame, "status") != "ok" || fit.size() != 7)
            continue;
        ++fitted;
        SCOPED_TRACE(stringMember(frame, "fileName"));
        EXPECT_EQ(fit[3], 1.0);
        EXPECT_GE(fit[2], 0.0);
        EXPECT_GE(fit[1], 2.5);
        EXPECT_LE(fit[1], 3.5);
    }
    EXPECT_EQ(fitted, 7);
}

// Each refusal: one line on standard error naming the option (or the config file), status 2,
// nothing on standard output.
TEST(BatchHeld, RefusalsGiveOneLineAndStatusTwo)
{
    const TempDir dir;
    const std::string outside = dir.file("outside.conf"), garbled = dir.file("garbled.conf");
    const std::string usable = dir.file("usable.conf");
    writeText(outside, "bound='p=-1:'\n");
    writeText(garbled, "bound='bg=0: p'\n");
    writeText(usable, "bound='p=2:4'\n");
    const std::string form =
        "rumo-batch: --bound takes NAME=LO:HI, a parameter's name and two numbers or empty ends, not ";
    struct refusal_case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const refusal_case cases[] = {
        {{"--fix", "p=-1"}, "rumo-batch: --fix p=-1: fixed parameter p: needs a value within 0..10"},
        {{"--fix", "isotropy=0.5"}, "rumo-batch: --fix isotropy=0.5: fixed parameter isotropy: needs a value of at least 1"},
        {{"--fix", "theta=100"},
         "rumo-batch: --fix theta=100: fixed parameter theta: needs a value within 0..3.14159 rad"},
        {{"--model", "auto", "--fix", "lorentz_exp=20"},
         "rumo-batch: --fix lorentz_exp=20: fixed parameter lorentz_exp: needs a value within 0..10"},
        {{"--bound", "p=5:4"}, "rumo-batch: --bound p=5:4: bound p: needs LO <= HI"},
        {{"--bound", "p=-1:"}, "rumo-batch: --bound p=-1:: bound p: needs ends within 0..10"},
        {{"--bound", "isotropy=:0.5"}, "rumo-batch: --bound isotropy=:0.5: bound isotropy: needs ends of at least 1"},
        {{"--bound", "peak_pos=1:2"},
         "rumo-batch: --bound peak_pos=1:2: bound peak_pos: the model has none of that name"},
        // --free: a name the model in use has, and not one held at a value as well.
        {{"--free", "porod_exp"}, "rumo-batch: --free porod_exp: freed parameter porod_exp: the model has none of that name"},
        {{"--model", "broad-peak", "--fix", "porod_exp=3", "--free", "porod_exp"},
         "rumo-batch: --free porod_exp: freed parameter porod_exp: also held at a value"},
        {{"--model", "auto", "--free", "porod_exp", "--free", "xi"},
         "rumo-batch: --free xi: freed parameter xi: the model has none of that name"},
        {{"--free", ""}, "rumo-batch: --free takes NAME, a parameter's name"},
        {{"frames", "--free"}, "rumo-batch: --free needs a value (see --help)"},
        {{"--bound", "p=1:2", "--bound", "p=3:4"},
         "rumo-batch: --bound p=3:4: bound p: leaves no value with the other bounds of p"},
        {{"--fix", "p=3", "--bound", "p=4:5"},
         "rumo-batch: --fix p=3: fixed parameter p: needs a value within 4..5, its bound"},
        {{"--bound", "p"}, form + "'p'"},
        {{"--bound", "p=1"}, form + "'p=1'"},
        {{"--bound", "=1:2"}, form + "'=1:2'"},
        {{"--bound", "p=x:2"}, form + "'p=x:2'"},
        {{"--bound", "p=1:inf"}, form + "'p=1:inf'"},
        {{"--bound", "p= 1:2"}, form + "'p= 1:2'"},
        {{"--config", outside}, "rumo-batch: config " + outside + ": bound p: needs ends within 0..10"},
        {{"--config", garbled},
         "rumo-batch: config " + garbled +
             ": bound takes NAME=LO:HI, a parameter's name and two numbers or empty ends, not 'p'"},
        // The command line's bounds replace the config's, and are judged with its held values.
        {{"--config", usable, "--bound", "p=1:2", "--fix", "p=3"},
         "rumo-batch: --fix p=3: fixed parameter p: needs a value within 1..2, its bound"},
        {{"frames", "--bound"}, "rumo-batch: --bound needs a value (see --help)"},
    };
    for (const refusal_case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        if (arguments.front() != "frames")
            arguments.push_back("frames");
        SCOPED_TRACE(titleOf(arguments));
        const tool_run run = runTool(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, c.line + "\n");
        EXPECT_EQ(run.out, "");
    }
}
