// rumo-batch --integrate as a careless user or script gives it: bins and ranges that are
// none, corrections out of range, its options without it, its folder a file, the profiles'
// folder or the place of another output, frames without a geometry, old files, links and
// stacks. Each case either does the work or refuses before writing anything.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "hostile/hostile_case.h"
#include "io/format_002.h"

namespace {

const std::string examples = std::string(RUMO_SOURCE_DIR) + "/examples/";
const std::string previousTable = "the previous table\n";

void makeFolder(const std::string& path) { ::mkdir(path.c_str(), 0755); }

// dir/d: two ".002" frames that fit and carry no geometry; results.txt an earlier table.
void framesFolder(const std::string& dir)
{
    makeFolder(dir + "/d");
    writeText(dir + "/d/a.002", readText(examples + "01_isotropic.002"));
    writeText(dir + "/d/b.002", readText(examples + "03_tilted.002"));
    writeText(dir + "/d/results.txt", previousTable);
}

// dir/d/s.edf: the isotropic example as an EDF stack of three float32 images.
void stackFolder(const std::string& dir)
{
    makeFolder(dir + "/d");
    detector_frame frame;
    ASSERT_TRUE(read_frame(examples + "01_isotropic.002", frame));
    std::string bytes;
    for (int i = 1; i <= 3; ++i) {
        std::string header = "{\nHeaderID = EH:00000" + std::to_string(i) + ":000000:000000 ;\nImage = " +
                             std::to_string(i) + " ;\nByteOrder = LowByteFirst ;\nDataType = FloatValue ;\nDim_1 = " +
                             std::to_string(frame.size) + " ;\nDim_2 = " + std::to_string(frame.size) +
                             " ;\nSize = " + std::to_string(4 * frame.counts.size()) + " ;\n";
        header.resize(510, ' ');
        bytes += header + "}\n";
        for (double count : frame.counts) {
            const float value = static_cast<float>(count);
            char raw[4];
            std::memcpy(raw, &value, 4);
            bytes.append(raw, 4);
        }
    }
    writeText(dir + "/d/s.edf", bytes);
}

std::vector<std::string> dataLines(const std::string& text)
{
    std::vector<std::string> lines;
    for (const std::string& line : linesOf(text))
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

// Each named file of folder a whole average: its comment lines, then rows of three numbers.
void expectWholeAverages(const std::string& folder, const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        const file_bytes file = bytesOf(folder + "/" + name);
        ASSERT_TRUE(file.exists) << name;
        EXPECT_EQ(file.bytes.rfind("# RUMO azimuthal average\n", 0), 0u) << name;
        EXPECT_EQ(file.bytes.back(), '\n') << name;
        const std::vector<std::string> rows = dataLines(file.bytes);
        EXPECT_GE(rows.size(), 5u) << name;
        for (const std::string& row : rows) {
            double q = 0, i = 0, e = 0;
            char rest = 0;
            EXPECT_EQ(std::sscanf(row.c_str(), "%lf %lf %lf %c", &q, &i, &e, &rest), 3) << name << ": " << row;
            EXPECT_GT(q, 0.0) << row;
            EXPECT_GT(e, 0.0) << row;
        }
    }
}

// A refusal: one line on standard error, and none of the named outputs made.
std::function<void(const std::string&, const child_run&)> refusedWithOneLine(std::vector<std::string> absent = {})
{
    return [absent](const std::string& dir, const child_run& run) {
        EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
        for (const std::string& name : absent)
            EXPECT_FALSE(bytesOf(dir + "/" + name).exists || ::access((dir + "/" + name).c_str(), F_OK) == 0)
                << name << " was made";
    };
}

const std::vector<std::string> geometry = {"--geometry", "172e-6:2:6"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<hostile_case> integrateCases = {
    // Values that are none, each refused in its own words, before anything is written.
    {"bins_zero", framesFolder, RUMO_BATCH, {"--quiet", "--integrate", "{dir}/I", "--bins", "0", "{dir}/d"}, 2,
     "rumo-batch: --bins takes a whole number from 1 to 1000000, not '0'", {"d/results.txt"}, {},
     refusedWithOneLine({"I"})},
    {"bins_beyond_memory", framesFolder, RUMO_BATCH,
     {"--quiet", "--integrate", "{dir}/I", "--bins", "99999999999", "{dir}/d"}, 2,
     "rumo-batch: --bins takes a whole number from 1 to 1000000, not '99999999999'", {"d/results.txt"}, {},
     refusedWithOneLine({"I"})},
    {"bins_not_whole", framesFolder, RUMO_BATCH, {"--quiet", "--integrate", "{dir}/I", "--bins", "2e2", "{dir}/d"},
     2, "--bins takes a whole number", {"d/results.txt"}, {}, refusedWithOneLine({"I"})},
    {"bins_negative", framesFolder, RUMO_BATCH, {"--quiet", "--integrate", "{dir}/I", "--bins", "-5", "{dir}/d"}, 2,
     "", {"d/results.txt"}, {}, refusedWithOneLine({"I"})},
    {"q_range_reversed", framesFolder, RUMO_BATCH,
     {"--quiet", "--integrate", "{dir}/I", "--q-range", "0.02:0.002", "{dir}/d"}, 2,
     "rumo-batch: --q-range takes QMIN:QMAX in 1/\u00C5, 0 <= QMIN < QMAX, not '0.02:0.002'", {"d/results.txt"}, {},
     refusedWithOneLine({"I"})},
    {"q_range_negative", framesFolder, RUMO_BATCH,
     {"--quiet", "--integrate", "{dir}/I", "--q-range", "-0.1:0.2", "{dir}/d"}, 2, "--q-range takes QMIN:QMAX",
     {"d/results.txt"}, {}, refusedWithOneLine({"I"})},
    {"q_range_not_a_number", framesFolder, RUMO_BATCH,
     {"--quiet", "--integrate", "{dir}/I", "--q-range", "nan:1", "{dir}/d"}, 2, "--q-range takes QMIN:QMAX",
     {"d/results.txt"}, {}, refusedWithOneLine({"I"})},
    {"q_range_one_end", framesFolder, RUMO_BATCH,
     {"--quiet", "--integrate", "{dir}/I", "--q-range", "0.1", "{dir}/d"}, 2, "--q-range takes QMIN:QMAX",
     {"d/results.txt"}, {}, refusedWithOneLine({"I"})},
    {"polarisation_beyond_one", framesFolder, RUMO_BATCH,
     {"--quiet", "--integrate", "{dir}/I", "--polarisation", "1.5", "{dir}/d"}, 2,
     "rumo-batch: --polarisation takes a factor from -1 to 1, not '1.5'", {"d/results.txt"}, {},
     refusedWithOneLine({"I"})},
    {"polarisation_infinite", framesFolder, RUMO_BATCH,
     {"--quiet", "--integrate", "{dir}/I", "--polarisation", "-inf", "{dir}/d"}, 2,
     "--polarisation takes a factor from -1 to 1", {"d/results.txt"}, {}, refusedWithOneLine({"I"})},
    // The options of the average without the average.
    {"bins_without_integrate", framesFolder, RUMO_BATCH, {"--quiet", "--bins", "10", "{dir}/d"}, 2,
     "rumo-batch: --bins goes with --integrate DIR (see --help)", {"d/results.txt"}, {}, refusedWithOneLine()},
    {"solid_angle_without_integrate", framesFolder, RUMO_BATCH, {"--quiet", "--solid-angle", "{dir}/d"}, 2,
     "rumo-batch: --solid-angle goes with --integrate DIR (see --help)", {"d/results.txt"}, {},
     refusedWithOneLine()},
    {"integrate_in_a_merge", framesFolder, RUMO_BATCH,
     {"--merge", "--output", "{dir}/m.txt", "--integrate", "{dir}/I", "{dir}/d/results.txt"}, 2,
     "rumo-batch: --merge takes only --output and the parts", {"d/results.txt"}, {}, refusedWithOneLine({"I", "m.txt"})},
    // Its folder.
    {"integrate_folder_is_a_file",
     [](const std::string& dir) {
         framesFolder(dir);
         writeText(dir + "/i.txt", previousTable);
     },
     RUMO_BATCH, {"--quiet", "--integrate", "{dir}/i.txt", "{dir}/d"}, 3,
     "rumo-batch: cannot write the azimuthal averages to {dir}/i.txt: Not a directory", {"i.txt", "d/results.txt"},
     {}, refusedWithOneLine()},
    {"integrate_folder_under_a_file",
     [](const std::string& dir) {
         framesFolder(dir);
         writeText(dir + "/i.txt", previousTable);
     },
     RUMO_BATCH, {"--quiet", "--integrate", "{dir}/i.txt/I", "{dir}/d"}, 3,
     "rumo-batch: cannot write the azimuthal averages to {dir}/i.txt/I: Not a directory", {"i.txt", "d/results.txt"},
     {}, refusedWithOneLine()},
    // Both would write <name>.dat: refused, and the folder made for them taken away again.
    {"integrate_and_profile_one_folder", framesFolder, RUMO_BATCH,
     with({"--quiet", "--profile", "{dir}/P", "--integrate", "{dir}/./P"}, with(geometry, {"{dir}/d"})), 2,
     "rumo-batch: --integrate {dir}/./P and --profile {dir}/P are one folder", {"d/results.txt"}, {},
     refusedWithOneLine({"P"})},
    {"output_in_the_integrate_folder",
     [](const std::string& dir) {
         framesFolder(dir);
         makeFolder(dir + "/I");
         writeText(dir + "/I/a.002.dat", previousTable);
     },
     RUMO_BATCH, {"--quiet", "--integrate", "{dir}/I", "--json", "{dir}/I/a.002.dat", "{dir}/d"}, 2,
     "rumo-batch: --json {dir}/I/a.002.dat is where --integrate {dir}/I writes an azimuthal average of {dir}/d/a.002",
     {"I/a.002.dat", "d/results.txt"}, {}, refusedWithOneLine()},
    // Frames without a geometry: one line each, no file, an old one removed, the run goes on.
    {"frames_without_geometry",
     [](const std::string& dir) {
         framesFolder(dir);
         makeFolder(dir + "/I");
         writeText(dir + "/I/a.002.dat", previousTable);
         writeText(dir + "/I/other.dat", previousTable);
     },
     RUMO_BATCH, {"--quiet", "--jobs", "2", "--integrate", "{dir}/I", "{dir}/d"}, 0,
     "Not integrated : no geometry (pixel size, distance, wavelength) in {dir}/d/b.002", {"I/other.dat"}, {},
     [](const std::string& dir, const child_run& run) {
         EXPECT_NE(run.err.find("Not integrated : no geometry (pixel size, distance, wavelength) in " + dir +
                                "/d/a.002"),
                   std::string::npos)
             << run.err;
         EXPECT_NE(run.err.find("rumo-batch: removed the old azimuthal average " + dir + "/I/a.002.dat"),
                   std::string::npos)
             << run.err;
         EXPECT_FALSE(bytesOf(dir + "/I/a.002.dat").exists);
         EXPECT_FALSE(bytesOf(dir + "/I/b.002.dat").exists);
         EXPECT_EQ(linesOf(readText(dir + "/d/results.txt")).size(), 3u);
     }},
    // A link in the folder is replaced, its target kept; every frame gets its whole file.
    {"average_behind_a_link",
     [](const std::string& dir) {
         framesFolder(dir);
         makeFolder(dir + "/I");
         writeText(dir + "/victim.txt", "the victim\n");
         ASSERT_EQ(::symlink("../victim.txt", (dir + "/I/a.002.dat").c_str()), 0);
     },
     RUMO_BATCH, with({"--quiet", "--integrate", "{dir}/I", "--bins", "40"}, with(geometry, {"{dir}/d"})), 0, "",
     {"victim.txt"}, {},
     [](const std::string& dir, const child_run& run) {
         EXPECT_EQ(run.err, "");
         expectWholeAverages(dir + "/I", {"a.002.dat", "b.002.dat"});
         EXPECT_EQ(runShell("ls -A '" + dir + "/I'").out, "a.002.dat\nb.002.dat\n");
     }},
    // A stack: one file per frame, by the profiles' names; a million bins stay within memory.
    {"stack_of_three_a_million_bins", stackFolder, RUMO_BATCH,
     with({"--quiet", "--integrate", "{dir}/I", "--bins", "1000000", "--solid-angle", "--polarisation", "0"},
          with(geometry, {"{dir}/d"})),
     0, "", {}, {},
     [](const std::string& dir, const child_run&) {
         EXPECT_EQ(runShell("ls -A '" + dir + "/I'").out, "s.edf_0.dat\ns.edf_1.dat\ns.edf_2.dat\n");
         expectWholeAverages(dir + "/I", {"s.edf_0.dat", "s.edf_1.dat", "s.edf_2.dat"});
         // Three identical images, three identical averages.
         EXPECT_EQ(dataLines(readText(dir + "/I/s.edf_0.dat")), dataLines(readText(dir + "/I/s.edf_2.dat")));
     }},
};

class HostileIntegrate : public ::testing::TestWithParam<hostile_case> {};

TEST_P(HostileIntegrate, RefusedOrDoneWithoutLoss) { runHostile(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, HostileIntegrate, ::testing::ValuesIn(integrateCases),
                         [](const ::testing::TestParamInfo<hostile_case>& info) { return caseName(info.param); });

}  // namespace
