// The series view: a result over the frames of a Process Folder run or of an opened table, in
// the graph's place, and a click on a point loading that frame.
#include <qcustomplot.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <cmath>

#include "simulated_frames.h"
#include "window_fixture.h"

namespace {

const double exponents[] = {2.6, 3.0, 3.4, 3.8};

// The label's point where the series graph draws frame (1-based) at value.
QPoint pointOf(RUMO& w, int frame, double value)
{
    QLabel* label = w.ui->label_1D_graph;
    const QRect drawn =
        QStyle::alignedRect(label->layoutDirection(), label->alignment(), label->size(), label->contentsRect());
    w.seriesPlot->toPixmap(label->width(), label->height(), 1.0);
    return QPoint(int(std::lround(w.seriesPlot->xAxis->coordToPixel(frame))) + drawn.x(),
                  int(std::lround(w.seriesPlot->yAxis->coordToPixel(value))) + drawn.y());
}

void click(QWidget* widget, const QPoint& at)
{
    QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

}  // namespace

class SeriesViewTest : public FolderWindowTest {
protected:
    // Four frames whose exponent grows, and a broken file between them.
    void writeFrames()
    {
        for (int i = 0; i < 4; ++i) {
            std::vector<double> truth = simulatedTruth();
            truth[1] = exponents[i];
            writeSimulatedFrame(folder + "/f" + std::to_string(i) + ".002", 20u + unsigned(i), "s" + std::to_string(i),
                                truth);
        }
        writeText(folder + "/f1b.002", "DataSize=4096\n%Counts\n1 2 3\n");
    }
};

TEST_F(SeriesViewTest, ProcessFolderGivesTheSeriesAndAClickLoadsItsFrame)
{
    writeFrames();
    RUMO& w = openOnFolder();
    EXPECT_FALSE(w.checkBox_series->isEnabled());
    capturedStdout([&] { w.ui->pushButton_processFolder->click(); });

    ASSERT_TRUE(w.checkBox_series->isEnabled());
    EXPECT_EQ(w.comboBox_series->currentText(), "p");
    for (const char* name : {"chi2", "theta", "isotropy", "hermans2d", "centre"})
        EXPECT_GE(w.comboBox_series->findText(name), 0) << name;
    // Checking it shows the series in the graph's place, and only then.
    EXPECT_NE(w.shownGraph(), w.seriesPlot);
    w.checkBox_series->setChecked(true);
    ASSERT_EQ(w.shownGraph(), w.seriesPlot);

    // One value per listed file in its order, none for the broken one, each near its truth.
    ASSERT_EQ(w.shownSeries.size(), 1u);
    const std::vector<double>& p = w.shownSeries[0].values;
    ASSERT_EQ(p.size(), 5u);
    EXPECT_TRUE(std::isnan(p[2]));
    const int rows[] = {0, 1, 3, 4};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(p[size_t(rows[i])], exponents[i], 0.05) << i;
        EXPECT_GT(w.shownSeries[0].errors[size_t(rows[i])], 0.0);
    }

    // A click beside every point changes nothing; a click on the fourth frame's point loads,
    // processes and draws it, the series staying in view.
    const QString before = w.workingFile;
    click(w.ui->label_1D_graph, QPoint(5, 5));
    EXPECT_EQ(w.workingFile, before);
    click(w.ui->label_1D_graph, pointOf(w, 5, p[4]));
    EXPECT_EQ(w.workingFile, QString::fromStdString(folder + "/f3.002"));
    EXPECT_EQ(w.ui->label_loadedFile_2->text(), "/f3.002");
    EXPECT_TRUE(w.frame.loaded);
    EXPECT_NE(w.ui->label_resultsNlopt_2->text(), "");
    EXPECT_EQ(w.shownGraph(), w.seriesPlot);
    EXPECT_FALSE(labelImage(w.ui->label_1D_graph).isNull());
    // The frame on screen is marked, and the mark follows the browsing.
    ASSERT_NE(w.seriesMark, nullptr);
    EXPECT_TRUE(w.seriesMark->visible());
    EXPECT_EQ(w.seriesMark->point1->coords().x(), 5.0);
    capturedStdout([&] { w.ui->pushButton_previous->click(); });
    EXPECT_EQ(w.workingFile, QString::fromStdString(folder + "/f2.002"));
    EXPECT_EQ(w.seriesMark->point1->coords().x(), 4.0);

    // The azimuthal view and the series take the graph's place in turn.
    w.checkBox_azimuthal->setChecked(true);
    EXPECT_FALSE(w.checkBox_series->isChecked());
    EXPECT_EQ(w.shownGraph(), w.azimuthalPlot);
    w.checkBox_series->setChecked(true);
    EXPECT_FALSE(w.checkBox_azimuthal->isChecked());
}

TEST_F(SeriesViewTest, AnOpenedTableIsShownAndItsFramesLoadFromItsFolder)
{
    writeFrames();
    // A table written elsewhere for these frames (as rumo-batch writes it), the working folder another.
    const std::string table = folder + "/run.txt";
    writeText(table,
              "#samplename filename model chi2 I0(val) I0(err) p(val) p(err) bg(val) bg(err) theta(val) theta(err) "
              "isotropy(val) isotropy(err) x0(val) x0(err) y0(val) y0(err) \n"
              "s0 /f0.002 Porod 1 1e6 1e3 2.6 0.01 0 0.1 23 1 0.67 0.01 31.3 0.01 32.6 0.01\n"
              "s1 /f1.002 Porod 1 1e6 1e3 3 0.01 0 0.1 23 1 0.67 0.01 31.3 0.01 32.6 0.01\n");
    writeText(dir.file("not-a-table.txt"), "hello\n");
    RUMO& w = openWindow();

    w.chooseTable = [&] { return QString::fromStdString(dir.file("not-a-table.txt")); };
    w.pushButton_openTable->click();
    EXPECT_FALSE(w.checkBox_series->isChecked());
    EXPECT_EQ(w.ui->progressBar_processFolder->text(), "Table not opened");

    w.chooseTable = [&] { return QString::fromStdString(table); };
    w.pushButton_openTable->click();
    ASSERT_TRUE(w.checkBox_series->isChecked());
    ASSERT_EQ(w.shownGraph(), w.seriesPlot);
    EXPECT_EQ(w.shownSeries[0].values, (std::vector<double>{2.6, 3.0}));

    w.comboBox_series->setCurrentText("theta");
    w.drawSeries();
    ASSERT_EQ(w.shownSeries[0].name, "theta");
    click(w.ui->label_1D_graph, pointOf(w, 2, 23.0));
    EXPECT_EQ(w.ui->lineEdit_workingFolder->text(), QString::fromStdString(folder));
    EXPECT_EQ(w.workingFile, QString::fromStdString(folder + "/f1.002"));
    EXPECT_TRUE(w.frame.loaded);
}
