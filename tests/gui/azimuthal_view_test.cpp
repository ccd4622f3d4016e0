// The azimuthal view: its check box, the switch of the profile graph between the radial
// and the azimuthal profile, Save Graphics' third picture, and the band from the configuration.
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <qcustomplot.h>

#include "simulated_frames.h"
#include "window_fixture.h"

namespace {

QImage labelImage(RUMO& w) { return w.ui->label_1D_graph->pixmap(Qt::ReturnByValue).toImage(); }

QImage rendered(QCustomPlot* plot, RUMO& w)
{
    return plot->toPixmap(w.ui->label_1D_graph->width(), w.ui->label_1D_graph->height(), 1.0).toImage();
}

QString titleOf(QCustomPlot* plot)
{
    for (int i = 0; i < plot->plotLayout()->elementCount(); ++i)
        if (auto* text = qobject_cast<QCPTextElement*>(plot->plotLayout()->elementAt(i)))
            return text->text();
    return QString();
}

}  // namespace

class AzimuthalViewTest : public WindowTest {
protected:
    RUMO& openProcessed(const std::string& config = "")
    {
        writeSimulatedFrame(dir.file("s.002"), 4, "sample_A");
        writeConfigFile("workingFolder='" + dir.path() + "'\nworkingFile='" + dir.file("s.002") + "'\n" + config);
        RUMO* opened = nullptr;
        capturedStdout([&] { opened = &openWindow(); });
        capturedStdout([&] { opened->ui->pushButton_processFile->click(); });
        return *opened;
    }
};

// Unchecked on start, beside Autoload and Autoprocess without moving them; checking it shows
// the azimuthal profile with the axis and both order parameters in the title, unchecking it
// the radial graph again.
TEST_F(AzimuthalViewTest, TheCheckBoxSwitchesTheGraph)
{
    RUMO& w = openProcessed();
    QCheckBox* box = w.findChild<QCheckBox*>("checkBox_azimuthal");
    ASSERT_EQ(box, w.checkBox_azimuthal);
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(box->text(), "Azimuthal profile");
    EXPECT_EQ(box->geometry(), QRect(640, 140, 180, 20));
    for (QWidget* other : w.findChildren<QWidget*>()) {
        if (other != box && other->parent() == &w)
            EXPECT_FALSE(other->geometry().intersects(box->geometry())) << other->objectName().toStdString();
    }

    ASSERT_NE(w.graphPlot, nullptr);
    ASSERT_NE(w.azimuthalPlot, nullptr);
    EXPECT_EQ(labelImage(w), rendered(w.graphPlot, w));

    box->setChecked(true);
    EXPECT_EQ(labelImage(w), rendered(w.azimuthalPlot, w));
    EXPECT_NE(labelImage(w), rendered(w.graphPlot, w));
    const QString title = titleOf(w.azimuthalPlot);
    // The simulated frame is turned by 0.4 rad = 22.9 degrees.
    EXPECT_TRUE(QRegularExpression("^axis 2[23]\\.\\d+° ± \\d+\\.\\d+°   Hermans 2D 0\\.\\d{3,4} ± 0\\.\\d{3,4}   "
                                   "Hermans 3D 0\\.\\d{3,4} ± 0\\.\\d{3,4}$")
                    .match(title)
                    .hasMatch())
        << title.toStdString();
    // One point per bin that holds pixels, all 72 here, on the angles of the bins.
    ASSERT_EQ(w.azimuthalPlot->graphCount(), 1);
    EXPECT_EQ(w.azimuthalPlot->graph(0)->data()->size(), 72);
    EXPECT_DOUBLE_EQ(w.azimuthalPlot->graph(0)->data()->at(0)->key, 2.5);
    EXPECT_EQ(w.azimuthalPlot->xAxis->range(), QCPRange(0, 360));

    // Processing again while checked keeps the view, with the new plot.
    capturedStdout([&] { w.ui->pushButton_processFile->click(); });
    EXPECT_EQ(labelImage(w), rendered(w.azimuthalPlot, w));

    box->setChecked(false);
    EXPECT_EQ(labelImage(w), rendered(w.graphPlot, w));
}

// Save Graphics writes the azimuthal picture as a third file with the same stamp while that
// view is shown, and only then.
TEST_F(AzimuthalViewTest, SaveGraphicsAddsTheAzimuthalPictureWhenShown)
{
    RUMO& w = openProcessed();
    QDir folder(QString::fromStdString(dir.path()));
    auto pngs = [&] { return folder.entryList({"*.png"}, QDir::Files, QDir::Name); };

    w.ui->pushButton_saveGraphics->click();
    EXPECT_EQ(pngs().size(), 2) << pngs().join(" ").toStdString();
    for (const QString& f : pngs())
        folder.remove(f);

    w.checkBox_azimuthal->setChecked(true);
    w.ui->pushButton_saveGraphics->click();
    const QStringList files = pngs();
    ASSERT_EQ(files.size(), 3) << files.join(" ").toStdString();
    const QRegularExpression name("^s_(1d|2d|az)_(\\d{14})\\.png$");
    QStringList kinds, stamps;
    for (const QString& f : files) {
        const QRegularExpressionMatch m = name.match(f);
        ASSERT_TRUE(m.hasMatch()) << f.toStdString();
        kinds << m.captured(1);
        stamps << m.captured(2);
    }
    kinds.sort();
    EXPECT_EQ(kinds, QStringList({"1d", "2d", "az"}));
    EXPECT_EQ(stamps.count(stamps[0]), 3);
    // The 1d picture stays the radial graph; the az one is the azimuthal plot.
    const QString az = files.filter("_az_").first();
    EXPECT_EQ(QImage(folder.filePath(az)).size(), QImage(folder.filePath(files.filter("_1d_").first())).size());
}

// The band from the configuration shapes the profile; a band the processing cannot use falls
// back to the fit window with one debug line; Exit writes the keys back only when set.
TEST_F(AzimuthalViewTest, BandFromTheConfiguration)
{
    struct band_case {
        std::string config;
        double rmin, rmax;
        bool writtenBack;
    };
    for (const band_case& c : std::vector<band_case>{
             {"", 5, 25, false},
             {"minRadius_azimuthal=8\nmaxRadius_azimuthal=18\n", 8, 18, true},
             {"minRadius_azimuthal=18\nmaxRadius_azimuthal=8\n", 5, 25, true},
         }) {
        SCOPED_TRACE(c.config);
        loggedMessages().clear();
        RUMO& w = openProcessed(c.config);
        const processing_settings s = w.processingSettings();
        EXPECT_EQ(s.azimuthalBandMin(), c.rmin);
        EXPECT_EQ(s.azimuthalBandMax(), c.rmax);
        EXPECT_EQ(w.azimuthalPlot->yAxis->label().endsWith(QString("band %1 to %2").arg(c.rmin).arg(c.rmax)), true)
            << w.azimuthalPlot->yAxis->label().toStdString();
        const bool fellBack = debugLog().filter("Azimuthal band").size() > 0;
        EXPECT_EQ(fellBack, c.rmin == 5 && c.writtenBack);
        capturedStdout([&] { w.writeConfig(); });
        const std::string written = readText(dir.file("rumogui.conf"));
        EXPECT_EQ(written.find("minRadius_azimuthal=") != std::string::npos, c.writtenBack) << written;
        if (c.writtenBack)
            EXPECT_NE(written.find(c.config), std::string::npos) << written;
        window.reset();
    }
}
