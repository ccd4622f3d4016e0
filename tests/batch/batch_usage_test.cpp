// The batch tool's command line: every mistake gives its own exact line on standard error and
// status 2, the first mistake on the line wins, and --help or -h before any mistake prints the
// usage. None of these cases reads a folder or writes a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/tool_run.h"

namespace {

struct usage_case {
    std::vector<std::string> arguments;
    std::string line;   // the one line on standard error; empty: the usage on standard output
};

}  // namespace

TEST(BatchUsage, EveryMistakeGivesItsLineAndStatusTwo)
{
    const std::string unknown = "rumo-batch: unknown option ";
    const std::string jobs = "rumo-batch: --jobs takes a whole number from 1 to 1024, not ";
    const std::string noFolder = "rumo-batch: no FOLDER given (see --help)";
    const std::string oneFolder = "rumo-batch: only one FOLDER may be given (see --help)";
    const std::string mergeOnly = "rumo-batch: --merge takes only --output and the parts (see --help)";
    const std::string mergeNeeds = "rumo-batch: --merge needs --output FILE and at least one PART (see --help)";
    const std::string follow = "rumo-batch: --follow takes a FOLDER, without --files-from or --shard (see --help)";
    const std::string together = "rumo-batch: --series NAME and --plot FILE go together (see --help)";
    const std::string ownFile = "rumo-batch: --orientation must name a file of its own";
    const std::string window = ": needs 0 <= RMIN < RMAX";
    const auto model = [](const std::string& name) {
        return "rumo-batch: --model " + name + ": model: '" + name +
               "' is not one of porod, correlation-length, broad-peak, auto";
    };
    const auto statistic = [](const std::string& name) {
        return "rumo-batch: --statistic " + name + ": statistic: '" + name + "' is not one of chi2, poisson, auto";
    };
    const std::string fix = "rumo-batch: --fix takes NAME=VALUE, a parameter's name and a finite number, not ";
    const std::string noParameter = ": the model has none of that name";
    const std::string config =
        "rumo-batch: cannot read config /nonexistent/rumo/rumogui.conf: No such file or directory";
    std::vector<usage_case> cases = {
        // Values the checks refuse.
        {{"--jobs", "0", "frames"}, jobs + "'0'"},
        {{"--jobs", "x", "frames"}, jobs + "'x'"},
        {{"--jobs", "1025", "frames"}, jobs + "'1025'"},
        {{"--jobs", "", "frames"}, jobs + "''"},
        {{"--bin", "0", "frames"}, "rumo-batch: --bin 0: binning: needs a whole number from 1 to 1024"},
        {{"--shard", "3/2", "frames"}, "rumo-batch: --shard takes K/N with 1 <= K <= N, not '3/2'"},
        {{"--shard", "x", "frames"}, "rumo-batch: --shard takes K/N with 1 <= K <= N, not 'x'"},
        {{"--fit-window", "5", "frames"},
         "rumo-batch: --fit-window takes RMIN:RMAX, two finite numbers of pixels, not '5'"},
        {{"--fit-window", "a:b", "frames"},
         "rumo-batch: --fit-window takes RMIN:RMAX, two finite numbers of pixels, not 'a:b'"},
        {{"--fit-window", "30:5", "frames"}, "rumo-batch: --fit-window 30:5: fit window" + window},
        {{"--regression-window", "20:10", "frames"},
         "rumo-batch: --regression-window 20:10: regression window" + window},
        {{"--azimuthal-band", "9:3", "frames"}, "rumo-batch: --azimuthal-band 9:3: azimuthal band" + window},
        {{"--follow", "--idle-exit", "-1", "frames"}, "rumo-batch: --idle-exit takes a number of seconds, not '-1'"},
        {{"--idle-exit", "5", "frames"}, "rumo-batch: --idle-exit goes with --follow (see --help)"},
        {{"--config", "/nonexistent/rumo/rumogui.conf", "frames"}, config},
        {{"--model", "guinier", "frames"}, model("guinier")},
        {{"--model", "Porod", "frames"}, model("Porod")},
        {{"--model", "", "frames"}, model("")},
        {{"--statistic", "Poisson", "frames"}, statistic("Poisson")},
        {{"--statistic", "", "frames"}, statistic("")},
        {{"--fix", "p", "frames"}, fix + "'p'"},
        {{"--fix", "p=", "frames"}, fix + "'p='"},
        {{"--fix", "=4", "frames"}, fix + "'=4'"},
        {{"--fix", "p=four", "frames"}, fix + "'p=four'"},
        {{"--fix", "p=inf", "frames"}, fix + "'p=inf'"},
        {{"--fix", "p= 4", "frames"}, fix + "'p= 4'"},
        // A name the model fitted lacks (Porod's by default; with auto, every model's).
        {{"--fix", "peak_pos=10", "frames"}, "rumo-batch: --fix peak_pos=10: fixed parameter peak_pos" + noParameter},
        {{"--model", "auto", "--fix", "q=1", "frames"}, "rumo-batch: --fix q=1: fixed parameter q" + noParameter},
        {{"--fix", "peak_pos=10", "--model", "broad-peak", "--fix", "I0=5", "frames"},
         "rumo-batch: --fix I0=5: fixed parameter I0" + noParameter},
        // Words that are no option of the tool, whatever another parser would make of them.
        {{"--nope", "frames"}, unknown + "--nope (see --help)"},
        {{"frames", "-x"}, unknown + "-x (see --help)"},
        {{"-5", "frames"}, unknown + "-5 (see --help)"},
        {{"---x", "frames"}, unknown + "---x (see --help)"},
        {{"-!", "frames"}, unknown + "-! (see --help)"},
        {{"--", "frames"}, unknown + "-- (see --help)"},
        {{"frames", "--"}, unknown + "-- (see --help)"},
        {{"--", "--help"}, unknown + "-- (see --help)"},
        {{"--jobs=4", "frames"}, unknown + "--jobs=4 (see --help)"},
        {{"--jobs="}, unknown + "--jobs= (see --help)"},
        {{"--quiet=1", "frames"}, unknown + "--quiet=1 (see --help)"},
        {{"--help=1"}, unknown + "--help=1 (see --help)"},
        {{"-help"}, unknown + "-help (see --help)"},
        {{"-hx"}, unknown + "-hx (see --help)"},
        {{"-h5"}, unknown + "-h5 (see --help)"},
        {{"-jobs", "4", "frames"}, unknown + "-jobs (see --help)"},
        // A value is the next word, whatever it looks like; a lone dash is a FOLDER.
        {{"--output", "-odd"}, noFolder},
        {{"--output", "--help"}, noFolder},
        {{"--output", "-h", "frames", "more"}, oneFolder},
        {{"--jobs", "--quiet", "frames"}, jobs + "'--quiet'"},
        {{"--jobs", "--", "frames"}, jobs + "'--'"},
        {{"-", "frames"}, oneFolder},
        {{"--json", "-", "--orientation", "-", "frames"}, ownFile},
        {{"--json", "-", "--output", "-", "frames"}, "rumo-batch: --output and --json must name different files"},
        // What goes with what.
        {{"--merge"}, mergeNeeds},
        {{"--merge", "--output", "t.txt"}, mergeNeeds},
        {{"--merge", "part"}, mergeNeeds},
        {{"--merge", "--output", "t.txt", "--json", "j", "part"}, mergeOnly},
        {{"--merge", "--output", "t.txt", "--orientation", "o", "part"}, mergeOnly},
        {{"--merge", "--output", "t.txt", "--files-from", "list", "part"}, mergeOnly},
        {{"--merge", "--output", "t.txt", "--shard", "1/2", "part"}, mergeOnly},
        {{"--merge", "--output", "t.txt", "--follow", "part"}, mergeOnly},
        {{"--follow", "--shard", "1/2", "frames"}, follow},
        {{"--follow", "--files-from", "list"}, follow},
        {{"frames", "more"}, oneFolder},
        {{}, noFolder},
        {{""}, noFolder},
        {{"--quiet"}, noFolder},
        {{"frames", "--files-from", "list"}, "rumo-batch: give either a FOLDER or --files-from, not both (see --help)"},
        {{"--output", "t.txt", "--json", "t.txt", "frames"},
         "rumo-batch: --output and --json must name different files"},
        {{"--orientation", "t.txt", "--output", "t.txt", "frames"}, ownFile},
        {{"--series", "chi2", "frames"}, together},
        {{"--plot", "x.png", "frames"}, together},
        {{"--series", "chi2", "--plot", "x.jpg", "frames"},
         "rumo-batch: --plot takes a file ending in .png or .svg, not 'x.jpg'"},
        // The first mistake on the line wins; the checks of the whole line come after the words'.
        {{"--nope", "--jobs", "0"}, unknown + "--nope (see --help)"},
        {{"--jobs", "0", "--nope"}, jobs + "'0'"},
        {{"--nope", "--jobs"}, unknown + "--nope (see --help)"},
        {{"--jobs", "4", "--nope", "--jobs"}, unknown + "--nope (see --help)"},
        {{"--jobs", "0", "--jobs", "4", "frames"}, jobs + "'0'"},
        {{"--nope", "--help"}, unknown + "--nope (see --help)"},
        {{"--jobs", "0", "--help"}, jobs + "'0'"},
        {{"--jobs", "--help"}, jobs + "'--help'"},
        {{"--model", "x", "--fix", "p", "frames"}, model("x")},
        {{"--fix", "p", "--model", "x", "frames"}, fix + "'p'"},
        {{"--fix", "peak_pos=10", "--fit-window", "30:5", "frames"}, "rumo-batch: --fit-window 30:5: fit window" + window},
        {{"--fix", "peak_pos=10", "--jobs", "0", "frames"}, jobs + "'0'"},
        {{"--series", "chi2", "--plot", "x.jpg", "--merge"},
         "rumo-batch: --plot takes a file ending in .png or .svg, not 'x.jpg'"},
        {{"--idle-exit", "5", "--shard", "1/2", "frames", "more"},
         "rumo-batch: --idle-exit goes with --follow (see --help)"},
        {{"--fit-window", "30:5", "frames", "more"}, oneFolder},
        {{"--config", "/nonexistent/rumo/rumogui.conf", "--fit-window", "9:3", "frames"}, config},
        {{"--azimuthal-band", "9:3", "--regression-window", "20:10", "frames"},
         "rumo-batch: --regression-window 20:10: regression window" + window},
        // An option given twice: the last one counts.
        {{"--fit-window", "30:5", "--fit-window", "6:20", "--regression-window", "20:10", "frames"},
         "rumo-batch: --regression-window 20:10: regression window" + window},
        {{"--output", "a.txt", "--output", "t.txt", "--json", "t.txt", "frames"},
         "rumo-batch: --output and --json must name different files"},
        {{"--series", "chi2", "--series", "", "--plot", "x.png", "frames"}, together},
        // Help before any mistake.
        {{"--help"}, ""},
        {{"-h"}, ""},
        {{"--quiet", "-h"}, ""},
        {{"frames", "more", "--help"}, ""},
        {{"--help", "--nope"}, ""},
        {{"--help", "--jobs", "0"}, ""},
        {{"-h", "--jobs"}, ""},
    };
    // Every option that takes a value, left without it at the end of the line.
    for (const char* option : {"--jobs", "--output", "--json", "--config", "--fit-window", "--regression-window",
                               "--mask", "--bin", "--dataset", "--azimuthal-band", "--orientation", "--shard",
                               "--files-from", "--idle-exit", "--series", "--plot", "--model", "--fix"})
        cases.push_back(
            {{"frames", "--quiet", option}, "rumo-batch: " + std::string(option) + " needs a value (see --help)"});

    const tool_run help = runTool({"--help"});
    ASSERT_EQ(help.status, 0);
    ASSERT_EQ(help.out.rfind("Usage: rumo-batch [--jobs N] [--output FILE]", 0), 0u) << help.out;
    const std::string lastLine = "  --help                          this text\n";
    ASSERT_GE(help.out.size(), lastLine.size());
    ASSERT_EQ(help.out.substr(help.out.size() - lastLine.size()), lastLine) << help.out;
    for (const usage_case& c : cases) {
        SCOPED_TRACE(titleOf(c.arguments));
        const tool_run run = runTool(c.arguments);
        if (c.line.empty()) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, help.out);
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.err, c.line + "\n");
            EXPECT_EQ(run.out, "");
        }
    }
}
