// Detector images of every format in the window: the folder scan, stacks, the mask and
// binning settings, Save Graphics names and the entries' grammar.
#include <sys/stat.h>

#include <QDir>
#include <QProgressBar>
#include <QRegularExpression>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "common/child_run.h"
#include "app/working_list_entries.h"
#include "batch_tool_table.h"
#include "support/config_lines.h"
#include "io/format_002.h"
#include "io/file_frames.h"
#include "fit/porod.h"
#include "fit/frame_processing.h"
#include "simulated_frames.h"
#include "window_fixture.h"

namespace {

QStringList comboEntries(const RUMO& w)
{
    QStringList entries;
    for (int i = 0; i < w.ui->comboBox_workingFile->count(); ++i)
        entries << w.ui->comboBox_workingFile->itemText(i);
    return entries;
}

QStringList linesStartingWith(const QStringList& log, const QString& start)
{
    QStringList found;
    for (const QString& line : log)
        if (line.startsWith(start))
            found << line;
    return found;
}

// A 64 x 64 frame of whole counts (so that an EDF copy holds exactly the same), p varied
// by index so that every frame of a stack has its own result.
detector_frame wholeCountFrame(int index)
{
    const porod model(64.0);
    detector_frame frame(64, 1.0);
    std::vector<double> truth = simulatedTruth();
    truth[1] = 3.0 + 0.3 * index;
    capturedStdout([&] { model.simulate(truth, frame, 0.0, 0); });
    for (size_t k = 0; k < frame.counts.size(); ++k) {
        frame.counts[k] = std::round(frame.counts[k]);
        frame.errors[k] = std::sqrt(std::max(frame.counts[k], 1.0));
    }
    frame.loaded = true;
    return frame;
}

// An EDF file of the given frames, written by fabio, titled "stacked". False when
// python3-fabio cannot write it.
bool writeEdfStack(const TempDir& dir, const std::string& path, int frames)
{
    std::string counts;
    for (int i = 0; i < frames; ++i) {
        const std::string name = dir.file("counts" + std::to_string(i) + ".txt");
        std::string text;
        for (double c : wholeCountFrame(i).counts)
            text += std::to_string(static_cast<long long>(c)) + "\n";
        writeText(name, text);
        counts += (i ? "," : "") + name;
    }
    const std::string script =
        "import sys, numpy as np, fabio.edfimage\n"
        "a = [np.loadtxt(p, dtype=np.int32).reshape(64, 64) for p in sys.argv[2].split(',')]\n"
        "img = fabio.edfimage.EdfImage(data=a[0], header={'Title': 'stacked'})\n"
        "for x in a[1:]: img.append_frame(data=x)\n"
        "img.write(sys.argv[1])\n";
    writeText(dir.file("write_stack.py"), script);
    const std::string command = "/usr/bin/python3 " + dir.file("write_stack.py") + " '" + path + "' " + counts;
    const bool written = runShell(command).status == 0;
    for (int i = 0; i < frames; ++i)
        std::remove(dir.file("counts" + std::to_string(i) + ".txt").c_str());
    std::remove(dir.file("write_stack.py").c_str());
    return written;
}

// A side x side ".002" mask: the pixels where marked(column, row) holds have count 1.
template <typename F>
void writeMaskFrame(const std::string& path, int side, F marked)
{
    detector_frame mask(side, 1.0);
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            mask.counts[j * side + i] = marked(i, j) ? 1.0 : 0.0;
            mask.errors[j * side + i] = 1.0;
        }
    capturedStdout([&] { write_frame(path, mask); });
}

// The frame the core makes of path's frame index with these settings.
detector_frame frameFromSource(const std::string& path, int32_t index, int32_t bin, const std::string& maskPath)
{
    frame_load_options options;
    options.bin = bin;
    if (!maskPath.empty()) {
        auto mask = std::make_shared<detector_image>();
        std::string problem;
        bool read = false;
        capturedStdout([&] { read = readMask(maskPath, options.read, *mask, problem); });
        EXPECT_TRUE(read) << problem;
        options.mask = mask;
    }
    std::string problem;
    detector_frame frame(0, 1.0);
    capturedStdout([&] { frame = file_frames(path, options).frame(index, problem); });
    return frame;
}

}  // namespace

class ImageFolderTest : public FolderWindowTest {
protected:
    void processFolder()
    {
        clearLog();
        capturedStdout([&] { window->ui->pushButton_processFolder->click(); });
    }

    QString entry(const std::string& name) const { return QString::fromStdString(folder + "/" + name); }
};

// Files of every extension join the ".002" ones in one name order (upper case first, as
// bytes sort); broken ones give "No correct data" under their full path, and the table is
// rumo-batch's line for line.
TEST_F(ImageFolderTest, EveryFormatIsListedInNameOrderAndGivesTheBatchToolsTable)
{
    writeSimulatedFrame(folder + "/a.002", 1, "sample_a");
    writeSimulatedFrame(folder + "/c.002", 2);
    for (const char* broken : {"x.edf", "b.v1.edf", "D.TIF", "e.h5", "f.cbf", "g.nxs", "h.tiff", "i.hdf5"})
        writeText(folder + "/" + broken, "not an image\n");
    writeText(folder + "/notes.txt", "no\n");
    writeText(folder + "/.hidden.edf", "no\n");
    ASSERT_EQ(::mkdir((folder + "/dir.edf").c_str(), 0755), 0);

    RUMO* opened = nullptr;
    capturedStdout([&] { opened = &openOnFolder(); });
    RUMO& w = *opened;
    const QStringList listing = {entry("D.TIF"), entry("a.002"), entry("b.v1.edf"), entry("c.002"), entry("e.h5"),
                                 entry("f.cbf"), entry("g.nxs"), entry("h.tiff"),   entry("i.hdf5"), entry("x.edf")};
    EXPECT_EQ(comboEntries(w), listing);
    EXPECT_EQ(w.ui->label_nbFiles_2->text(), "10");
    EXPECT_EQ(w.workingFile, listing[0]);
    EXPECT_FALSE(w.frame.loaded);

    processFolder();
    const std::vector<std::string> table = results();
    ASSERT_EQ(table.size(), 11u);
    EXPECT_EQ(table, batchToolTable(folder, dir.file("batch.txt")));
    EXPECT_EQ(table[1], "UnnamedSample /D.TIF No correct data");
    EXPECT_EQ(table[3], "UnnamedSample /b.v1.edf No correct data");
    EXPECT_EQ(table[10], "UnnamedSample /x.edf No correct data");
    EXPECT_EQ(table[2].rfind("sample_a /a.002 ", 0), 0u) << table[2];
    EXPECT_EQ(table[4].rfind("UnnamedSample /c.002 ", 0), 0u) << table[4];
    // Each broken image says why it did not load, once.
    EXPECT_EQ(linesStartingWith(debugLog(), "Frame not loaded :").size(), 8);
}

// A stack is one entry per frame, "<path>#<index>"; each loads its own frame, and Process
// Folder gives each a line named as rumo-batch names it.
TEST_F(ImageFolderTest, AStackIsListedFrameByFrameAndEachFrameGetsItsOwnLine)
{
    const std::string stack = folder + "/stack.edf";
    ASSERT_TRUE(writeEdfStack(dir, stack, 3)) << "python3-fabio is needed";
    writeSimulatedFrame(folder + "/a.002", 1, "sample_a");
    writeSimulatedFrame(folder + "/z.002", 2, "sample_z");

    // The configured frame of the stack is selected and loaded at start-up.
    writeConfigFile("workingFolder='" + folder + "'\nworkingFile='" + stack + "#2'\n");
    RUMO* opened = nullptr;
    capturedStdout([&] { opened = &openWindow(); });
    RUMO& w = *opened;
    EXPECT_EQ(comboEntries(w), QStringList({entry("a.002"), entry("stack.edf#0"), entry("stack.edf#1"),
                                            entry("stack.edf#2"), entry("z.002")}));
    EXPECT_EQ(w.ui->label_nbFiles_2->text(), "5");
    EXPECT_EQ(w.ui->comboBox_workingFile->currentIndex(), 3);
    ASSERT_TRUE(w.frame.loaded);
    EXPECT_EQ(w.frame.fileName, "/stack.edf#2");
    EXPECT_EQ(w.ui->label_loadedFile_2->text(), "/stack.edf#2");
    EXPECT_EQ(w.frame.sampleName, "stacked");

    // Each entry loads its own frame, as the core reads it.
    for (int k = 0; k < 3; ++k) {
        w.ui->comboBox_workingFile->setCurrentIndex(1 + k);
        w.selectWorkingFile();
        capturedStdout([&] { w.loadFile(); });
        const detector_frame expected = frameFromSource(stack, k, 1, "");
        ASSERT_TRUE(w.frame.loaded) << k;
        EXPECT_EQ(w.frame.counts, expected.counts) << k;
        EXPECT_EQ(w.frame.errors, expected.errors) << k;
        EXPECT_EQ(w.frame.counts, wholeCountFrame(k).counts) << k;
        EXPECT_EQ(w.frame.fileName, "/stack.edf#" + std::to_string(k));
    }

    processFolder();
    const std::vector<std::string> table = results();
    ASSERT_EQ(table.size(), 6u);
    EXPECT_EQ(table, batchToolTable(folder, dir.file("batch.txt")));
    for (int k = 0; k < 3; ++k) {
        const std::string name = "stacked /stack.edf#" + std::to_string(k) + " ";
        EXPECT_EQ(table[2 + k].rfind(name, 0), 0u) << table[2 + k];
        EXPECT_EQ(table[2 + k].find("No correct data"), std::string::npos) << table[2 + k];
    }
    EXPECT_NE(table[2], table[3]);

    // A frame the stack does not have is not loaded, under its entry, with one reason.
    w.workingFile = entry("stack.edf#7");
    clearLog();
    capturedStdout([&] { w.loadFile(); });
    EXPECT_FALSE(w.frame.loaded);
    EXPECT_EQ(w.frame.fileName, "/stack.edf#7");
    EXPECT_EQ(w.frame.sampleName, "UnnamedSample");
    EXPECT_EQ(linesStartingWith(debugLog(), "Frame not loaded :"), QStringList({"Frame not loaded : \"no frame 7\""}));
}

// Search File on a stack scans its folder; the file itself is no entry, so the first is taken.
TEST_F(ImageFolderTest, SearchFileOnAStackListsItsFrames)
{
    const std::string stack = folder + "/stack.edf";
    ASSERT_TRUE(writeEdfStack(dir, stack, 2)) << "python3-fabio is needed";
    RUMO& w = openWindow();
    w.chooseFile = [&] { return QString::fromStdString(stack); };
    capturedStdout([&] { w.ui->pushButton_searchFile->click(); });
    EXPECT_EQ(comboEntries(w), QStringList({entry("stack.edf#0"), entry("stack.edf#1")}));
    EXPECT_EQ(w.workingFile, entry("stack.edf#0"));
    // The folder keeps Search File's final "/", so the name has none.
    EXPECT_EQ(w.loadedFile, "stack.edf#0");
}

class ImageSettingsTest : public FolderWindowTest {
protected:
    void openWith(const std::string& settings)
    {
        writeConfigFile("workingFolder='" + folder + "'\nworkingFile='" + folder + "/s.002'\n" + settings);
        capturedStdout([&] { openWindow(); });
    }
};

// The configured binning and mask shape every loaded frame exactly as the core shapes it:
// the window's frame, its labels and its table are the core's and rumo-batch's.
TEST_F(ImageSettingsTest, BinningAndMaskFromTheConfigurationShapeEveryFrame)
{
    writeSimulatedFrame(folder + "/s.002", 1, "sample_s");
    writeSimulatedFrame(folder + "/t.002", 2, "sample_t");
    // A band through the middle and a corner block: the fit must see them gone.
    const std::string maskPath = dir.file("mask.002");
    writeMaskFrame(maskPath, 64, [](int i, int j) { return (i >= 30 && i < 34) || (i < 8 && j < 8); });

    struct Case {
        int bin;
        bool masked;
    };
    for (const Case c : {Case{2, false}, Case{1, true}, Case{2, true}}) {
        SCOPED_TRACE("bin " + std::to_string(c.bin) + (c.masked ? ", masked" : ""));
        std::string settings = c.masked ? "maskFile='" + maskPath + "'\n" : "";
        if (c.bin != 1)
            settings += "binning=" + std::to_string(c.bin) + "\n";
        openWith(settings);
        RUMO& w = *window;
        const detector_frame expected = frameFromSource(folder + "/s.002", 0, c.bin, c.masked ? maskPath : "");
        ASSERT_TRUE(expected.loaded);
        ASSERT_TRUE(w.frame.loaded);
        EXPECT_EQ(w.frame.size, 64 / c.bin);
        EXPECT_EQ(w.frame.counts, expected.counts);
        EXPECT_EQ(w.frame.errors, expected.errors);
        EXPECT_EQ(w.frame.sampleName, "sample_s");
        EXPECT_EQ(w.frame.fileName, "/s.002");
        if (c.masked)
            EXPECT_EQ(w.frame.errors[0], maskedError);

        capturedStdout([&] { w.ui->pushButton_processFile->click(); });
        processing_result r;
        capturedStdout([&] { r = processFrame(*w.model, expected); });
        ASSERT_TRUE(r.processed()) << r.status;
        EXPECT_EQ(w.ui->label_results_2->text().toStdString(), r.startValuesText);
        EXPECT_EQ(w.ui->label_resultsNlopt_2->text().toStdString(), r.fitValuesText);
        EXPECT_EQ(w.ui->label_errors_2->text(), RUMO::shownErrors(r));
        EXPECT_EQ(w.ui->label_chi2_3->text().toStdString(), r.chi2FitText);

        capturedStdout([&] { w.ui->pushButton_processFolder->click(); });
        QStringList options;
        if (c.masked)
            options << "--mask" << QString::fromStdString(maskPath);
        if (c.bin != 1)
            options << "--bin" << QString::number(c.bin);
        EXPECT_EQ(results(), batchToolTable(folder, dir.file("batch.txt"), options));
        // Binned, a comment under the header says which pixels the centres are in.
        const size_t first = c.bin != 1 ? 2 : 1;
        if (c.bin != 1)
            EXPECT_EQ(results().at(1), binnedCentreNote(c.bin));
        EXPECT_EQ(results().at(first), resultsLine("sample_s", "/s.002", r.resultText));
    }
}

// A mask that cannot be read, or of another size than the frames, loads nothing: one
// debug-log line per load says why, and the progress bar tells the operator.
TEST_F(ImageSettingsTest, AMaskThatDoesNotFitLoadsNoFrame)
{
    writeSimulatedFrame(folder + "/s.002", 1, "sample_s");
    const std::string small = dir.file("small.002");
    writeMaskFrame(small, 32, [](int, int) { return false; });
    const std::string missing = dir.file("missing.edf");
    struct Case {
        std::string mask;
        QString reason;
        bool sameAsBatch;    // rumo-batch refuses to run on a mask it cannot read
        std::string sample;  // a file never read has no sample name
    };
    for (const Case& c : {Case{small, "mask is 32 x 32, image is 64 x 64", true, "sample_s"},
                          Case{missing, QString::fromStdString("mask " + missing + " not read: "), false,
                               "UnnamedSample"}}) {
        SCOPED_TRACE(c.mask);
        clearLog();
        openWith("maskFile='" + c.mask + "'\n");
        RUMO& w = *window;
        EXPECT_FALSE(w.frame.loaded);
        EXPECT_EQ(w.frame.fileName, "/s.002");
        const QStringList reasons = linesStartingWith(debugLog(), "Frame not loaded :");
        ASSERT_EQ(reasons.size(), 1);
        EXPECT_TRUE(reasons[0].startsWith("Frame not loaded : \"" + c.reason)) << reasons[0].toStdString();
        EXPECT_EQ(linesStartingWith(debugLog(), "Mask not read :").size(), c.sameAsBatch ? 0 : 1);
        EXPECT_EQ(w.ui->progressBar_processFolder->format(), "Mask not used");
        EXPECT_TRUE(w.ui->progressBar_processFolder->toolTip().startsWith(c.reason));
        EXPECT_TRUE(labelImage(w.ui->label_screen).isNull());

        clearLog();
        capturedStdout([&] { w.ui->pushButton_processFolder->click(); });
        EXPECT_EQ(results().at(1), c.sample + " /s.002 No correct data");
        if (c.sameAsBatch)
            EXPECT_EQ(results(), batchToolTable(folder, dir.file("batch.txt"), {"--mask", QString::fromStdString(c.mask)}));
    }
}

// Binning below 1 bins nothing, with one log line in the words of every front end; Exit
// writes the value back as it was read.
TEST_F(ImageSettingsTest, BinningBelowOneIsNoBinning)
{
    writeSimulatedFrame(folder + "/s.002", 1, "sample_s");
    detector_frame plain(0, 1.0);
    capturedStdout([&] { read_frame(folder + "/s.002", plain); });
    for (const char* value : {"0", "-3"}) {
        SCOPED_TRACE(value);
        clearLog();
        openWith(std::string("binning=") + value + "\n");
        RUMO& w = *window;
        ASSERT_TRUE(w.frame.loaded);
        EXPECT_EQ(w.frame.counts, plain.counts);
        EXPECT_EQ(w.frame.errors, plain.errors);
        EXPECT_EQ(debugLog().filter("binning"),
                  QStringList({"Configuration not usable, left out : \"binning: needs a whole number from 1 to 1024\""}));
        w.writeConfig();
        EXPECT_NE(readText(dir.file("rumogui.conf")).find(std::string("\nbinning=") + value + "\n"), std::string::npos);
    }
}

// Exit writes maskFile and binning only when set: a configuration without them, or with
// binning 1, comes back byte for byte as without these keys; one with them keeps them.
TEST_F(ImageSettingsTest, ExitWritesMaskAndBinningOnlyWhenSet)
{
    writeSimulatedFrame(folder + "/s.002", 1);
    const std::string maskPath = dir.file("mask.002");
    writeMaskFrame(maskPath, 64, [](int i, int) { return i == 0; });
    const std::string base = "minRadius_screen=5\nmaxRadius_screen=25\nminRadius_chi2=5\nmaxRadius_chi2=25\n"
                             "workingFolder='" + folder + "'\nworkingFile='" + folder + "/s.002'\n";
    struct Case {
        std::string read, written;
    };
    for (const Case& c : {Case{base, base}, Case{base + "binning=1\n", base},
                          Case{base + "maskFile='" + maskPath + "'\nbinning=2\n", base + "maskFile='" + maskPath + "'\nbinning=2\n"},
                          Case{"binning=4\n" + base + "maskFile='" + maskPath + "'\n", base + "maskFile='" + maskPath + "'\nbinning=4\n"}}) {
        SCOPED_TRACE(c.read);
        writeConfigFile(c.read);
        RUMO* w = nullptr;
        capturedStdout([&] { w = &openWindow(); });
        EXPECT_TRUE(w->frame.loaded);
        EXPECT_EXIT(w->ui->pushButton_exit->click(), ::testing::ExitedWithCode(0), "");
        EXPECT_EQ(readText(dir.file("rumogui.conf")), c.written);
    }
}

// The two keys' grammar: a whole number for binning (anything else leaves the default),
// the bytes between quotes for the mask.
TEST(ImageConfigLines, MaskFileAndBinningAreRead)
{
    struct Case {
        const char* line;
        int32_t binning;
        const char* maskFile;
    };
    for (const Case& c : std::vector<Case>{{"binning=2", 2, ""},
                                           {"  binning = 16", 16, ""},
                                           {"binning=-3", -3, ""},
                                           {"binning=2.5", 1, ""},
                                           {"binning=1e12", 1, ""},
                                           {"binning=x", 1, ""},
                                           {"maskFile='/m/a b.edf'", 1, "/m/a b.edf"},
                                           {" maskFile = 'mask.002'", 1, "mask.002"},
                                           {"maskFile=''", 1, ""},
                                           {"workingFile='binning=3'", 1, ""}}) {
        SCOPED_TRACE(c.line);
        config_settings settings;
        readConfigLine(c.line, settings);
        EXPECT_EQ(settings.binning, c.binning);
        EXPECT_EQ(settings.maskFile, c.maskFile);
    }
}

// Save Graphics names the images after the file's stem, the stack index added, next to the file.
TEST_F(WindowTest, SaveGraphicsNamesImagesAfterTheStemAndTheStackIndex)
{
    writeSimulatedFrame(dir.file("s.002"), 1);
    writeConfigFile("workingFolder='" + dir.path() + "'\nworkingFile='" + dir.file("s.002") + "'\n");
    RUMO* opened = nullptr;
    capturedStdout([&] { opened = &openWindow(); });
    RUMO& w = *opened;
    capturedStdout([&] { w.ui->pushButton_processFile->click(); });
    const std::string folder = dir.file("run.d");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    struct Case {
        std::string file, stem;
    };
    for (const Case& c : std::vector<Case>{{"scan.v1.edf", "scan.v1"},
                                           {"scan.v1.edf#2", "scan.v1_2"},
                                           {"b.h5#0", "b_0"},
                                           {"Pilatus.TIF", "Pilatus"},
                                           {"c.cbf#x", "c"}}) {
        SCOPED_TRACE(c.file);
        w.workingFile = QString::fromStdString(folder + "/" + c.file);
        w.ui->pushButton_saveGraphics->click();
        QDir out(QString::fromStdString(folder));
        const QStringList files = out.entryList({"*.png"}, QDir::Files, QDir::Name);
        ASSERT_EQ(files.size(), 2) << files.join(" ").toStdString();
        const QRegularExpression name("^" + QRegularExpression::escape(QString::fromStdString(c.stem)) +
                                      "_(1d|2d)_\\d{14}\\.png$");
        for (const QString& file : files) {
            EXPECT_TRUE(name.match(file).hasMatch()) << file.toStdString();
            out.remove(file);
        }
        EXPECT_EQ(w.ui->progressBar_processFolder->format(), "Graphics saved");
    }
}

// Only a final "#<digits>" after a file of an image format names a frame of a stack.
TEST(FrameEntries, OnlyAnIndexAfterAnImageFileNamesAStackFrame)
{
    struct Case {
        const char* entry;
        const char* path;
        int32_t index;
        bool stacked;
    };
    for (const Case& c : std::vector<Case>{{"/d/a.edf#2", "/d/a.edf", 2, true},
                                           {"/d/a.h5#0", "/d/a.h5", 0, true},
                                           {"/d/a#1.TIFF#12", "/d/a#1.TIFF", 12, true},
                                           {"/d/a.002#1", "/d/a.002#1", 0, false},
                                           {"/d/a.txt#1", "/d/a.txt#1", 0, false},
                                           {"/d/a.edf#", "/d/a.edf#", 0, false},
                                           {"/d/a.edf#-1", "/d/a.edf#-1", 0, false},
                                           {"/d/a.edf#1 ", "/d/a.edf#1 ", 0, false},
                                           {"/d/a.edf#99999999999", "/d/a.edf#99999999999", 0, false},
                                           {"#3", "#3", 0, false},
                                           {"/d/a.edf", "/d/a.edf", 0, false}}) {
        SCOPED_TRACE(c.entry);
        const frame_entry e = splitFrameEntry(c.entry);
        EXPECT_EQ(e.path, c.path);
        EXPECT_EQ(e.index, c.index);
        EXPECT_EQ(e.stacked, c.stacked);
    }
}

// Real frames written again as EDF, TIFF, CBF and NeXus (integer counts, masked pixels -1) process
// in the window to the very numbers of their ".002" twins.
TEST_F(WindowTest, RealFramesInEveryFormatProcessLikeTheirTwins)
{
    if (!realDataAvailable())
        GTEST_SKIP() << "no real frames at " << RUMO_REAL_DATA_DIR;
    for (const char* stem : {"SILIC010_64", "Dec07031_64"}) {
        const std::string command = std::string("/usr/bin/python3 ") + RUMO_SOURCE_DIR +
                                    "/tests/batch/write_real_twins.py " + RUMO_REAL_DATA_DIR + "/" + stem + ".002 " +
                                    dir.path() + " " + stem + " >/dev/null";
        ASSERT_EQ(runShell(command).status, 0) << command << " (python3-fabio and python3-h5py are needed)";
    }
    // The window's table for one format's folder, each line without its sample and file names;
    // the beam found in the pattern for the ".002" twins too, as it is for images, and every
    // format fitted by the chi-square of its errors (images of whole counts take the
    // Poisson deviance unless told).
    auto table = [&](const std::string& format) {
        const std::string folder = dir.file(format);
        writeConfigFile("workingFolder='" + folder + "'\nbeamCentre='auto'\nstatistic='chi2'\n");
        capturedStdout([&] {
            openWindow();
            window->ui->pushButton_processFolder->click();
        });
        std::vector<std::string> results;
        for (const std::string& line : linesOf(readText(folder + "/results.txt"))) {
            const size_t second = line.find(' ', line.find(' ') + 1);
            results.push_back(line.rfind('#', 0) == 0 || second == std::string::npos ? line : line.substr(second + 1));
        }
        return results;
    };
    const std::vector<std::string> twins = table("002");
    ASSERT_EQ(twins.size(), 3u);
    for (const std::string& twin : twins)
        EXPECT_EQ(twin.find("No correct data"), std::string::npos) << twin;
    for (const std::string format : {"edf", "tif", "cbf", "h5"}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(table(format), twins);
    }
}
