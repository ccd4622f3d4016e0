// Save Graphics: both plots as PNG images next to the working file, one time stamp.
#include <sys/stat.h>

#include <QDir>
#include <QImage>
#include <QProgressBar>
#include <QRegularExpression>
#include <ctime>
#include <qcustomplot.h>

#include "simulated_frames.h"
#include "window_fixture.h"

namespace {

std::string localStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char text[32];
    std::snprintf(text, sizeof text, "%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

QStringList pngFiles(const std::string& folder)
{
    return QDir(QString::fromStdString(folder)).entryList({"*.png"}, QDir::Files, QDir::Name);
}

}  // namespace

class SaveGraphicsTest : public WindowTest {
protected:
    // A window whose working file is folder/name, loaded but not processed.
    RUMO& openOn(const std::string& folder, const std::string& name)
    {
        writeSimulatedFrame(folder + "/" + name, 8, "sample_P");
        writeConfigFile("workingFolder='" + folder + "'\nworkingFile='" + folder + "/" + name + "'\n");
        RUMO& w = openWindow();
        EXPECT_TRUE(w.frame.loaded);
        return w;
    }

    void save()
    {
        clearLog();
        window->ui->pushButton_saveGraphics->click();
    }
};

TEST_F(SaveGraphicsTest, BothImagesCarryTheStemAndOneTimeStamp)
{
    // Only the last dot of the path is replaced.
    const std::string folder = dir.file("a.b");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    RUMO& w = openOn(folder, "c.d.002");
    capturedStdout([&] { w.ui->pushButton_processFile->click(); });
    // The window's size does not enter the images.
    w.resize(900, 500);

    const std::string before = localStamp();
    save();
    const std::string after = localStamp();

    const QStringList files = pngFiles(folder);
    ASSERT_EQ(files.size(), 2) << files.join(" ").toStdString();
    const QRegularExpression name("^c\\.d_(1d|2d)_(\\d{14})\\.png$");
    const QRegularExpressionMatch graph = name.match(files[0]);
    const QRegularExpressionMatch screen = name.match(files[1]);
    ASSERT_TRUE(graph.hasMatch() && screen.hasMatch()) << files.join(" ").toStdString();
    EXPECT_EQ(graph.captured(1), "1d");
    EXPECT_EQ(screen.captured(1), "2d");
    EXPECT_EQ(graph.captured(2), screen.captured(2));
    const std::string stamp = screen.captured(2).toStdString();
    EXPECT_LE(before, stamp);
    EXPECT_GE(after, stamp);

    const QImage screenImage(QString::fromStdString(folder + "/") + files[1]);
    const QImage graphImage(QString::fromStdString(folder + "/") + files[0]);
    ASSERT_FALSE(screenImage.isNull());
    ASSERT_FALSE(graphImage.isNull());
    EXPECT_EQ(screenImage.size(), w.screenPlot->size());
    EXPECT_EQ(graphImage.size(), screenImage.size());
    EXPECT_NE(screenImage.size(), w.ui->label_screen->size());
    // The window says what it wrote.
    EXPECT_EQ(w.ui->progressBar_processFolder->format(), "Graphics saved");
    // The radial profile of the processed frame, as numbers, under the same stamp.
    const QStringList profiles = QDir(QString::fromStdString(folder)).entryList({"*.dat"}, QDir::Files);
    ASSERT_EQ(profiles.size(), 1);
    EXPECT_EQ(profiles[0].toStdString(), "c.d_profile_" + stamp + ".dat");
    const std::string profile = readText(folder + "/" + profiles[0].toStdString());
    EXPECT_EQ(profile.rfind("# RUMO radial profile\n", 0), 0u) << profile;
    EXPECT_NE(profile.find("# radius (pixels)  I - bg (counts)  error (counts)\n"), std::string::npos) << profile;
    EXPECT_EQ(w.ui->progressBar_processFolder->toolTip(),
              "Written: " + QString::fromStdString(folder + "/") + files[1] + ", " +
                  QString::fromStdString(folder + "/") + files[0] + ", " + QString::fromStdString(folder + "/") +
                  profiles[0]);
    EXPECT_TRUE(debugLog().isEmpty()) << debugLog().join("\n").toStdString();
}

TEST_F(SaveGraphicsTest, BeforeAnyProcessingOnlyTheDetectorImageIsSaved)
{
    RUMO& w = openOn(dir.path(), "sample_A.002");
    ASSERT_EQ(w.graphPlot, nullptr);
    save();
    const QStringList files = pngFiles(dir.path());
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(QRegularExpression("^sample_A_2d_\\d{14}\\.png$").match(files[0]).hasMatch()) << files[0].toStdString();
    EXPECT_FALSE(QImage(QString::fromStdString(dir.path() + "/") + files[0]).isNull());
}

TEST_F(SaveGraphicsTest, ImagesGoToTheWorkingFilesFolder)
{
    const std::string folder = dir.file("frames");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    RUMO& w = openOn(folder, "f.002");
    capturedStdout([&] { w.ui->pushButton_processFile->click(); });
    save();
    EXPECT_EQ(pngFiles(folder).size(), 2);
    EXPECT_TRUE(pngFiles(dir.path()).isEmpty());
}

// Without any "." in the path there is no name to save under: nothing is written, and the
// operator is told so instead of seeing nothing happen.
TEST_F(SaveGraphicsTest, WorkingFileWithoutADotIsSkippedWithAMessage)
{
    RUMO& w = openOn(dir.path(), "f.002");
    for (const std::string& file : {dir.file("noextension"), std::string()}) {
        SCOPED_TRACE(file);
        w.workingFile = QString::fromStdString(file);
        save();
        EXPECT_TRUE(pngFiles(dir.path()).isEmpty());
        EXPECT_EQ(debugLog(),
                  QStringList({"Graphics not saved, no file name stem in :  \"" + w.workingFile + "\""}));
        EXPECT_EQ(w.ui->progressBar_processFolder->format(), "Graphics not saved");
    }
}

// A frame that failed to load has no pictures of its own: nothing is saved under its name,
// and the window says why.
TEST_F(SaveGraphicsTest, FrameNotLoadedSavesNothing)
{
    RUMO& w = openOn(dir.path(), "f.002");
    capturedStdout([&] { w.ui->pushButton_processFile->click(); });
    writeText(dir.file("garbage.002"), "no frame here\n");
    w.workingFile = QString::fromStdString(dir.file("garbage.002"));
    w.loadedFile = "/garbage.002";
    capturedStdout([&] { w.ui->pushButton_processFile->click(); });
    ASSERT_FALSE(w.frame.loaded);
    save();
    EXPECT_TRUE(pngFiles(dir.path()).isEmpty());
    EXPECT_EQ(w.ui->progressBar_processFolder->format(), "Graphics not saved");
    EXPECT_TRUE(w.ui->progressBar_processFolder->toolTip().startsWith("/garbage.002 is not loaded: "))
        << w.ui->progressBar_processFolder->toolTip().toStdString();
}

// A failed export is said in the window, without a modal dialog; the other image is still tried.
TEST_F(SaveGraphicsTest, UnwritableFolderIsReported)
{
    RUMO& w = openOn(dir.path(), "f.002");
    capturedStdout([&] { w.ui->pushButton_processFile->click(); });
    const QString missing = QString::fromStdString(dir.file("missing"));
    w.workingFile = missing + "/f.002";
    save();
    QProgressBar* bar = w.ui->progressBar_processFolder;
    EXPECT_EQ(bar->text(), "Graphics not saved");
    EXPECT_TRUE(bar->toolTip().startsWith("Cannot write " + missing + "/f_2d_")) << bar->toolTip().toStdString();
    EXPECT_TRUE(bar->toolTip().contains(missing + "/f_1d_"));
    const QStringList log = debugLog();
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[0].startsWith("Cannot save graphics :  \"" + missing + "/f_2d_"));
    EXPECT_TRUE(log[1].startsWith("Cannot save graphics :  \"" + missing + "/f_1d_"));

    // The next good save replaces the notice with its own.
    w.workingFile = QString::fromStdString(dir.file("f.002"));
    save();
    EXPECT_EQ(bar->format(), "Graphics saved");
    EXPECT_TRUE(bar->toolTip().startsWith("Written: "));
    EXPECT_EQ(pngFiles(dir.path()).size(), 2);
}
