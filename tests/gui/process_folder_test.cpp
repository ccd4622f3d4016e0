// Process Folder: one results line per listed file in "results.txt", with progress.
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <qcustomplot.h>

#include "batch_tool_table.h"

#include "io/format_002.h"
#include "fit/frame_processing.h"
#include "simulated_frames.h"
#include "window_fixture.h"

namespace {

const char* const header =
    "#samplename filename model chi2 I0(val) I0(err) p(val) p(err) bg(val) bg(err) theta(val) theta(err) "
    "isotropy(val) isotropy(err) x0(val) x0(err) y0(val) y0(err) ";

// The controls an operator can use at this moment, the folder field counted when it takes typing.
QStringList usableControls(const RUMO& w)
{
    QStringList names;
    for (QWidget* control : std::initializer_list<QWidget*>{
             w.ui->pushButton_searchFolder, w.ui->pushButton_searchFile, w.ui->comboBox_workingFile,
             w.ui->pushButton_previous, w.ui->pushButton_next, w.ui->pushButton_loadFile,
             w.ui->pushButton_processFile, w.ui->pushButton_processFolder, w.ui->pushButton_exit,
             w.ui->pushButton_saveGraphics, w.ui->lineEdit_workingFolder, w.comboBox_model})
        if (control->isEnabled())
            names << control->objectName();
    if (w.ui->lineEdit_workingFolder->isReadOnly())
        names.removeAll("lineEdit_workingFolder");
    return names;
}

const QStringList everyControl = {"pushButton_searchFolder", "pushButton_searchFile", "comboBox_workingFile",
                                  "pushButton_previous",     "pushButton_next",       "pushButton_loadFile",
                                  "pushButton_processFile",  "pushButton_processFolder", "pushButton_exit",
                                  "pushButton_saveGraphics", "lineEdit_workingFolder", "comboBox_model"};

}  // namespace

class ProcessFolderTest : public FolderWindowTest {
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

TEST_F(ProcessFolderTest, ThreeFilesGiveAHeaderThreeLinesAndProgressInSteps)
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

TEST_F(ProcessFolderTest, OneFileLeavesTheBarAloneUntilTheReset)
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

TEST_F(ProcessFolderTest, EmptyListWritesTheHeaderOnlyAndEmptyFieldWritesNothing)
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
TEST_F(ProcessFolderTest, FilesThatDoNotLoadGetNoCorrectData)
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
            expected = "broken_S " + path.substr(folder.size()) + " No correct data";
        else
            expected = "UnnamedSample " + path.substr(folder.size()) + " No correct data";
        EXPECT_EQ(lines[i + 1], expected);
    }
}

// The window's table holds the same lines as the batch tool's for the same folder, in the same order.
TEST_F(ProcessFolderTest, SameTableAsTheBatchTool)
{
    writeSimulatedFrame(folder + "/a.002", 11, "sample_A");
    writeSimulatedFrame(folder + "/b.002", 12, "", {5e7, 4.0, 10.0, 0.0, 1.0, 33.2, 30.7});
    writeSimulatedFrame(folder + "/c.002", 13, "sample_C", {1e6, 3.0, 20.0, 2.0, 2.2, 30.8, 33.4});
    writeFlatFrame(folder + "/flat.002");
    writeText(folder + "/garbage.002", "this is not a frame\n");
    writeText(folder + "/short.002", "DataSize=4096\nSampleName= broken_S\n%Counts\n1 2 3 4 5 6 7 8\n");
    openOnFolder();
    run();
    const std::vector<std::string> ours = results();
    ASSERT_EQ(ours.size(), 7u);
    EXPECT_EQ(ours, batchToolTable(folder, dir.file("batch.txt")));
}

// Both list the folder by file name, whatever order the directory keeps its entries in:
// the files are made in an order unlike their names, with digits and both cases.
TEST_F(ProcessFolderTest, ListsByNameLikeTheBatchToolLineForLine)
{
    const std::vector<std::string> made = {"b.002", "Z.002", "10.002", "a.002", "2.002", "B.002", "_x.002", "A.002"};
    for (size_t i = 0; i < made.size(); ++i) {
        if (i % 3 == 2)
            writeText(folder + "/" + made[i], "this is not a frame\n");
        else
            writeSimulatedFrame(folder + "/" + made[i], 40 + static_cast<uint32_t>(i), "sample_" + std::to_string(i));
    }
    RUMO& w = openOnFolder();
    const std::vector<std::string> byName = {"10.002", "2.002", "A.002", "B.002", "Z.002", "_x.002", "a.002", "b.002"};
    std::vector<std::string> expectedListing;
    for (const std::string& name : byName)
        expectedListing.push_back(folder + "/" + name);
    EXPECT_EQ(listing(), expectedListing);
    EXPECT_EQ(w.ui->comboBox_workingFile->currentIndex(), 0);
    EXPECT_EQ(w.workingFile.toStdString(), folder + "/10.002");

    run();
    const std::vector<std::string> ours = results();
    ASSERT_EQ(ours.size(), made.size() + 1);
    EXPECT_EQ(ours, batchToolTable(folder, dir.file("batch.txt")));
    for (size_t i = 0; i < byName.size(); ++i)
        EXPECT_NE(ours[i + 1].find("/" + byName[i] + " "), std::string::npos) << ours[i + 1];
}

// A results file that cannot be made is said so in the window; the run still shows every file.
TEST_F(ProcessFolderTest, ResultsFileThatCannotBeCreatedIsReportedAndTheRunGoesOn)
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

    // A run that can write replaces the notice with its own end.
    ASSERT_EQ(::rmdir((folder + "/results.txt").c_str()), 0);
    run();
    EXPECT_EQ(bar->format(), "2 frames, results.txt written");
    EXPECT_EQ(bar->toolTip(), QString::fromStdString(folder) + "/results.txt");
    EXPECT_EQ(results().size(), 3u);
}

TEST_F(ProcessFolderTest, ResultsFileOnAFullDiskIsReported)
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

// Slots run between two files; those that would change the list or the frame are locked
// out, so each line is still its own file's: a click on Next must not load and process
// the next file in the middle of the run.
TEST_F(ProcessFolderTest, ASlotRunDuringTheRunDoesNotChangeTheLinesNames)
{
    writeSimulatedFrame(folder + "/a.002", 1, "sample_A");
    writeSimulatedFrame(folder + "/b.002", 2, "sample_B");
    writeSimulatedFrame(folder + "/c.002", 3, "sample_C");
    RUMO& w = openOnFolder();
    // Delivered while the first file's events are processed.
    QMetaObject::invokeMethod(w.ui->pushButton_next, "click", Qt::QueuedConnection);
    run();
    EXPECT_EQ(debugLog().filter("First linear Regression").size(), 3);
    const std::vector<std::string> entries = listing();
    const std::vector<std::string> lines = results();
    ASSERT_EQ(lines.size(), 4u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(lines[i + 1], expectedLine(entries[i]));
}

// Between two files only Exit and Save Graphics can be used; the rest takes no click and
// the folder field no typing. All of it is back afterwards, also after an empty list.
TEST_F(ProcessFolderTest, ControlsThatChangeTheListOrTheFrameAreLockedDuringTheRun)
{
    writeSimulatedFrame(folder + "/a.002", 1, "sample_A");
    writeSimulatedFrame(folder + "/b.002", 2, "sample_B");
    writeSimulatedFrame(folder + "/c.002", 3, "sample_C");
    RUMO& w = openOnFolder();
    ASSERT_EQ(usableControls(w), everyControl);
    int dialogs = 0;
    w.chooseFolder = [&] { ++dialogs; return QString::fromStdString(dir.path()); };
    w.chooseFile = [&] { ++dialogs; return QString::fromStdString(folder + "/c.002"); };

    std::vector<QStringList> seen;
    std::vector<int> seenAt;
    std::function<void()> observe = [&] {
        seen.push_back(usableControls(w));
        seenAt.push_back(w.ui->comboBox_workingFile->currentIndex());
        for (QAbstractButton* button :
             std::initializer_list<QAbstractButton*>{w.ui->pushButton_searchFolder, w.ui->pushButton_searchFile,
                                                     w.ui->pushButton_previous, w.ui->pushButton_next,
                                                     w.ui->pushButton_loadFile, w.ui->pushButton_processFile,
                                                     w.ui->pushButton_processFolder})
            button->click();
        if (seen.size() < 3)
            QTimer::singleShot(0, observe);
    };
    QTimer::singleShot(0, observe);
    run();

    ASSERT_EQ(seen.size(), 3u);
    for (const QStringList& usable : seen)
        EXPECT_EQ(usable, QStringList({"pushButton_exit", "pushButton_saveGraphics"}));
    EXPECT_EQ(seenAt, std::vector<int>({0, 1, 2}));
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(debugLog().filter("First linear Regression").size(), 3);
    EXPECT_EQ(debugLog().filter("Writing results in").size(), 1);
    const std::vector<std::string> entries = listing();
    const std::vector<std::string> lines = results();
    ASSERT_EQ(lines.size(), 4u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(lines[i + 1], expectedLine(entries[i]));
    EXPECT_EQ(usableControls(w), everyControl);

    // A run over an empty list gives every control back as well.
    w.chooseFolder = [&] { return QString::fromStdString(dir.path()); };
    w.ui->pushButton_searchFolder->click();
    ASSERT_EQ(w.ui->comboBox_workingFile->count(), 0);
    run();
    EXPECT_EQ(linesOf(readText(dir.file("results.txt"))).size(), 1u);
    EXPECT_EQ(usableControls(w), everyControl);
}

// Files that leave the folder during the run get "No correct data" under their own names;
// Search Folder cannot shrink the list under the run, which would process the frame in
// hand again under its old name.
TEST_F(ProcessFolderTest, FolderShrinkingDuringTheRunProcessesNoFileTwice)
{
    for (const char* name : {"a", "b", "c", "d"})
        writeSimulatedFrame(folder + "/" + name + ".002", name[0], std::string("sample_") + name);
    RUMO& w = openOnFolder();
    w.chooseFolder = [this] { return QString::fromStdString(folder); };
    QTimer::singleShot(0, [&] {
        for (const char* name : {"/c.002", "/d.002"})
            ::unlink((folder + name).c_str());
        w.ui->pushButton_searchFolder->click();
    });
    run();

    const std::vector<std::string> lines = results();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], expectedLine(folder + "/a.002"));
    EXPECT_EQ(lines[2], expectedLine(folder + "/b.002"));
    EXPECT_EQ(lines[3], "UnnamedSample /c.002 No correct data");
    EXPECT_EQ(lines[4], "UnnamedSample /d.002 No correct data");
    EXPECT_EQ(debugLog().filter("First linear Regression").size(), 2);
    EXPECT_EQ(w.ui->comboBox_workingFile->count(), 4);
}
