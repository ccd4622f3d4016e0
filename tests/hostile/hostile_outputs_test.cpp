// The outputs of rumo-batch as a careless user or script names them: two outputs that are
// one file, an output that is an input, a link in the profile folder, profiles of one stem,
// old profiles, parts of a merge. Each case either does the work or refuses before writing,
// and the previous table, the victim behind a link and the parts keep their bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "hostile/example_edf.h"
#include "hostile/hostile_case.h"
#include "io/format_002.h"

namespace {

const std::string examples = std::string(RUMO_SOURCE_DIR) + "/examples/";
const std::string previousTable = "the previous table\n";

void copyFile(const std::string& from, const std::string& to) { writeText(to, readText(from)); }

void makeFolder(const std::string& path) { ::mkdir(path.c_str(), 0755); }

// dir/d: two frames that fit; results.txt holds an earlier table.
void framesFolder(const std::string& dir)
{
    makeFolder(dir + "/d");
    copyFile(examples + "01_isotropic.002", dir + "/d/a.002");
    copyFile(examples + "03_tilted.002", dir + "/d/b.002");
    writeText(dir + "/d/results.txt", previousTable);
}

// A merge's parts: the tables (and JSON Lines) of shards 1 and 2 of one run over dir/d.
void shardParts(const std::string& dir, const std::vector<std::string>& extra = {})
{
    framesFolder(dir);
    for (const char* k : {"1", "2"}) {
        std::vector<std::string> argv = {RUMO_BATCH, "--quiet", "--shard", std::string(k) + "/2", "--output",
                                         dir + "/p" + k + ".txt", "--json", dir + "/p" + k + ".jsonl"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(dir + "/d");
        ASSERT_EQ(runChild(argv).status, 0);
    }
}

std::vector<std::string> errLines(const child_run& run) { return linesOf(run.err); }

// A refusal: one line on standard error, and none of the named outputs made.
std::function<void(const std::string&, const child_run&)> refusedWithOneLine(std::vector<std::string> absent = {})
{
    return [absent](const std::string& dir, const child_run& run) {
        EXPECT_EQ(errLines(run).size(), 1u) << run.err;
        for (const std::string& name : absent)
            EXPECT_FALSE(bytesOf(dir + "/" + name).exists) << name << " was written";
        // No temporary file is left beside an output.
        for (const std::string& folder : {dir, dir + "/d"})
            EXPECT_EQ(runShell("ls -A '" + folder + "' | grep -c '^\\.' ").out, "0\n") << folder;
    };
}

// The table of a finished run over dir/d: its header and a line per frame.
void expectCompleteTable(const std::string& path, size_t frames)
{
    const std::vector<std::string> lines = linesOf(readText(path));
    ASSERT_EQ(lines.size(), frames + 1) << readText(path);
    EXPECT_EQ(lines[0].rfind("#samplename filename model chi2 ", 0), 0u);
}

// Every profile named is whole: its comment lines, then three numbers a line; the folder
// holds them and `others` files more.
void expectWholeProfiles(const std::string& folder, const std::vector<std::string>& names, size_t others = 0)
{
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        struct stat info {};
        ASSERT_EQ(::lstat((folder + "/" + name).c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << "not a regular file";
        const std::string text = readText(folder + "/" + name);
        ASSERT_EQ(text.rfind("# RUMO radial profile\n", 0), 0u) << text.substr(0, 200);
        int numbers = 0;
        for (const std::string& line : linesOf(text))
            if (!line.empty() && line[0] != '#') {
                EXPECT_EQ(wordsOf(line).size(), 3u) << line;
                ++numbers;
            }
        EXPECT_GT(numbers, 5);
        EXPECT_EQ(text.back(), '\n');
    }
    EXPECT_EQ(runShell("ls -A '" + folder + "' | wc -l").out, std::to_string(names.size() + others) + "\n")
        << runShell("ls -A '" + folder + "'").out;
}

const std::vector<hostile_case> outputCases = {
    // A bad --json or --orientation path is refused before the table is touched.
    {"json_path_in_missing_folder", framesFolder, RUMO_BATCH, {"--quiet", "--json", "{dir}/nowhere/x.jsonl", "{dir}/d"},
     3, "rumo-batch: cannot write {dir}/nowhere/x.jsonl: No such file or directory", {"d/results.txt"}, {},
     refusedWithOneLine()},
    {"orientation_path_in_missing_folder",
     [](const std::string& dir) {
         framesFolder(dir);
         writeText(dir + "/t.txt", previousTable);
     },
     RUMO_BATCH, {"--quiet", "--output", "{dir}/t.txt", "--orientation", "{dir}/nowhere/o.txt", "{dir}/d"}, 3,
     "rumo-batch: cannot write {dir}/nowhere/o.txt", {"t.txt", "d/results.txt"}, {}, refusedWithOneLine()},
    {"json_is_a_folder", [](const std::string& dir) { framesFolder(dir); makeFolder(dir + "/j"); }, RUMO_BATCH,
     {"--quiet", "--json", "{dir}/j", "{dir}/d"}, 3, "rumo-batch: cannot write {dir}/j: Is a directory",
     {"d/results.txt"}, {}, refusedWithOneLine()},
    // One file named as two outputs, by other names too.
    {"plot_is_the_table",
     [](const std::string& dir) {
         framesFolder(dir);
         writeText(dir + "/s.svg", previousTable);
     },
     RUMO_BATCH, {"--quiet", "--output", "{dir}/s.svg", "--series", "p", "--plot", "{dir}/s.svg", "{dir}/d"}, 2,
     "rumo-batch: --plot {dir}/s.svg and --output {dir}/s.svg are one file", {"s.svg", "d/results.txt"}, {},
     refusedWithOneLine()},
    {"plot_is_the_json",
     [](const std::string& dir) {
         framesFolder(dir);
         writeText(dir + "/j.svg", previousTable);
     },
     RUMO_BATCH, {"--quiet", "--json", "{dir}/j.svg", "--series", "p", "--plot", "{dir}/./j.svg", "{dir}/d"}, 2,
     "rumo-batch: --plot {dir}/./j.svg and --json {dir}/j.svg are one file", {"j.svg", "d/results.txt"}, {},
     refusedWithOneLine()},
    {"json_is_the_default_table_by_another_name", framesFolder, RUMO_BATCH,
     {"--quiet", "--json", "{dir}/d/../d/results.txt", "{dir}/d"}, 2,
     "rumo-batch: --json {dir}/d/../d/results.txt and the results table {dir}/d/results.txt are one file",
     {"d/results.txt"}, {}, refusedWithOneLine()},
    {"orientation_is_a_link_to_the_table",
     [](const std::string& dir) {
         framesFolder(dir);
         ASSERT_EQ(::symlink("d/results.txt", (dir + "/link.txt").c_str()), 0);
     },
     RUMO_BATCH, {"--quiet", "--orientation", "{dir}/link.txt", "{dir}/d"}, 2, "are one file", {"d/results.txt"}, {},
     refusedWithOneLine()},
    // An output that is an input.
    {"output_is_a_frame", framesFolder, RUMO_BATCH, {"--quiet", "--output", "{dir}/d/./a.002", "{dir}/d"}, 2,
     "rumo-batch: --output {dir}/d/./a.002 would overwrite the frame {dir}/d/a.002, an input",
     {"d/a.002", "d/results.txt"}, {}, refusedWithOneLine()},
    {"json_is_a_hard_link_of_a_frame",
     [](const std::string& dir) {
         framesFolder(dir);
         ASSERT_EQ(::link((dir + "/d/b.002").c_str(), (dir + "/b.jsonl").c_str()), 0);
     },
     RUMO_BATCH, {"--quiet", "--json", "{dir}/b.jsonl", "{dir}/d"}, 2, "would overwrite the frame {dir}/d/b.002",
     {"d/b.002", "d/results.txt"}, {}, refusedWithOneLine()},
    {"output_is_the_mask",
     [](const std::string& dir) {
         framesFolder(dir);
         copyFile(examples + "01_isotropic.002", dir + "/mask.002");
     },
     RUMO_BATCH, {"--quiet", "--mask", "{dir}/mask.002", "--output", "{dir}/mask.002", "{dir}/d"}, 2,
     "rumo-batch: --output {dir}/mask.002 would overwrite --mask {dir}/mask.002, an input",
     {"mask.002", "d/results.txt"}, {}, refusedWithOneLine()},
    {"json_is_the_config",
     [](const std::string& dir) {
         framesFolder(dir);
         writeText(dir + "/rumogui.conf", "minRadius_chi2=5\nmaxRadius_chi2=25\n");
     },
     RUMO_BATCH, {"--quiet", "--config", "{dir}/rumogui.conf", "--json", "{dir}/rumogui.conf", "{dir}/d"}, 2,
     "would overwrite --config {dir}/rumogui.conf, an input", {"rumogui.conf", "d/results.txt"}, {},
     refusedWithOneLine()},
    {"output_is_the_file_list",
     [](const std::string& dir) {
         framesFolder(dir);
         writeText(dir + "/list.txt", dir + "/d/a.002\n");
     },
     RUMO_BATCH, {"--quiet", "--files-from", "{dir}/list.txt", "--output", "{dir}/list.txt"}, 2,
     "would overwrite --files-from {dir}/list.txt, an input", {"list.txt"}, {}, refusedWithOneLine()},
    // Profiles: a name in the profile folder that is another output.
    {"output_in_the_profile_folder",
     [](const std::string& dir) {
         framesFolder(dir);
         makeFolder(dir + "/P");
         writeText(dir + "/P/a.002.dat", previousTable);
     },
     RUMO_BATCH, {"--quiet", "--profile", "{dir}/P", "--output", "{dir}/P/a.002.dat", "{dir}/d"}, 2,
     "rumo-batch: --output {dir}/P/a.002.dat is where --profile {dir}/P writes a profile of {dir}/d/a.002",
     {"P/a.002.dat", "d/results.txt"}, {}, refusedWithOneLine()},
    {"output_in_a_new_profile_folder", framesFolder, RUMO_BATCH,
     {"--quiet", "--profile", "{dir}/P", "--output", "{dir}/P/b.002_3.dat", "{dir}/d"}, 2,
     "is where --profile {dir}/P writes a profile of {dir}/d/b.002", {"d/results.txt"}, {},
     refusedWithOneLine({"P"})},
    {"profile_folder_is_a_file", [](const std::string& dir) {
         framesFolder(dir);
         writeText(dir + "/p.txt", previousTable);
     },
     RUMO_BATCH, {"--quiet", "--profile", "{dir}/p.txt", "{dir}/d"}, 3,
     "rumo-batch: cannot write the profiles to {dir}/p.txt: Not a directory", {"p.txt", "d/results.txt"}, {},
     refusedWithOneLine()},
    {"files_of_one_name_in_two_folders",
     [](const std::string& dir) {
         std::string list;
         for (int k = 0; k < 40; ++k) {
             const std::string folder = dir + "/run" + std::to_string(k);
             makeFolder(folder);
             copyFile(examples + "01_isotropic.002", folder + "/k.002");
             list += folder + "/k.002\n";
         }
         writeText(dir + "/list.txt", list);
     },
     RUMO_BATCH,
     {"--quiet", "--jobs", "2", "--files-from", "{dir}/list.txt", "--output", "{dir}/t.txt", "--profile", "{dir}/P"},
     2, "rumo-batch: --profile {dir}/P: {dir}/run0/k.002 and {dir}/run1/k.002 would both write {dir}/P/k.002.dat",
     {"list.txt"}, {}, refusedWithOneLine({"t.txt", "P"})},
    // A link in the profile folder is replaced, its target kept.
    {"profile_behind_a_link",
     [](const std::string& dir) {
         framesFolder(dir);
         makeFolder(dir + "/P");
         writeText(dir + "/victim.txt", "the victim\n");
         ASSERT_EQ(::symlink("../victim.txt", (dir + "/P/a.002.dat").c_str()), 0);
     },
     RUMO_BATCH, {"--quiet", "--profile", "{dir}/P", "{dir}/d"}, 0, "", {"victim.txt"}, {},
     [](const std::string& dir, const child_run&) {
         expectWholeProfiles(dir + "/P", {"a.002.dat", "b.002.dat"});
         expectCompleteTable(dir + "/d/results.txt", 2);
     }},
    // A link where the plot goes is replaced too.
    {"plot_behind_a_link",
     [](const std::string& dir) {
         framesFolder(dir);
         writeText(dir + "/victim.txt", "the victim\n");
         ASSERT_EQ(::symlink("victim.txt", (dir + "/p.svg").c_str()), 0);
     },
     RUMO_BATCH, {"--quiet", "--series", "p", "--plot", "{dir}/p.svg", "{dir}/d"}, 0, "", {"victim.txt"}, {},
     [](const std::string& dir, const child_run&) {
         struct stat info {};
         ASSERT_EQ(::lstat((dir + "/p.svg").c_str(), &info), 0);
         EXPECT_TRUE(S_ISREG(info.st_mode));
         EXPECT_EQ(readText(dir + "/p.svg").rfind("<?xml", 0), 0u);
         expectCompleteTable(dir + "/d/results.txt", 2);
         EXPECT_EQ(runShell("ls -A '" + dir + "' | grep -c '^\\.'").out, "0\n");
     }},
    // Profiles of one stem, a stack's frames beside a file of the stack's frame name, two jobs.
    {"profiles_of_one_stem",
     [](const std::string& dir) {
         makeFolder(dir + "/d");
         copyFile(examples + "01_isotropic.002", dir + "/d/a.002");
         writeExampleEdf(dir + "/d/a.edf");
         writeExampleEdf(dir + "/d/s.edf", 2);
         writeExampleEdf(dir + "/d/s_1.edf");
         for (int k = 0; k < 40; ++k)
             copyFile(examples + "01_isotropic.002", dir + "/d/s_1_" + std::to_string(k) + ".002");
     },
     RUMO_BATCH, {"--quiet", "--jobs", "2", "--profile", "{dir}/P", "{dir}/d"}, 0, "", {}, {},
     [](const std::string& dir, const child_run& run) {
         EXPECT_EQ(run.err, "");
         std::vector<std::string> names = {"a.002.dat", "a.edf.dat", "s.edf_0.dat", "s.edf_1.dat", "s_1.edf.dat"};
         for (int k = 0; k < 40; ++k)
             names.push_back("s_1_" + std::to_string(k) + ".002.dat");
         expectWholeProfiles(dir + "/P", names);
         EXPECT_NE(readText(dir + "/P/s.edf_1.dat").find("# file: " + dir + "/d/s.edf#1\n"), std::string::npos);
         EXPECT_NE(readText(dir + "/P/s_1.edf.dat").find("# file: " + dir + "/d/s_1.edf\n"), std::string::npos);
         EXPECT_NE(readText(dir + "/P/a.edf.dat").find("# file: " + dir + "/d/a.edf\n"), std::string::npos);
     }},
    // A frame without a profile in this run leaves no old one looking current, and says so.
    {"old_profile_of_a_failed_frame",
     [](const std::string& dir) {
         framesFolder(dir);
         copyFile(examples + "08_truncated.002", dir + "/d/a.002");
         makeFolder(dir + "/P");
         writeText(dir + "/P/a.002.dat", "an earlier run's profile\n");
         writeText(dir + "/P/b.002_7.dat", "an earlier run's profile\n");
         writeText(dir + "/P/other.dat", "not a profile of this run's frames\n");
     },
     RUMO_BATCH, {"--quiet", "--profile", "{dir}/P", "{dir}/d"}, 0,
     "rumo-batch: removed the old profile {dir}/P/a.002.dat: this run wrote none for its frame of {dir}/d/a.002",
     {"P/other.dat"}, {},
     [](const std::string& dir, const child_run& run) {
         EXPECT_NE(run.err.find("rumo-batch: removed the old profile " + dir + "/P/b.002_7.dat"), std::string::npos)
             << run.err;
         EXPECT_FALSE(bytesOf(dir + "/P/a.002.dat").exists);
         EXPECT_FALSE(bytesOf(dir + "/P/b.002_7.dat").exists);
         expectWholeProfiles(dir + "/P", {"b.002.dat"}, 1);
     }},
    // Only a profile fails: the last line names it, the table is written in full.
    {"only_a_profile_fails",
     [](const std::string& dir) {
         framesFolder(dir);
         makeFolder(dir + "/P");
         makeFolder(dir + "/P/b.002.dat");
     },
     RUMO_BATCH, {"--quiet", "--profile", "{dir}/P", "{dir}/d"}, 3, "", {}, {},
     [](const std::string& dir, const child_run& run) {
         const std::vector<std::string> lines = errLines(run);
         ASSERT_FALSE(lines.empty());
         EXPECT_EQ(lines.back(), "rumo-batch: writing the profile " + dir + "/P/b.002.dat failed") << run.err;
         expectCompleteTable(dir + "/d/results.txt", 2);
     }},
    // Only the JSON fails (a full disk): the last line names it, the table is new and whole.
    {"only_the_json_fails", framesFolder, RUMO_BATCH, {"--quiet", "--json", "/dev/full", "{dir}/d"}, 3, "", {}, {},
     [](const std::string& dir, const child_run& run) {
         const std::vector<std::string> lines = errLines(run);
         ASSERT_EQ(lines.size(), 1u) << run.err;
         EXPECT_EQ(lines.back().rfind("rumo-batch: writing the JSON lines failed (/dev/full)", 0), 0u) << run.err;
         expectCompleteTable(dir + "/d/results.txt", 2);
     }},
    // The table fails part-way (files limited to 1 KB): the previous table keeps its bytes,
    // and no temporary file is left.
    {"table_fails_part_way",
     [](const std::string& dir) {
         framesFolder(dir);
         for (int k = 0; k < 12; ++k)
             copyFile(examples + "01_isotropic.002", dir + "/d/c" + std::to_string(k) + ".002");
     },
     "/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 1; exec '" RUMO_BATCH "' --quiet {dir}/d"}, 3,
     "rumo-batch: writing the results failed ({dir}/d/results.txt)", {"d/results.txt"}, {},
     refusedWithOneLine()},
    // A followed folder that goes away before the first line: the previous table stays.
    {"followed_folder_goes_away_before_a_line",
     [](const std::string& dir) {
         makeFolder(dir + "/g");
         writeText(dir + "/t.txt", previousTable);
     },
     "/bin/sh",
     {"-c", "'" RUMO_BATCH "' --quiet --follow --model auto --output {dir}/t.txt {dir}/g & sleep 1; rm -r {dir}/g; "
            "wait $!"},
     2, "rumo-batch: stopped following {dir}/g", {"t.txt"}, {}, refusedWithOneLine()},
    // --merge: the output by another name, an empty part, parts of runs of different models.
    {"merge_onto_a_part_by_another_name", [](const std::string& dir) { shardParts(dir); }, RUMO_BATCH,
     {"--merge", "--output", "{dir}/./p1.txt", "{dir}/p1.txt", "{dir}/p2.txt"}, 2,
     "rumo-batch: --output {dir}/./p1.txt would overwrite the part {dir}/p1.txt, an input", {"p1.txt", "p2.txt"}, {},
     refusedWithOneLine()},
    {"merge_plot_onto_a_part",
     [](const std::string& dir) {
         shardParts(dir);
         ASSERT_EQ(::rename((dir + "/p2.txt").c_str(), (dir + "/p2.svg").c_str()), 0);
     },
     RUMO_BATCH,
     {"--merge", "--output", "{dir}/m.txt", "--series", "p", "--plot", "{dir}/p2.svg", "{dir}/p1.txt",
      "{dir}/p2.svg"},
     2, "rumo-batch: --plot {dir}/p2.svg would overwrite the part {dir}/p2.svg, an input", {"p1.txt", "p2.svg"}, {},
     refusedWithOneLine({"m.txt"})},
    {"merge_an_empty_part",
     [](const std::string& dir) {
         shardParts(dir);
         writeText(dir + "/empty.txt", "");
         writeText(dir + "/m.txt", previousTable);
     },
     RUMO_BATCH, {"--merge", "--output", "{dir}/m.txt", "{dir}/p1.txt", "{dir}/empty.txt"}, 2,
     "rumo-batch: part {dir}/empty.txt is empty: a results table has at least its header",
     {"p1.txt", "empty.txt", "m.txt"}, {}, refusedWithOneLine()},
    {"merge_json_of_two_models",
     [](const std::string& dir) {
         shardParts(dir);
         ASSERT_EQ(runChild({RUMO_BATCH, "--quiet", "--model", "broad-peak", "--shard", "2/2", "--json",
                             dir + "/q2.jsonl", "--output", dir + "/q2.txt", dir + "/d"})
                       .status,
                   0);
     },
     RUMO_BATCH, {"--merge", "--output", "{dir}/m.jsonl", "{dir}/p1.jsonl", "{dir}/q2.jsonl"}, 2,
     "rumo-batch: part {dir}/q2.jsonl is of a run with another model than {dir}/p1.jsonl (broad-peak, not porod)",
     {"p1.jsonl", "q2.jsonl"}, {}, refusedWithOneLine({"m.jsonl"})},
    {"merge_json_of_auto_and_porod",
     [](const std::string& dir) {
         shardParts(dir);
         ASSERT_EQ(runChild({RUMO_BATCH, "--quiet", "--model", "auto", "--shard", "2/2", "--json", dir + "/q2.jsonl",
                             "--output", dir + "/q2.txt", dir + "/d"})
                       .status,
                   0);
     },
     RUMO_BATCH, {"--merge", "--output", "{dir}/m.jsonl", "{dir}/p1.jsonl", "{dir}/q2.jsonl"}, 2,
     "(auto, not porod)", {"p1.jsonl", "q2.jsonl"}, {}, refusedWithOneLine({"m.jsonl"})},
    // A sound merge over the previous output: replaced whole, the parts kept.
    {"merge_over_a_previous_table",
     [](const std::string& dir) {
         shardParts(dir);
         writeText(dir + "/m.txt", previousTable);
     },
     RUMO_BATCH, {"--merge", "--output", "{dir}/m.txt", "{dir}/p1.txt", "{dir}/p2.txt"}, 0, "",
     {"p1.txt", "p2.txt"}, {},
     [](const std::string& dir, const child_run&) { expectCompleteTable(dir + "/m.txt", 2); }},
};

class HostileOutputs : public ::testing::TestWithParam<hostile_case> {};

TEST_P(HostileOutputs, RefusedOrDoneWithoutLoss) { runHostile(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, HostileOutputs, ::testing::ValuesIn(outputCases),
                         [](const ::testing::TestParamInfo<hostile_case>& info) { return caseName(info.param); });

// A new table has the mode an ordinary new file gets under the umask, not the temporary
// file's 0600.
TEST(HostileOutputsMode, NewTableHasTheUmasksMode)
{
    TempDir scratch;
    const std::string dir = scratch.path();
    framesFolder(dir);
    ::unlink((dir + "/d/results.txt").c_str());
    const child_run run = runShell("umask 027 && '" RUMO_BATCH "' --quiet '" + dir + "/d'");
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat info {};
    ASSERT_EQ(::stat((dir + "/d/results.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

}  // namespace
