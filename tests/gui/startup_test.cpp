#include <sys/stat.h>

#include <QLabel>
#include <QProcess>
#include <qcustomplot.h>

#include "fit/porod.h"
#include "window_fixture.h"

using StartupTest = WindowTest;

namespace {

bool hasPicture(const QLabel* label) { return !labelImage(label).isNull(); }

}  // namespace

TEST_F(StartupTest, WithoutConfigurationTheWindowStartsEmptyWithDefaults)
{
    RUMO& w = openWindow();
    EXPECT_DOUBLE_EQ(w.minRadius_screen, 5);
    EXPECT_DOUBLE_EQ(w.maxRadius_screen, 25);
    EXPECT_DOUBLE_EQ(w.minRadius_chi2, 5);
    EXPECT_DOUBLE_EQ(w.maxRadius_chi2, 25);
    EXPECT_TRUE(w.workingFolder.isEmpty());
    EXPECT_TRUE(w.ui->lineEdit_workingFolder->text().isEmpty());
    for (QLabel* label : {w.ui->label_param_2, w.ui->label_results_2, w.ui->label_resultsNlopt_2,
                          w.ui->label_errors_2, w.ui->label_chi2_2, w.ui->label_chi2_3, w.ui->label_loadedFile_2})
        EXPECT_TRUE(label->text().isEmpty()) << label->objectName().toStdString();
    EXPECT_FALSE(hasPicture(w.ui->label_screen));
    EXPECT_FALSE(w.frame.loaded);
    EXPECT_EQ(w.frame.size, 0);
    EXPECT_DOUBLE_EQ(w.frame.pixelSize, 1.0);
    EXPECT_EQ(w.graphPlot, nullptr);
    ASSERT_NE(w.screenPlot, nullptr);
    EXPECT_EQ(w.screenPlot->plottableCount(), 1);

    const QStringList log = debugLog();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.first(), "Error opening config file (input);");
    EXPECT_EQ(log.last(), "Screen updated");
    EXPECT_TRUE(log.contains("Data correclty extracted :  false"));
    for (const LoggedMessage& m : loggedMessages())
        if (m.type == QtDebugMsg)
            EXPECT_EQ(m.category, "default");
}

TEST_F(StartupTest, WindowHoldsOnePorodModelBoundedAt64)
{
    RUMO& w = openWindow();
    ASSERT_NE(dynamic_cast<porod*>(w.model), nullptr);
    EXPECT_EQ(w.model->nParameters, 7u);
    EXPECT_EQ(w.model->parameterNames,
              std::vector<std::string>({"I0", "p", "bg", "theta", "isotropy", "x0", "y0"}));
    EXPECT_DOUBLE_EQ(w.model->maxParameters[5], 64.0);
    EXPECT_DOUBLE_EQ(w.model->maxParameters[6], 64.0);
}

TEST_F(StartupTest, WithConfigurationTheConfiguredFrameIsListedLoadedAndDrawn)
{
    writeText(dir.file("frame.002"), frameText());
    writeConfigFile("minRadius_screen=7\nworkingFolder='" + dir.path() + "'\nworkingFile='" + dir.file("frame.002") +
                    "'\n");
    RUMO& w = openWindow();
    EXPECT_DOUBLE_EQ(w.minRadius_screen, 7);
    EXPECT_EQ(w.ui->lineEdit_workingFolder->text().toStdString(), dir.path());
    EXPECT_EQ(w.ui->label_nbFiles_2->text(), "1");
    EXPECT_EQ(w.workingFile.toStdString(), dir.file("frame.002"));
    EXPECT_TRUE(w.frame.loaded);
    EXPECT_TRUE(hasPicture(w.ui->label_screen));
    EXPECT_FALSE(hasPicture(w.ui->label_1D_graph));
    EXPECT_EQ(debugLog().last(), "Screen updated");
    // Start-up never processes, although Autoprocess is checked.
    EXPECT_TRUE(w.ui->label_param_2->text().isEmpty());
    EXPECT_EQ(w.graphPlot, nullptr);
}

TEST_F(StartupTest, RealFrameIsShownAtStartUp)
{
    if (!realDataAvailable())
        GTEST_SKIP() << "no real frames at " << RUMO_REAL_DATA_DIR;
    const std::string folder = RUMO_REAL_DATA_DIR;
    writeConfigFile("workingFolder='" + folder + "'\nworkingFile='" + folder + "/SILIC010_64.002'\n");
    RUMO& w = openWindow();
    // 19 frames in the folder; SILIC010_64's unmasked counts run from 6 to 1856.
    EXPECT_EQ(w.ui->label_nbFiles_2->text(), "19");
    EXPECT_EQ(w.loadedFile, "/SILIC010_64.002");
    ASSERT_TRUE(w.frame.loaded);
    EXPECT_EQ(w.frame.size, 64);
    auto* map = qobject_cast<QCPColorMap*>(w.screenPlot->plottable(0));
    EXPECT_EQ(map->data()->keySize(), 64);
    EXPECT_EQ(map->dataRange().lower, 6);
    EXPECT_EQ(map->dataRange().upper, 1856);
    EXPECT_TRUE(hasPicture(w.ui->label_screen));
}

TEST_F(StartupTest, CheckBoxesAreCheckedOnEveryStart)
{
    RUMO& first = openWindow();
    first.ui->checkBox_autoload->setChecked(false);
    first.ui->checkBox_autoprocess->setChecked(false);
    RUMO& second = openWindow();
    EXPECT_TRUE(second.ui->checkBox_autoload->isChecked());
    EXPECT_TRUE(second.ui->checkBox_autoprocess->isChecked());
}

TEST_F(StartupTest, ClosingTheWindowDoesNotWriteTheConfiguration)
{
    const std::string old = "workingFolder='/old'\n";
    writeConfigFile(old);
    RUMO& w = openWindow();
    w.show();
    w.workingFolder = "/new";
    w.close();
    window.reset();
    EXPECT_EQ(readText(dir.file("rumogui.conf")), old);
}

TEST_F(StartupTest, ExitWritesTheConfigurationAndEndsWithStatusZero)
{
    writeText(dir.file("frame.002"), frameText());
    writeConfigFile("maxRadius_chi2=30\nworkingFolder='" + dir.path() + "'\nworkingFile='" + dir.file("frame.002") +
                    "'\n");
    RUMO& w = openWindow();
    w.show();
    EXPECT_EXIT(w.ui->pushButton_exit->click(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(readText(dir.file("rumogui.conf")),
              "minRadius_screen=5\nmaxRadius_screen=25\nminRadius_chi2=5\nmaxRadius_chi2=30\n"
              "workingFolder='" + dir.path() + "'\nworkingFile='" + dir.file("frame.002") + "'\n");
}

// The program itself: started in a folder with a configuration, it lists and draws the frame.
TEST_F(StartupTest, ProgramStartsAndShowsTheConfiguredFrame)
{
    writeText(dir.file("frame.002"), frameText());
    writeConfigFile("workingFolder='" + dir.path() + "'\nworkingFile='" + dir.file("frame.002") + "'\n");
    QProcess program;
    program.setWorkingDirectory(QString::fromStdString(dir.path()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    program.setReadChannel(QProcess::StandardError);
    program.start(RUMO_BINARY, QStringList());
    ASSERT_TRUE(program.waitForStarted());
    QByteArray log;
    while (!log.contains("Screen updated") && program.state() == QProcess::Running) {
        if (!program.waitForReadyRead(60000))
            break;
        log += program.readAllStandardError();
    }
    program.kill();
    program.waitForFinished();
    log += program.readAllStandardError();
    const QByteArray out = program.readAllStandardOutput();

    EXPECT_TRUE(log.contains("\"" + QByteArray::fromStdString(dir.file("frame.002")) + "\"\n")) << log.constData();
    EXPECT_TRUE(log.contains("Data correclty extracted :  true\nloadFile : end;\nreloadGraphics : begin;\n"
                             "reloadGraphics : end;\nScreen updated\n"))
        << log.constData();
    EXPECT_TRUE(out.contains("Matrix size : 16")) << out.constData();
}
