// The batch tool driven as a script would drive it: a folder of frames in, a table out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <random>
#include <sstream>

#include "batch/json_value.h"
#include "common/child_run.h"
#include "common/test_support.h"
#include "io/format_002.h"
#include "fit/porod.h"

namespace {

// Runs the batch tool through a shell on small temporary folders and checks its exit status, its
// printed text and the files it leaves behind. A fixture fills a folder with two frames that can
// be fitted, three that give no data and some entries the listing must pass over; the other tests
// build their own folder or need none. One helper starts the tool and returns status and text
// together, and the tests then read back results.txt, which appears in the frames' folder when no
// --output is given. Status 0 means a finished run, 2 a wrong command line or unreadable folder, 3
// an output that cannot be written.
struct run_result {
    int status;
    std::string output;
};

run_result runBatch(const std::string& arguments)
{
    child_options options;
    options.seconds = 120;
    // The shell splits the arguments at spaces, so a path holding one would fall apart. The
    // redirection puts the tool's messages into run.out, which lets the tests count and search
    // them there.
    const child_run run = runShell(std::string(RUMO_BATCH) + " " + arguments + " 2>&1", options);
    return {run.status, run.out + (run.timedOut ? run.err : std::string())};
}

// A Porod frame with Gaussian noise of the given relative size.
void writeSimulatedFrame(const std::string& path, const std::vector<double>& truth, unsigned seed,
                         const std::string& sampleName)
{
    // The model and the frame must have the same side, 64, which is also the divisor below: pixel
    // 200 is column 8 of row 3.
    const porod model(64.0);
    detector_frame frame(64, 1.0);
    // A fixed seed gives the same noise on each run, so a fit that succeeds once does not fail by
    // chance later.
    std::mt19937 random(seed);
    std::normal_distribution<double> normal;
    for (int k = 0; k < frame.dataSize; ++k) {
        const double f = model.mValue(k % 64, k / 64, truth);
        // The stored error is the true spread of the noise: a model value of 100 gets the error 3
        // and a count of 100 plus 3 times a normal draw.
        const double e = 0.03 * f;
        frame.counts[k] = f + e * normal(random);
        frame.errors[k] = e;
    }
    write_frame(path, frame);
    std::string text = readText(path);
    // The name goes in as the second line, right after the first line break, so it stands in the
    // header ahead of the counts.
    text.insert(text.find('\n') + 1, "SampleName= " + sampleName + "\n");
    writeText(path, text);
}

// Equal counts leave no shape to find: the frame loads, but the tool reports "no ellipse" for it.
void writeFlatFrame(const std::string& path)
{
    detector_frame frame(8, 1.0);
    for (int k = 0; k < frame.dataSize; ++k) {
        frame.counts[k] = 7;
        frame.errors[k] = 1;
    }
    write_frame(path, frame);
}

class BatchFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeSimulatedFrame(dir.file("a_iso.002"), {2e6, 3.0, 5.0, 0.3, 1.0, 30.4, 33.1}, 1, "iso_p3");
        writeSimulatedFrame(dir.file("b_aniso.002"), {1e6, 3.5, 20.0, 0.6, 1.8, 33.7, 29.2}, 2, "aniso_p35");
        // The header promises a frame of size 16, but three counts follow and no errors, so
        // loading fails.
        writeText(dir.file("c_broken.002"), "DataSize=16\n%Counts\n1 2 3\n");
        writeFlatFrame(dir.file("d_flat.002"));
        // With no pixels declared, the frame gives no data even to a user who can open it despite
        // the mode 0 set next.
        writeText(dir.file("e_unreadable.002"), "DataSize=0\n");
        ::chmod(dir.file("e_unreadable.002").c_str(), 0);
        // This and the next two entries must not appear in the table: a wrong ending, a hidden
        // name and a folder that is named like a frame.
        writeText(dir.file("notes.txt"), "not a frame\n");
        writeText(dir.file(".hidden.002"), "DataSize=0\n%Counts\n%Errors\n");
        ::mkdir(dir.file("sub.002").c_str(), 0755);
    }

    TempDir dir;
};

}  // namespace

TEST_F(BatchFolder, WritesHeaderAndOneLinePerFrameInNameOrder)
{
    const run_result run = runBatch("--quiet --jobs 1 " + dir.path());
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> table = linesOf(readText(dir.file("results.txt")));
    // The header and five frames, a to e; a sixth frame in SetUp changes this count here and in
    // the jobs test.
    ASSERT_EQ(table.size(), 6u);
    EXPECT_EQ(table[0],
              "#samplename filename model chi2 I0(val) I0(err) p(val) p(err) bg(val) bg(err) theta(val) theta(err) "
              "isotropy(val) isotropy(err) x0(val) x0(err) y0(val) y0(err) ");
    // rfind with position 0 is a test for a prefix, which leaves the fitted numbers open. The
    // slash before the name remains because the folder was given without a final one.
    EXPECT_EQ(table[1].rfind("iso_p3 /a_iso.002 Porod ", 0), 0u) << table[1];
    EXPECT_EQ(table[2].rfind("aniso_p35 /b_aniso.002 Porod ", 0), 0u) << table[2];
    EXPECT_EQ(table[3], "UnnamedSample /c_broken.002 No correct data");
    EXPECT_EQ(table[4], "UnnamedSample /d_flat.002 No correct data");
    // As root the file stays readable; otherwise it cannot be opened. Either way: no data.
    EXPECT_NE(table[5].find("e_unreadable.002 No correct data"), std::string::npos) << table[5];
    EXPECT_EQ(linesOf(table[1]).size(), 1u);
    std::istringstream fields(table[1]);
    std::vector<std::string> columns;
    for (std::string f; fields >> f;)
        columns.push_back(f);
    // Four leading columns (sample, file, model, chi2) and a value with its error for each of
    // seven parameters: 4 + 2 * 7 = 18.
    EXPECT_EQ(columns.size(), 18u);
}

TEST_F(BatchFolder, TableDoesNotDependOnTheNumberOfJobs)
{
    ASSERT_EQ(runBatch("--quiet --jobs 1 --output " + dir.file("one.txt") + " " + dir.path()).status, 0);
    ASSERT_EQ(runBatch("--quiet --jobs 2 --output " + dir.file("two.txt") + " " + dir.path()).status, 0);
    const std::string one = readText(dir.file("one.txt"));
    // Without this count, two equally empty tables would pass as equal. The first run's one.txt
    // lies in the folder the second run reads, but its ending keeps it out of the listing.
    EXPECT_EQ(linesOf(one).size(), 6u);
    EXPECT_EQ(one, readText(dir.file("two.txt")));
}

TEST_F(BatchFolder, FolderWithFinalSlashGivesNamesWithoutLeadingSlash)
{
    ASSERT_EQ(runBatch("--quiet " + dir.path() + "/").status, 0);
    const std::vector<std::string> table = linesOf(readText(dir.file("results.txt")));
    ASSERT_GE(table.size(), 2u);
    EXPECT_EQ(table[1].rfind("iso_p3 a_iso.002 Porod ", 0), 0u) << table[1];
}

TEST_F(BatchFolder, JsonLinesParseAndAgreeWithTheTable)
{
    const run_result run = runBatch("--quiet --jobs 2 --json " + dir.file("out.jsonl") + " " + dir.path());
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> table = linesOf(readText(dir.file("results.txt")));
    const std::vector<std::string> json = linesOf(readText(dir.file("out.jsonl")));
    // JSON Lines have no header, so object i belongs to table line i + 1.
    ASSERT_EQ(json.size(), table.size() - 1);
    // In name order. The star accepts any status, since the reason for the last frame depends on
    // whether the user may open it.
    const std::vector<std::string> statuses = {"ok", "ok", "not loaded", "no ellipse", "*"};
    for (size_t i = 0; i < json.size(); ++i) {
        SCOPED_TRACE(json[i]);
        json_value object;
        EXPECT_TRUE(parseJsonObject(json[i], object));
        // Three members joined by single spaces must give the table's line, as in "UnnamedSample"
        // + "/c_broken.002" + "No correct data".
        const std::string line = stringMember(object, "sampleName") + " " + stringMember(object, "fileName") + " " +
                                 stringMember(object, "resultLine");
        EXPECT_EQ(line, table[i + 1]);
        if (statuses[i] != "*")
            EXPECT_EQ(stringMember(object, "status"), statuses[i]);
        // The quotes are part of the search, so that "fit" is not found inside "fitErrors".
        for (const char* key : {"\"file\"", "\"ellipse\"", "\"ellipseErrors\"", "\"sigmaMin\"", "\"sigmaMax\"",
                                "\"regression\"", "\"start\"", "\"startErrors\"", "\"fit\"", "\"fitErrors\"",
                                "\"chi2Start\"", "\"chi2Fit\""})
            EXPECT_NE(json[i].find(key), std::string::npos) << key;
    }
}

TEST(BatchTool, UsageErrorsAndUnreadableFolderExitWithTwo)
{
    struct usage_case {
        const char* arguments;
        const char* message;
    };
    const usage_case cases[] = {
        {"", "no FOLDER"},
        {"--jobs 0 /tmp", "--jobs"},
        {"--jobs x /tmp", "--jobs"},
        {"--frobnicate /tmp", "unknown option"},
        {"/tmp /var", "only one FOLDER"},
        {"--output", "needs a value"},
        {"/nonexistent/rumo/folder", "cannot read folder"},
    };
    for (const usage_case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const run_result run = runBatch(c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        // Exactly one line: the message must not be followed by the usage text or a second
        // complaint.
        EXPECT_EQ(linesOf(run.output).size(), 1u) << run.output;
    }
}

TEST(BatchTool, HelpPrintsUsage)
{
    const run_result run = runBatch("--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("Usage: rumo-batch"), std::string::npos);
}

TEST(BatchTool, EmptyFolderGivesHeaderOnly)
{
    TempDir dir;
    // A folder without frames is no error, and the table is still written.
    ASSERT_EQ(runBatch("--quiet " + dir.path()).status, 0);
    EXPECT_EQ(linesOf(readText(dir.file("results.txt"))).size(), 1u);
}

// The listing takes the entry's type where the file system gives it; links are followed.
TEST(BatchTool, ListsRegularFilesAndLinksToThemOnly)
{
    TempDir dir;
    writeSimulatedFrame(dir.file("a.002"), {2e6, 3.0, 5.0, 0.3, 1.0, 30.4, 33.1}, 1, "iso");
    ::mkdir(dir.file("folder.002").c_str(), 0755);
    // A relative target is resolved from the link's own folder. symlink does not check that the
    // target exists, so the dangling link below can be made.
    ASSERT_EQ(::symlink("a.002", dir.file("b_link.002").c_str()), 0);
    ASSERT_EQ(::symlink("missing.002", dir.file("c_dangling.002").c_str()), 0);
    ASSERT_EQ(::symlink("folder.002", dir.file("d_folder_link.002").c_str()), 0);
    // Opening a pipe for reading waits for a writer, so a tool that took it for a frame would hang
    // until the time limit.
    ASSERT_EQ(::mkfifo(dir.file("e_pipe.002").c_str(), 0644), 0);
    const run_result run = runBatch("--quiet --jobs 2 " + dir.path());
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> table = linesOf(readText(dir.file("results.txt")));
    ASSERT_EQ(table.size(), 3u) << readText(dir.file("results.txt"));
    EXPECT_EQ(table[1].rfind("iso /a.002 Porod ", 0), 0u) << table[1];
    // A link is listed under its own name, while the sample name comes from the frame it points
    // to.
    EXPECT_EQ(table[2].rfind("iso /b_link.002 Porod ", 0), 0u) << table[2];
}

TEST(BatchTool, UnwritableOutputIsReported)
{
    TempDir dir;
    // The table, the JSON Lines and the orientation table alike: status 3 and one line.
    for (const std::string option : {"--output", "--json", "--orientation"}) {
        SCOPED_TRACE(option);
        // The parent folder does not exist, so even root cannot create the file. The frames'
        // folder is empty, which shows that the failure is reported without any frame to process.
        const run_result run = runBatch("--quiet " + option + " /nonexistent/rumo/out.txt " + dir.path());
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(linesOf(run.output).size(), 1u) << run.output;
        EXPECT_NE(run.output.find("cannot write /nonexistent/rumo/out.txt"), std::string::npos) << run.output;
    }
}
