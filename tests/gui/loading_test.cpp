/*
 * Exercises the way the window goes from a folder on disk to a drawn frame: listing the frames,
 * picking one, deriving its short name, reading it and painting the colour map. Tests either write
 * a config file and then open the window, so that the frame is loaded at start, or open it first
 * and set its fields before calling a step directly. Results are read back from the widgets, the
 * frame, the plot and the debug log. The log accumulates, so tests that compare it whole clear it
 * just before the step they check.
 */
#include <sys/stat.h>

#include <QPixmap>
#include <cmath>
#include <limits>
#include <qcustomplot.h>

#include "window_fixture.h"

namespace {

// Returns the texts in display order, so one comparison with the expected list covers content,
// order and count together.
QStringList comboEntries(const RUMO& w)
{
    QStringList entries;
    for (int i = 0; i < w.ui->comboBox_workingFile->count(); ++i)
        entries << w.ui->comboBox_workingFile->itemText(i);
    return entries;
}

}  // namespace

// Builds a folder in which three of the entries are frames and the rest are near misses that a
// scan has to leave out.
class FolderScanTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        folder = QString::fromStdString(dir.file("frames"));
        ASSERT_EQ(::mkdir(dir.file("frames").c_str(), 0755), 0);
        // The names after c.002 each break the pattern in one way: text after the extension, a
        // longer extension, a leading dot, or another extension altogether.
        for (const char* name : {"a.002", "b.002", "c.002", "x.002.bak", "x.0021", ".hidden.002", "notes.txt"})
            writeText(dir.file("frames/") + name, frameText());
        // y.002 matches by name but is a directory, so a scan that looked at names alone would
        // list four entries.
        ASSERT_EQ(::mkdir(dir.file("frames/y.002").c_str(), 0755), 0);
        listing << folder + "/a.002" << folder + "/b.002" << folder + "/c.002";
    }

    QString folder;
    // Full paths in name order; an index here is also the index expected in the combo box, so
    // listing[1] is b.002 at position 1.
    QStringList listing;
};

TEST_F(FolderScanTest, ListsTheFramesInNameOrderAndSelectsTheConfiguredOne)
{
    // The configured file is the middle entry, so a window that ignored the setting and took the
    // first or last one would fail.
    writeConfigFile("workingFolder='" + folder.toStdString() + "'\nworkingFile='" + listing[1].toStdString() + "'\n");
    RUMO& w = openWindow();

    EXPECT_EQ(comboEntries(w), listing);
    EXPECT_EQ(w.ui->label_nbFiles_2->text(), "3");
    EXPECT_EQ(w.ui->lineEdit_workingFolder->text(), folder);
    EXPECT_EQ(w.ui->comboBox_workingFile->currentIndex(), 1);
    EXPECT_EQ(w.workingFile, listing[1]);
    // The folder is given without a final separator, so cutting off its length leaves the
    // separator in place: "/b.002".
    EXPECT_EQ(w.loadedFile, listing[1].mid(folder.length()));
    EXPECT_TRUE(w.loadedFile.startsWith("/"));
    EXPECT_EQ(w.ui->label_loadedFile_2->text(), w.loadedFile);

    // Every entry is logged as a quoted path.
    for (const QString& entry : listing)
        EXPECT_TRUE(debugLog().contains("\"" + entry + "\"")) << entry.toStdString();
}

TEST_F(FolderScanTest, UnlistedConfiguredFileFallsBackToTheFirstEntry)
{
    // A.002 differs from the listed a.002 only in case, so this also requires the match to be
    // case-sensitive.
    writeConfigFile("workingFolder='" + folder.toStdString() + "'\nworkingFile='" + folder.toStdString() +
                    "/A.002'\n");
    RUMO& w = openWindow();
    EXPECT_EQ(w.ui->comboBox_workingFile->currentIndex(), 0);
    EXPECT_EQ(w.workingFile, listing[0]);
    // The fallback entry is not merely selected: the frame itself was read and carries its name.
    EXPECT_EQ(w.frame.fileName, w.loadedFile.toStdString());
    EXPECT_TRUE(w.frame.loaded);
}

TEST_F(FolderScanTest, FolderWithFinalSeparatorGivesNamesWithoutLeadingSeparator)
{
    RUMO& w = openWindow();
    // The extra separator makes the folder one character longer, so the cut now takes the slash
    // too and leaves "c.002" instead of "/c.002".
    w.workingFolder = folder + "/";
    // Set before the scan, because the scan looks for this path among the entries to decide the
    // selection. The path has a single slash, so entries built with a doubled one would not match
    // it.
    w.workingFile = folder + "/c.002";
    w.scanWorkingFolder();
    for (const QString& entry : comboEntries(w))
        EXPECT_FALSE(entry.contains("//")) << entry.toStdString();
    EXPECT_EQ(w.ui->comboBox_workingFile->count(), 3);
    EXPECT_EQ(w.workingFile, folder + "/c.002");
    EXPECT_EQ(w.loadedFile, "c.002");
    EXPECT_EQ(w.ui->label_loadedFile_2->text(), "c.002");
}

TEST_F(FolderScanTest, MissingFolderEmptiesListAndSelection)
{
    RUMO& w = openWindow();
    w.workingFolder = folder;
    w.workingFile = listing[0];
    w.scanWorkingFolder();
    // Without a filled list first, the zero count below would prove nothing about clearing.
    ASSERT_EQ(w.ui->comboBox_workingFile->count(), 3);

    w.workingFolder = folder + "/missing";
    w.scanWorkingFolder();
    EXPECT_EQ(w.ui->comboBox_workingFile->count(), 0);
    EXPECT_EQ(w.ui->label_nbFiles_2->text(), "0");
    // The previous file must not survive the empty scan, or a later load would read a file that is
    // no longer on offer.
    EXPECT_TRUE(w.workingFile.isEmpty());
    EXPECT_TRUE(w.loadedFile.isEmpty());
    EXPECT_TRUE(w.ui->label_loadedFile_2->text().isEmpty());
}

TEST_F(FolderScanTest, SelectionTakesTheTypedFolderButKeepsTheList)
{
    RUMO& w = openWindow();
    w.workingFolder = folder;
    w.scanWorkingFolder();
    // Editing the text does not rescan by itself; the new folder is taken over only when a file is
    // selected.
    w.ui->lineEdit_workingFolder->setText("/elsewhere");
    w.ui->comboBox_workingFile->setCurrentIndex(2);
    clearLog();
    w.selectWorkingFile();
    EXPECT_EQ(w.workingFolder, "/elsewhere");
    EXPECT_EQ(w.workingFile, listing[2]);
    // "/elsewhere" has 10 characters, and that many are cut from the path although the file does
    // not lie in that folder.
    EXPECT_EQ(w.loadedFile, listing[2].mid(10));
    EXPECT_EQ(comboEntries(w), listing);
    // The whole log is compared, so the order folder, file, short name counts, and an additional
    // line such as one from a load would fail.
    EXPECT_EQ(debugLog(), QStringList({"\"/elsewhere\"", "\"" + listing[2] + "\"", "\"" + w.loadedFile + "\""}));
}

TEST_F(FolderScanTest, ActivatingAnEntrySelectsItWithoutLoading)
{
    RUMO& w = openWindow();
    w.workingFolder = folder;
    w.scanWorkingFolder();
    ASSERT_FALSE(w.frame.loaded);
    w.ui->comboBox_workingFile->setCurrentIndex(2);
    clearLog();
    // Qt emits activated only for a user's choice, not for setCurrentIndex, so the signal is
    // raised by hand. The int argument selects the overload that carries the index.
    QMetaObject::invokeMethod(w.ui->comboBox_workingFile, "activated", Q_ARG(int, 2));
    EXPECT_EQ(w.workingFile, listing[2]);
    EXPECT_FALSE(w.frame.loaded);
    EXPECT_FALSE(debugLog().contains("loadFile : begin;"));
}

namespace {

// One selection: the typed folder, the only entry in the combo box (empty for no entry), and the
// short name expected from them.
struct NameCase {
    const char* folder;
    const char* file;
    const char* loaded;
};

// "C:/data" has 7 characters, so "C:/data/a.002" becomes "/a.002"; with the final slash it has 8
// and the result is "a.002". A folder as long as the file path or longer leaves an empty name.
const NameCase nameCases[] = {
    {"C:/data", "C:/data/a.002", "/a.002"},
    {"C:/data/", "C:/data/a.002", "a.002"},
    {"C:/data", "", ""},
    {"C:/data", "C:/data", ""},
    {"/a/much/longer/folder", "/x/b.002", ""},
    // Only the length counts, not the text.
    {"/other", "/data/b.002", "b.002"},
};

}  // namespace

TEST_F(WindowTest, LoadedFileIsTheWorkingFileWithoutTheFolderLength)
{
    RUMO& w = openWindow();
    for (const NameCase& c : nameCases) {
        SCOPED_TRACE(std::string(c.folder) + " | " + c.file);
        w.ui->lineEdit_workingFolder->setText(c.folder);
        w.ui->comboBox_workingFile->clear();
        // An empty file name is represented by an empty combo box. Otherwise the added entry
        // becomes the current one by itself, as it is the first in a cleared box.
        if (*c.file)
            w.ui->comboBox_workingFile->addItem(c.file);
        w.selectWorkingFile();
        EXPECT_EQ(w.loadedFile, QString(c.loaded));
    }
}

// Starts the window on a folder with a single frame file whose content the test supplies.
class LoadTest : public WindowTest {
protected:
    // Both files must exist before the window opens, since it reads the config and loads the frame
    // while starting. Tests that call this repeatedly go through window afterwards rather than
    // keep an earlier reference.
    void openOn(const std::string& text)
    {
        writeText(dir.file("frame.002"), text);
        writeConfigFile("workingFolder='" + dir.path() + "'\nworkingFile='" + dir.file("frame.002") + "'\n");
        openWindow();
    }

    // The map is the first plottable, with overlays added after it. The cast gives null if
    // something else sits at index 0.
    QCPColorMap* colourMap() { return qobject_cast<QCPColorMap*>(window->screenPlot->plottable(0)); }
};

TEST_F(LoadTest, LoadedFrameFillsTheColourMapAndTheScreenLabel)
{
    std::vector<double> counts;
    // Values 1 to 16 stored row by row, so column i of row j is at j * 4 + i.
    for (int k = 0; k < 16; ++k)
        counts.push_back(k + 1);
    // The two replaced values were 7 and 13, not the extremes, so the expected colour range stays
    // 1 to 16.
    counts[1 * 4 + 2] = 0;   // column 2, row 1
    counts[3 * 4 + 0] = -5;  // column 0, row 3
    openOn(frameText(counts));
    RUMO& w = *window;

    ASSERT_TRUE(w.frame.loaded);
    EXPECT_EQ(w.frame.fileName, "/frame.002");
    EXPECT_EQ(w.ui->label_loadedFile_2->text(), "/frame.002");

    QCPColorMap* map = colourMap();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->data()->keySize(), 4);
    EXPECT_EQ(map->data()->valueSize(), 4);
    EXPECT_EQ(map->data()->keyRange(), QCPRange(0, 4));
    EXPECT_EQ(map->data()->valueRange(), QCPRange(0, 4));
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            const double v = counts[j * 4 + i];
            // Zero and negative counts have no logarithm; their cells hold NaN, which the colour
            // map leaves undrawn.
            if (v > 0)
                EXPECT_DOUBLE_EQ(map->data()->cell(i, j), v) << i << "," << j;
            else
                EXPECT_TRUE(std::isnan(map->data()->cell(i, j))) << i << "," << j;
        }
    // The colour range runs from the smallest to the largest drawn count.
    EXPECT_EQ(map->dataRange(), QCPRange(1, 16));

    const QImage picture = labelImage(w.ui->label_screen);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(740, 640));
    // The 1D label stays empty until a frame is processed.
    EXPECT_TRUE(labelImage(w.ui->label_1D_graph).isNull());

    const QStringList log = debugLog();
    // Opening the window may log lines before the load, so the comparison starts at the first load
    // and runs to the end of the log. A second load or redraw would show up as extra lines.
    const int begin = log.indexOf("loadFile : begin;");
    ASSERT_GE(begin, 0);
    EXPECT_EQ(log.mid(begin), QStringList({"loadFile : begin;", "Data correclty extracted :  true", "loadFile : end;",
                                           "reloadGraphics : begin;", "reloadGraphics : end;", "Screen updated"}));
}

// A failed load clears the picture: the screen never shows one frame under another's
// name. "Loaded file" names the file and says why it is not loaded; the next good load
// puts both right.
TEST_F(LoadTest, FailedLoadClearsThePictureAndSaysWhy)
{
    openOn(frameText());
    RUMO& w = *window;
    ASSERT_TRUE(w.frame.loaded);
    ASSERT_FALSE(labelImage(w.ui->label_screen).isNull());

    // Same folder, a file that breaks off inside its counts.
    writeText(dir.file("broken.002"), "DataSize=16\n%Counts\n1 2 3 4 5 6 7 8\n");
    // Path and short name are set by hand, bypassing the selection, so they have to be kept in
    // step here: the first is what gets read, the second what the label shows.
    w.workingFile = QString::fromStdString(dir.file("broken.002"));
    w.loadedFile = "/broken.002";
    clearLog();
    w.ui->pushButton_loadFile->click();

    EXPECT_FALSE(w.frame.loaded);
    EXPECT_EQ(debugLog(), QStringList({"loadFile : begin;", "Data correclty extracted :  false", "loadFile : end;",
                                       "reloadGraphics : begin;", "reloadGraphics : end;", "Screen updated"}));
    EXPECT_TRUE(labelImage(w.ui->label_screen).isNull());
    // The file announces 16 values, breaks off after 8 counts and has no %Errors section, hence 8
    // and 0 in the message.
    EXPECT_EQ(w.ui->label_loadedFile_2->text(),
              "/broken.002 (not loaded: 8 Counts values and 0 Errors values instead of 16)");
    EXPECT_TRUE(w.ui->label_loadedFile_2->toolTip().startsWith(w.workingFile));

    // A file that is not there at all.
    w.workingFile = QString::fromStdString(dir.file("gone.002"));
    w.loadedFile = "/gone.002";
    w.ui->pushButton_loadFile->click();
    EXPECT_FALSE(w.frame.loaded);
    EXPECT_EQ(w.ui->label_loadedFile_2->text(), "/gone.002 (not loaded: cannot open the file: No such file or directory)");

    // Back to a good one.
    w.workingFile = QString::fromStdString(dir.file("frame.002"));
    w.loadedFile = "/frame.002";
    w.ui->pushButton_loadFile->click();
    // Recovery has to undo each trace of the failure: the missing picture, the reason after the
    // name and the tool tip.
    EXPECT_TRUE(w.frame.loaded);
    EXPECT_FALSE(labelImage(w.ui->label_screen).isNull());
    EXPECT_EQ(w.ui->label_loadedFile_2->text(), "/frame.002");
    EXPECT_TRUE(w.ui->label_loadedFile_2->toolTip().isEmpty());
    EXPECT_NE(w.ui->label_loadedFile_2->palette().color(QPalette::WindowText), QColor(Qt::red));
}

TEST_F(LoadTest, EmptyWorkingFileSkipsTheReadAndKeepsTheFrame)
{
    openOn(frameText());
    RUMO& w = *window;
    w.workingFile.clear();
    w.loadedFile.clear();
    w.loadFile();
    EXPECT_TRUE(w.frame.loaded);
    // The frame's name follows loadedFile even though nothing was read, while its data and side of
    // 4 stay those of the earlier frame.
    EXPECT_EQ(w.frame.fileName, "");
    EXPECT_EQ(w.frame.size, 4);
}

TEST_F(LoadTest, LoadingStartsFromAScreenWithoutOverlays)
{
    openOn(frameText());
    RUMO& w = *window;
    RUMO::drawEllipses(w.screenPlot, {0, 1, 1, 2, 2}, {1, 2}, true);
    // The map plus four overlay curves; the load must drop the curves and leave only the map.
    ASSERT_EQ(w.screenPlot->plottableCount(), 5);
    w.loadFile();
    EXPECT_EQ(w.screenPlot->plottableCount(), 1);
    EXPECT_NE(colourMap(), nullptr);
}

// A frame whose side asks for more values than its vectors hold must not be read past their end.
TEST_F(LoadTest, FrameWithTooFewValuesForItsSideDrawsTheMissingCellsEmpty)
{
    openOn(frameText());
    RUMO& w = *window;
    ASSERT_TRUE(w.frame.loaded);
    // Changed in memory after a good load: a side of 5 needs 25 values but only 24 are held.
    // resize keeps the first 16 and fills the new places, 16 to 23, with the given value.
    w.frame.dataSize = 24;
    w.frame.size = 5;
    w.frame.counts.resize(24, 8);
    w.frame.errors.resize(24, 1);
    w.reloadGraphics();

    QCPColorMap* map = colourMap();
    EXPECT_EQ(map->data()->keySize(), 5);
    // Cell (3, 4) is index 4 * 5 + 3 = 23, the last value held; cell (4, 4) would be index 24, one
    // past the end, and must come out as NaN.
    EXPECT_DOUBLE_EQ(map->data()->cell(3, 4), 8);
    EXPECT_TRUE(std::isnan(map->data()->cell(4, 4)));
    EXPECT_FALSE(labelImage(w.ui->label_screen).isNull());
}

TEST_F(WindowTest, ReloadWithoutAFrameOnlyLogs)
{
    RUMO& w = openWindow();
    ASSERT_FALSE(w.frame.loaded);
    clearLog();
    w.reloadGraphics();
    // No "Screen updated" line here, unlike a redraw after a load: without a frame the labels are
    // left untouched.
    EXPECT_EQ(debugLog(), QStringList({"reloadGraphics : begin;", "reloadGraphics : end;"}));
    EXPECT_TRUE(labelImage(w.ui->label_screen).isNull());
    EXPECT_TRUE(labelImage(w.ui->label_1D_graph).isNull());
}

TEST_F(LoadTest, EmptyFrameIsDrawnWithoutCells)
{
    // Zero values is a valid size, so the frame counts as loaded and the picture is still painted
    // at full size, just without cells.
    openOn("DataSize=0\n%Counts\n%Errors\n");
    RUMO& w = *window;
    ASSERT_TRUE(w.frame.loaded);
    EXPECT_EQ(colourMap()->data()->keySize(), 0);
    EXPECT_EQ(labelImage(w.ui->label_screen).size(), QSize(740, 640));
}

// The log colour scale spans the frame's counts, not a thousandth of the top count up to it.
TEST_F(LoadTest, ColourRangeFollowsThePositiveFiniteCounts)
{
    struct RangeCase {
        const char* what;
        std::vector<double> counts;
        QCPRange range;
    };
    std::vector<double> offset, withInfinity, flat(16, 5.0);
    // Runs from 6 to 6 + 15 * 123.3 = 1855.5. A lower limit at a thousandth of the top would be
    // 1.8555, clearly apart from 6.
    for (int k = 0; k < 16; ++k)
        offset.push_back(6 + k * 123.3);
    withInfinity = offset;
    // Indices 3 to 5 lie inside the rising series, so both extremes remain and the expected range
    // equals that of the untouched counts.
    withInfinity[3] = 0;
    withInfinity[4] = -2;
    withInfinity[5] = std::numeric_limits<double>::infinity();
    const RangeCase cases[] = {
        {"counts 6 to 1855.5", offset, QCPRange(6, 1855.5)},
        {"zero, negative and infinite counts left out", withInfinity, QCPRange(6, 1855.5)},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        openOn(frameText(c.counts));
        ASSERT_TRUE(window->frame.loaded);
        EXPECT_EQ(colourMap()->dataRange(), c.range);
    }
    // One count everywhere: no span to show, but a usable positive range.
    openOn(frameText(flat));
    // Lowest and highest count are both 5, a range of zero width that a logarithmic axis cannot
    // use. Only the bounds of a usable range are checked, not its exact limits.
    const QCPRange range = colourMap()->dataRange();
    EXPECT_GT(range.lower, 0);
    EXPECT_GE(range.upper, 5);
    EXPECT_TRUE(std::isfinite(range.upper));
}
