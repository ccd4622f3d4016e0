// Search Folder, Search File, Previous File and Next File.
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QRegularExpression>
#include <QTimer>

#include "simulated_frames.h"
#include "window_fixture.h"

namespace {

// What one click caused, as three numbers in one value, so a single EXPECT_EQ checks loads, fits
// and redraws together.
struct Counts {
    int loads, processes, draws;
    bool operator==(const Counts& o) const
    {
        return loads == o.loads && processes == o.processes && draws == o.draws;
    }
};

// GoogleTest prints a failed comparison through this operator, so a mismatch reads "2 loads, 1
// processes, 2 draws" instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Counts& c)
{
    return os << c.loads << " loads, " << c.processes << " processes, " << c.draws << " draws";
}

}  // namespace

class BrowseTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        folder = QString::fromStdString(dir.file("frames"));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its folder.
        ASSERT_EQ(::mkdir(dir.file("frames").c_str(), 0755), 0);
    }

    // A window listing the given simulated frames, nothing loaded.
    RUMO& openOn(const std::vector<std::string>& names)
    {
        // Each frame gets its own seed, counted up in list order: a.002, b.002 and c.002 are
        // written with 1, 2 and 3.
        uint32_t seed = 1;
        for (const std::string& name : names)
            writeSimulatedFrame(dir.file("frames/" + name), seed++);
        RUMO& w = openWindow();
        // Sets the folder and scans it directly, so the tests start with a filled list without
        // going through Search Folder and its dialog.
        w.workingFolder = folder;
        w.scanWorkingFolder();
        return w;
    }

    // The list holds full paths, folder included; an index outside the list gives an empty string.
    QString entry(int i) const { return window->ui->comboBox_workingFile->itemText(i); }
    int current() const { return window->ui->comboBox_workingFile->currentIndex(); }

    void setBoxes(bool autoload, bool autoprocess)
    {
        window->ui->checkBox_autoload->setChecked(autoload);
        window->ui->checkBox_autoprocess->setChecked(autoprocess);
    }

    // Presses the button and derives the counts from the debug log, which is emptied first so that
    // earlier steps do not add to them. The load and redraw messages must match a whole log entry,
    // while the fit message carries values after its prefix and is therefore matched by a pattern
    // anchored at the start.
    Counts click(QPushButton* button)
    {
        clearLog();
        capturedStdout([&] { button->click(); });
        const QStringList log = debugLog();
        return {static_cast<int>(log.count("loadFile : begin;")),
                static_cast<int>(log.filter(QRegularExpression("^First linear Regression : ")).size()),
                static_cast<int>(log.count("reloadGraphics : begin;"))};
    }

    QString folder;
};

namespace {

// The state of both check boxes, with the work expected from one Next File click and from the
// Previous File click after it.
struct BoxCase {
    bool autoload, autoprocess;
    Counts next, previous;
};

// With Autoprocess on, a step loads even when Autoload is off, because there is nothing to process
// otherwise.
const BoxCase boxCases[] = {
    {false, false, {0, 0, 0}, {0, 0, 0}},
    {true, false, {1, 0, 1}, {1, 0, 1}},
    {false, true, {1, 1, 1}, {1, 1, 1}},
    // Previous File loads and draws, then loads again to process.
    {true, true, {1, 1, 1}, {2, 1, 2}},
};

}  // namespace

// Each round goes from entry 1 to 2 and back to 1, so all four box combinations run on the same
// window and the same pair of files.
TEST_F(BrowseTest, CheckBoxesDecideWhatAStepLoadsAndProcesses)
{
    RUMO& w = openOn({"a.002", "b.002", "c.002"});
    for (const BoxCase& c : boxCases) {
        SCOPED_TRACE(std::string("autoload ") + (c.autoload ? "on" : "off") + ", autoprocess " +
                     (c.autoprocess ? "on" : "off"));
        setBoxes(c.autoload, c.autoprocess);
        // The middle of three entries, so neither step of the round wraps around.
        w.ui->comboBox_workingFile->setCurrentIndex(1);

        EXPECT_EQ(click(w.ui->pushButton_next), c.next);
        EXPECT_EQ(current(), 2);
        EXPECT_EQ(w.workingFile, entry(2));
        // Where the step loads nothing, the frame has no reason to match the current entry, so its
        // name is compared only after a load.
        if (c.next.loads)
            EXPECT_EQ(w.frame.fileName, w.loadedFile.toStdString());

        EXPECT_EQ(click(w.ui->pushButton_previous), c.previous);
        EXPECT_EQ(current(), 1);
        EXPECT_EQ(w.workingFile, entry(1));
        // "Loaded file" is the path with the folder cut off, here "/b.002". It is expected even
        // with both boxes off, so the name follows the step and does not prove that a frame was
        // loaded.
        EXPECT_EQ(w.loadedFile, entry(1).mid(folder.size()));
        EXPECT_TRUE(w.ui->pushButton_next->isEnabled());
        EXPECT_TRUE(w.ui->pushButton_previous->isEnabled());
    }
}

// With three entries, Next File goes from 2 to 0 and Previous File from 0 back to 2.
TEST_F(BrowseTest, StepsWrapAroundBothWays)
{
    RUMO& w = openOn({"a.002", "b.002", "c.002"});
    setBoxes(false, false);
    w.ui->comboBox_workingFile->setCurrentIndex(2);
    click(w.ui->pushButton_next);
    EXPECT_EQ(current(), 0);
    EXPECT_EQ(w.workingFile, entry(0));
    click(w.ui->pushButton_previous);
    EXPECT_EQ(current(), 2);
    EXPECT_EQ(w.workingFile, entry(2));
    // Both boxes were off for both steps, so only the selection has moved.
    EXPECT_FALSE(w.frame.loaded);
}

// Both buttons wrap from entry 0 to entry 0. The index does not change, yet the counts demand a
// load, so a step must not depend on the selection changing.
TEST_F(BrowseTest, OneFileStaysCurrentAndIsReloaded)
{
    RUMO& w = openOn({"only.002"});
    setBoxes(true, false);
    for (QPushButton* button : {w.ui->pushButton_next, w.ui->pushButton_previous}) {
        EXPECT_EQ(click(button), (Counts{1, 0, 1}));
        EXPECT_EQ(current(), 0);
        EXPECT_EQ(w.loadedFile, "/only.002");
        EXPECT_TRUE(w.frame.loaded);
    }
}

// With both boxes on, the loads and redraws are the same as with files, one for Next File and two
// for Previous File, but the fit count drops to 0 because no frame gets loaded.
TEST_F(BrowseTest, EmptyListSelectsNothingAndLoadsNothing)
{
    RUMO& w = openOn({});
    setBoxes(true, true);
    for (QPushButton* button : {w.ui->pushButton_next, w.ui->pushButton_previous}) {
        EXPECT_EQ(click(button), button == w.ui->pushButton_next ? (Counts{1, 0, 1}) : (Counts{2, 0, 2}));
        EXPECT_EQ(current(), -1);
        EXPECT_TRUE(w.workingFile.isEmpty());
        EXPECT_TRUE(w.loadedFile.isEmpty());
        EXPECT_FALSE(w.frame.loaded);
        EXPECT_TRUE(button->isEnabled());
    }
}

// The buttons are off while a step loads and processes.
TEST_F(BrowseTest, ButtonsAreDisabledDuringTheStep)
{
    RUMO& w = openOn({"a.002", "b.002"});
    setBoxes(true, true);
    // A Qt message handler is a plain function pointer, so the lambda below cannot capture.
    // Statics are how it reaches the window and the list; the list is cleared because statics
    // outlive a single run of the test.
    static RUMO* observed;
    static QStringList states;
    observed = &w;
    states.clear();
    // Notes both buttons at the moment a load begins, as "previous next" with 1 for enabled.
    // Looking after the click would be too late, since the buttons are on again by then.
    QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        if (text == "loadFile : begin;")
            states << QString("%1 %2").arg(observed->ui->pushButton_previous->isEnabled())
                          .arg(observed->ui->pushButton_next->isEnabled());
    });
    capturedStdout([&] {
        w.ui->pushButton_next->click();
        w.ui->pushButton_previous->click();
    });
    // Puts the earlier handler back before the checks, so that the later messages no longer reach
    // this one.
    qInstallMessageHandler(previous);
    // One entry for each load: Next File loads once and Previous File twice with both boxes on,
    // which makes three.
    EXPECT_EQ(states, QStringList({"0 0", "0 0", "0 0"}));
    EXPECT_TRUE(w.ui->pushButton_next->isEnabled());
}

// Search Folder lists the folder and keeps the screen and "Loaded file" consistent: with
// Autoload the first entry is loaded and drawn, without it the screen is cleared.
TEST_F(BrowseTest, SearchFolderListsTheChosenFolderAndShowsItsFirstEntry)
{
    RUMO& w = openOn({"a.002", "b.002"});
    // Empties the list that openOn() filled, so the entries checked below can only come from the
    // button.
    w.workingFolder.clear();
    w.scanWorkingFolder();
    // Stands in for the dialog, so the click returns at once with this path.
    w.chooseFolder = [&] { return folder; };
    clearLog();
    w.ui->pushButton_searchFolder->click();
    EXPECT_EQ(w.workingFolder, folder);
    EXPECT_EQ(w.ui->lineEdit_workingFolder->text(), folder);
    EXPECT_EQ(w.ui->comboBox_workingFile->count(), 2);
    EXPECT_EQ(w.workingFile, entry(0));
    EXPECT_TRUE(w.loadedFile.startsWith("/"));
    EXPECT_TRUE(w.frame.loaded);
    EXPECT_TRUE(debugLog().contains("loadFile : begin;"));
    EXPECT_FALSE(labelImage(w.ui->label_screen).isNull());
    EXPECT_EQ(w.ui->label_loadedFile_2->text(), w.loadedFile);

    // Without Autoload: the entry is named, and nothing of the previous frame stays.
    w.ui->checkBox_autoload->setChecked(false);
    // Drops the load message of the first click, which would otherwise fail the check that this
    // one loads nothing.
    clearLog();
    w.ui->pushButton_searchFolder->click();
    EXPECT_FALSE(w.frame.loaded);
    EXPECT_FALSE(debugLog().contains("loadFile : begin;"));
    EXPECT_TRUE(labelImage(w.ui->label_screen).isNull());
    EXPECT_EQ(w.ui->label_loadedFile_2->text(), w.loadedFile);

    // Cancelled: the empty path is taken over.
    w.chooseFolder = [] { return QString(); };
    w.ui->pushButton_searchFolder->click();
    EXPECT_TRUE(w.workingFolder.isEmpty());
    EXPECT_TRUE(w.ui->lineEdit_workingFolder->text().isEmpty());
    EXPECT_EQ(w.ui->comboBox_workingFile->count(), 0);
    EXPECT_TRUE(w.workingFile.isEmpty());
}

TEST_F(BrowseTest, SearchFileListsItsFolderWithTheFileCurrentAndLoadsIt)
{
    RUMO& w = openOn({"a.002", "b.002", "c.002"});
    w.chooseFile = [&] { return folder + "/b.002"; };
    clearLog();
    w.ui->pushButton_searchFile->click();
    // The folder is the path up to and including its last "/", so "b.002" remains as the loaded
    // file. Search Folder keeps the folder without the slash, and its loaded name starts with "/"
    // instead.
    EXPECT_EQ(w.workingFolder, folder + "/");
    EXPECT_EQ(w.ui->lineEdit_workingFolder->text(), folder + "/");
    EXPECT_EQ(w.ui->comboBox_workingFile->count(), 3);
    EXPECT_EQ(w.ui->comboBox_workingFile->currentText(), folder + "/b.002");
    EXPECT_EQ(w.workingFile, folder + "/b.002");
    EXPECT_EQ(w.loadedFile, "b.002");
    // Autoload is on: the chosen file is loaded.
    EXPECT_TRUE(w.frame.loaded);
    EXPECT_TRUE(debugLog().contains("loadFile : begin;"));

    // Cancelled: folder and file are cleared before the scan.
    w.chooseFile = [] { return QString(); };
    w.ui->pushButton_searchFile->click();
    EXPECT_TRUE(w.workingFolder.isEmpty());
    EXPECT_TRUE(w.workingFile.isEmpty());
    EXPECT_EQ(w.ui->comboBox_workingFile->count(), 0);

    // A name without any "/" leaves no folder.
    w.chooseFile = [] { return QString("b.002"); };
    w.ui->pushButton_searchFile->click();
    EXPECT_TRUE(w.workingFolder.isEmpty());
}

namespace {

// The properties of a dialog copied while it was open, because they are checked only after it has
// closed. If seen stays false, no dialog turned up and the other fields hold their defaults.
struct DialogSeen {
    QString title;
    QStringList filters;
    QString selectedFilter;
    bool dirsOnly = false;
    QString directory;
    bool seen = false;
};

// Answers the next modal file dialog by cancelling it, after noting how it was opened.
void cancelNextDialog(DialogSeen& seen)
{
    // The click blocks inside the dialog's own event loop, so the answer has to be arranged
    // beforehand; the timer fires within that loop.
    auto* poll = new QTimer;
    int attempts = 0;
    // The attempt counter is the lambda's own copy, kept between ticks by mutable. The result is
    // held by reference, so the caller's object must outlive the polling.
    QObject::connect(poll, &QTimer::timeout, [poll, &seen, attempts]() mutable {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            seen.title = dialog->windowTitle();
            seen.filters = dialog->nameFilters();
            seen.selectedFilter = dialog->selectedNameFilter();
            seen.dirsOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
            seen.directory = dialog->directory().absolutePath();
            seen.seen = true;
            // Closes the dialog as Cancel would, which lets the blocked click return. Without a
            // dialog, polling goes on at 10 ms steps and gives up at the 500th tick, after about
            // five seconds.
            dialog->reject();
        } else if (++attempts < 500) {
            return;
        }
        poll->stop();
        // The timer has no parent and must free itself. Deletion is deferred because this code
        // runs inside the timer's own signal.
        poll->deleteLater();
    });
    poll->start(10);
}

}  // namespace

// Leaves chooseFolder and chooseFile as the window set them, so the real dialogs open and are
// cancelled from the timer.
TEST_F(BrowseTest, TheWindowsOwnDialogsAskForAFolderAndForAFrameFile)
{
    RUMO& w = openOn({"a.002"});
    // Both open in the working folder.
    const QString working = QDir(w.workingFolder).absolutePath();
    DialogSeen folderDialog;
    cancelNextDialog(folderDialog);
    w.ui->pushButton_searchFolder->click();
    ASSERT_TRUE(folderDialog.seen);
    EXPECT_EQ(folderDialog.title, "Choose Folder");
    EXPECT_TRUE(folderDialog.dirsOnly);
    EXPECT_EQ(folderDialog.directory, working);
    EXPECT_TRUE(w.workingFolder.isEmpty());

    // Cancelling the first dialog emptied the working folder, so it is set again for the second
    // dialog to open there.
    w.workingFolder = working;
    DialogSeen fileDialog;
    cancelNextDialog(fileDialog);
    w.ui->pushButton_searchFile->click();
    EXPECT_EQ(fileDialog.directory, working);
    ASSERT_TRUE(fileDialog.seen);
    EXPECT_EQ(fileDialog.title, "Choose File");
    // Every image format the folder scan lists is offered, and first; the ".002" frames alone stay a choice.
    EXPECT_EQ(fileDialog.filters,
              QStringList({"Detector images (*.002 *.edf *.tif *.tiff *.cbf *.h5 *.hdf5 *.nxs)", "Text files (*.002)"}));
    EXPECT_EQ(fileDialog.selectedFilter, fileDialog.filters.value(0));
    EXPECT_TRUE(w.workingFile.isEmpty());
}
