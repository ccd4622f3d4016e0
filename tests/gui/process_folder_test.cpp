// Process Folder: one results line per listed file in "results.txt", with progress.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QProgressBar>
#include <algorithm>
#include <qcustomplot.h>

#include "data/frame_file.h"
#include "fit/processing.h"
#include "simulated_frames.h"
#include "window_fixture.h"

namespace {

const char* const header =
    "#samplename filename model chi2 I0(val) I0(err) p(val) p(err) bg(val) bg(err) theta(val) theta(err) "
    "isotropy(val) isotropy(err) x0(val) x0(err) y0(val) y0(err) ";

}  // namespace

class BatchTest : public FolderWindowTest {
protected:
    // The window started on the folder, its first listed file configured and loaded.
    RUMO& openOnFolder()
    {
        RUMO& w = FolderWindowTest::openOnFolder();
        QObject::connect(w.ui->progressBar_processFolder, &QProgressBar::valueChanged,
                         [this](int value) { progress.push_back(value); });
        return w;
    }

    std::vector<std::string> listing() const
    {
        std::vector<std::string> entries;
        for (int i = 0; i < window->ui->comboBox_workingFile->count(); ++i)
            entries.push_back(window->ui->comboBox_workingFile->itemText(i).toStdString());
        return entries;
    }

    void run()
    {
        progress.clear();
        clearLog();
        capturedStdout([&] { window->ui->pushButton_processFolder->click(); });
    }

    // The line a file must get: its own sample, its name and the core's result text.
    std::string expectedLine(const std::string& path) const
    {
        detector_frame frame(0, 1.0);
        processing_result r;
        capturedStdout([&] {
            if (read_frame(path, frame))
                frame.fileName = path.substr(folder.size());
            r = processFrame(*window->model, frame);
        });
        return resultsLine(frame.sampleName, frame.fileName, r.resultText);
    }

    std::vector<int> progress;
};

TEST_F(BatchTest, ThreeFilesGiveAHeaderThreeLinesAndProgressInSteps)
{
    writeSimulatedFrame(folder + "/a.002", 1, "sample_A");
    writeSimulatedFrame(folder + "/b.002", 2);
    writeSimulatedFrame(folder + "/c.002", 3, "sample_C", {3e6, 3.5, 5.0, 1.2, 1.8, 30.6, 33.3});
    RUMO& w = openOnFolder();
    w.ui->progressBar_processFolder->setValue(7);
    run();

    const std::vector<std::string> entries = listing();
    ASSERT_EQ(entries.size(), 3u);
    const std::vector<std::string> lines = results();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], header);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i + 1], expectedLine(entries[i]));
        EXPECT_NE(lines[i + 1].find(" Porod "), std::string::npos);
    }
    EXPECT_EQ(progress, std::vector<int>({0, 50, 100, 0}));
    EXPECT_TRUE(w.ui->pushButton_processFolder->isEnabled());

    // The last file stays current, processed and shown.
    EXPECT_EQ(w.ui->comboBox_workingFile->currentIndex(), 2);
    EXPECT_EQ(w.workingFile.toStdString(), entries[2]);
    EXPECT_TRUE(w.frame.loaded);
    EXPECT_EQ(w.screenPlot->plottableCount(), 7);
    EXPECT_FALSE(labelImage(w.ui->label_1D_graph).isNull());

    const QStringList log = debugLog();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log[0], "Writing results in :  \"" + QString::fromStdString(folder) + "/results.txt\"");
    for (const std::string& entry : entries)
        EXPECT_TRUE(log.contains("\"" + QString::fromStdString(entry) + "\"")) << entry;

    // A second run overwrites the first.
    run();
    EXPECT_EQ(results(), lines);
}

TEST_F(BatchTest, OneFileLeavesTheBarAloneUntilTheReset)
{
    writeSimulatedFrame(folder + "/only.002", 4, "sample_O");
    RUMO& w = openOnFolder();
    w.ui->progressBar_processFolder->setValue(7);
    run();
    const std::vector<std::string> lines = results();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], expectedLine(folder + "/only.002"));
    EXPECT_EQ(lines[1].rfind("sample_O /only.002 Porod ", 0), 0u) << lines[1];
    EXPECT_EQ(progress, std::vector<int>({0}));
}

TEST_F(BatchTest, EmptyListWritesTheHeaderOnlyAndEmptyFieldWritesNothing)
{
    writeText(folder + "/notes.txt", "no frames here\n");
    RUMO& w = openOnFolder();
    run();
    EXPECT_EQ(readText(folder + "/results.txt"), std::string(header) + "\n");
    EXPECT_TRUE(w.ui->pushButton_processFolder->isEnabled());

    ::unlink((folder + "/results.txt").c_str());
    w.ui->lineEdit_workingFolder->clear();
    run();
    EXPECT_NE(::access((folder + "/results.txt").c_str(), F_OK), 0);
    EXPECT_TRUE(debugLog().isEmpty()) << debugLog().join("\n").toStdString();
}

// Files that do not load: each gets its own sample name (or "UnnamedSample"), its full
// path and "No correct data"; a file that cannot be opened does not inherit the name of
// the frame loaded before it.
TEST_F(BatchTest, FilesThatDoNotLoadGetNoCorrectData)
{
    writeSimulatedFrame(folder + "/good.002", 5, "sample_G");
    writeText(folder + "/garbage.002", "this is not a frame\n");
    writeText(folder + "/short.002", "DataSize=4096\nSampleName= broken_S\n%Counts\n1 2 3 4 5 6 7 8\n");
    writeSimulatedFrame(folder + "/gone.002", 6, "sample_X");
    writeConfigFile("workingFolder='" + folder + "'\nworkingFile='" + folder + "/good.002'\n");
    RUMO& w = openWindow();
    ASSERT_EQ(w.frame.sampleName, "sample_G");
    ASSERT_EQ(::unlink((folder + "/gone.002").c_str()), 0);
    run();

    const std::vector<std::string> entries = listing();
    const std::vector<std::string> lines = results();
    ASSERT_EQ(lines.size(), entries.size() + 1);
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string& path = entries[i];
        std::string expected;
        if (path.find("good") != std::string::npos)
            expected = expectedLine(path);
        else if (path.find("short") != std::string::npos)
            expected = "broken_S " + path + " No correct data";
        else
            expected = "UnnamedSample " + path + " No correct data";
        EXPECT_EQ(lines[i + 1], expected);
    }
}

// The window's table holds the same lines as the batch tool's for the same folder.
TEST_F(BatchTest, SameTableAsTheBatchTool)
{
    writeSimulatedFrame(folder + "/a.002", 11, "sample_A");
    writeSimulatedFrame(folder + "/b.002", 12, "", {5e7, 4.0, 10.0, 0.0, 1.0, 33.2, 30.7});
    writeSimulatedFrame(folder + "/c.002", 13, "sample_C", {1e6, 3.0, 20.0, 2.0, 2.2, 30.8, 33.4});
    writeFlatFrame(folder + "/flat.002");
    writeText(folder + "/garbage.002", "this is not a frame\n");
    writeText(folder + "/short.002", "DataSize=4096\nSampleName= broken_S\n%Counts\n1 2 3 4 5 6 7 8\n");
    openOnFolder();
    run();
    std::vector<std::string> ours = results();
    ASSERT_EQ(ours.size(), 7u);

    const std::string theirsPath = dir.file("batch.txt");
    QProcess tool;
    tool.start(RUMO_BATCH, {"--quiet", "--output", QString::fromStdString(theirsPath), QString::fromStdString(folder)});
    ASSERT_TRUE(tool.waitForFinished(120000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
    std::vector<std::string> theirs = linesOf(readText(theirsPath));

    EXPECT_EQ(ours[0], theirs.at(0));
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs);
}

// A results file that cannot be made is said so in the window; the run still shows every file.
TEST_F(BatchTest, ResultsFileThatCannotBeCreatedIsReportedAndTheRunGoesOn)
{
    writeSimulatedFrame(folder + "/a.002", 1, "sample_A");
    writeSimulatedFrame(folder + "/b.002", 2, "sample_B");
    ASSERT_EQ(::mkdir((folder + "/results.txt").c_str(), 0755), 0);
    RUMO& w = openOnFolder();
    run();

    QProgressBar* bar = w.ui->progressBar_processFolder;
    EXPECT_EQ(bar->format(), "results.txt not written");
    EXPECT_EQ(bar->text(), "results.txt not written");
    EXPECT_EQ(bar->toolTip().toStdString(), "Cannot create " + folder + "/results.txt");
    EXPECT_TRUE(debugLog().contains("Cannot create results file :  \"" + QString::fromStdString(folder) +
                                    "/results.txt\""))
        << debugLog().join("\n").toStdString();
    EXPECT_EQ(debugLog().filter("First linear Regression").size(), 2);
    EXPECT_EQ(w.ui->comboBox_workingFile->currentIndex(), 1);
    EXPECT_FALSE(w.ui->label_resultsNlopt_2->text().isEmpty());

    // A run that can write clears the notice.
    ASSERT_EQ(::rmdir((folder + "/results.txt").c_str()), 0);
    run();
    EXPECT_EQ(bar->format(), "%p%");
    EXPECT_TRUE(bar->toolTip().isEmpty());
    EXPECT_EQ(results().size(), 3u);
}

TEST_F(BatchTest, ResultsFileOnAFullDiskIsReported)
{
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    writeSimulatedFrame(folder + "/a.002", 1, "sample_A");
    ASSERT_EQ(::symlink("/dev/full", (folder + "/results.txt").c_str()), 0);
    RUMO& w = openOnFolder();
    run();
    EXPECT_EQ(w.ui->progressBar_processFolder->format(), "results.txt incomplete");
    EXPECT_TRUE(debugLog().contains("Error writing results file :  \"" + QString::fromStdString(folder) +
                                    "/results.txt\""));
}

// Other slots may run between two files; the line of a file is still its own.
TEST_F(BatchTest, ASlotRunDuringTheBatchDoesNotChangeTheLinesNames)
{
    writeSimulatedFrame(folder + "/a.002", 1, "sample_A");
    writeSimulatedFrame(folder + "/b.002", 2, "sample_B");
    writeSimulatedFrame(folder + "/c.002", 3, "sample_C");
    RUMO& w = openOnFolder();
    // Delivered while the first file's events are processed: loads and processes the next file.
    QMetaObject::invokeMethod(w.ui->pushButton_next, "click", Qt::QueuedConnection);
    run();
    ASSERT_TRUE(debugLog().filter("First linear Regression").size() == 4);
    const std::vector<std::string> entries = listing();
    const std::vector<std::string> lines = results();
    ASSERT_EQ(lines.size(), 4u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(lines[i + 1], expectedLine(entries[i]));
}
