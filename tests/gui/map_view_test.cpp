// The detector map as a viewer: zoom, pan, reset, readout, colour limits and rows down,
// driven by real events on label_screen and the controls under it.
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>
#include <qcustomplot.h>

#include "simulated_frames.h"
#include "window_fixture.h"

namespace {

// A 4 x 4 frame file with these counts and uncertainties, row 0 first.
std::string mapFrameText(const std::vector<double>& counts, const std::vector<double>& errors)
{
    std::string text = "DataSize=16\nSampleName= map\n%Counts\n";
    for (int k = 0; k < 16; ++k)
        text += std::to_string(counts[k]) + (k % 8 == 7 ? "\n" : " ");
    text += "%Errors\n";
    for (int k = 0; k < 16; ++k)
        text += std::to_string(errors[k]) + (k % 8 == 7 ? "\n" : " ");
    return text;
}

// Counts 100 + k with uncertainty sqrt(100 + k); pixel (2, 1) masked, pixel (0, 0) empty.
std::string readoutFrameText()
{
    std::vector<double> counts, errors;
    for (int k = 0; k < 16; ++k) {
        counts.push_back(100 + k);
        errors.push_back(std::sqrt(100.0 + k));
    }
    errors[1 * 4 + 2] = maskedError;
    counts[0] = 0;
    errors[0] = 1;
    return mapFrameText(counts, errors);
}

// The 740 x 640 picture sits in the 1-pixel box of label_screen, left-aligned and vertically
// centred in the 738 x 638 inside: its origin is at (1, 0) of the label.
const QPoint pictureOrigin(1, 0);

QCPColorMap* colourMap(RUMO& w) { return qobject_cast<QCPColorMap*>(w.screenPlot->plottable(0)); }

// The axis rect as the picture is drawn: rendering lays the plot out at the label's size.
QRect drawnAxisRect(RUMO& w)
{
    w.screenPlot->toPixmap(w.ui->label_screen->width(), w.ui->label_screen->height(), 1.0);
    return w.screenPlot->axisRect()->rect();
}

// A label point on pixel (i, j) of a whole n x n frame in view: the axes run from the centre
// of the first pixel to the centre of the last, n - 1 steps, so the edge pixels show half
// and are hit a quarter step in. Row 0 is at the bottom unless rows go down.
QPoint cellCentre(RUMO& w, int i, int j, int n = 4, bool rowsDown = false)
{
    const QRect r = drawnAxisRect(w);
    const auto share = [n](int k) { return std::min(std::max<double>(k, 0.25), n - 1.25) / (n - 1); };
    const double x = r.left() + share(i) * r.width();
    const double y = rowsDown ? r.top() + share(j) * r.height() : r.top() + r.height() - share(j) * r.height();
    return QPoint(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))) + pictureOrigin;
}

void moveTo(RUMO& w, const QPoint& at, Qt::MouseButtons buttons = Qt::NoButton)
{
    QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w.ui->label_screen, &move);
}

QString readoutAt(RUMO& w, const QPoint& at)
{
    moveTo(w, at);
    return w.label_readout->text();
}

void wheel(RUMO& w, const QPoint& at, int notches)
{
    QWheelEvent event(at, w.ui->label_screen->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w.ui->label_screen, &event);
}

void mouse(RUMO& w, QEvent::Type type, const QPoint& at)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(w.ui->label_screen, &event);
}

// Typed and committed with Return, as the operator does.
void typeLimit(QLineEdit* edit, const QString& text)
{
    edit->setText(text);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(edit, &press);
}

bool shownRed(const QLineEdit* edit) { return edit->palette().color(QPalette::Text) == QColor(Qt::red); }

void expectRange(const QCPRange& actual, double lower, double upper, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.lower, lower, tolerance);
    EXPECT_NEAR(actual.upper, upper, tolerance);
}

// A whole 4 x 4 frame of pixel size 1: pixel centres 4/3 apart from 0 to 4.
const double wholeLower = 0, wholeUpper = 4;

}  // namespace

class MapViewTest : public WindowTest {
protected:
    // A window started on the folder of the test, showing m.002.
    RUMO& openOn(const std::string& frameText)
    {
        writeText(dir.file("m.002"), frameText);
        writeConfigFile("workingFolder='" + dir.path() + "'\nworkingFile='" + dir.file("m.002") + "'\n");
        RUMO* opened = nullptr;
        capturedStdout([&] { opened = &openWindow(); });
        EXPECT_TRUE(opened->frame.loaded);
        return *opened;
    }

    void expectWholeFrame(RUMO& w)
    {
        expectRange(w.screenPlot->xAxis->range(), wholeLower, wholeUpper);
        expectRange(w.screenPlot->yAxis->range(), wholeLower, wholeUpper);
    }
};

TEST_F(MapViewTest, ControlsSitInTheRowUnderTheMap)
{
    RUMO& w = openWindow();
    struct Row {
        QWidget* widget;
        const char* name;
        const char* type;
        QRect geometry;
    };
    for (const Row& row : std::vector<Row>{
             {w.label_readout, "label_readout", "QLabel", QRect(840, 690, 300, 20)},
             {w.comboBox_colourScale, "comboBox_colourScale", "QComboBox", QRect(1150, 690, 70, 20)},
             {w.lineEdit_colourMin, "lineEdit_colourMin", "QLineEdit", QRect(1230, 690, 70, 20)},
             {w.lineEdit_colourMax, "lineEdit_colourMax", "QLineEdit", QRect(1310, 690, 70, 20)},
             {w.checkBox_rowsDown, "checkBox_rowsDown", "QCheckBox", QRect(1390, 690, 120, 20)},
             {w.pushButton_resetView, "pushButton_resetView", "QPushButton", QRect(1520, 690, 60, 20)}}) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(row.widget, nullptr);
        EXPECT_EQ(row.widget->objectName(), row.name);
        EXPECT_STREQ(row.widget->metaObject()->className(), row.type);
        EXPECT_EQ(row.widget->geometry(), row.geometry);
        EXPECT_EQ(row.widget->parent(), &w);
        EXPECT_FALSE(row.widget->toolTip().isEmpty());
        EXPECT_TRUE(w.rect().contains(row.geometry));
    }
    EXPECT_TRUE(w.label_readout->text().isEmpty());
    ASSERT_EQ(w.comboBox_colourScale->count(), 2);
    EXPECT_EQ(w.comboBox_colourScale->itemText(0), "Log");
    EXPECT_EQ(w.comboBox_colourScale->itemText(1), "Linear");
    EXPECT_EQ(w.comboBox_colourScale->currentIndex(), 0);
    EXPECT_EQ(w.lineEdit_colourMin->placeholderText(), "min");
    EXPECT_EQ(w.lineEdit_colourMax->placeholderText(), "max");
    EXPECT_TRUE(w.lineEdit_colourMin->text().isEmpty());
    EXPECT_TRUE(w.lineEdit_colourMax->text().isEmpty());
    EXPECT_EQ(w.checkBox_rowsDown->text(), "Rows down");
    EXPECT_FALSE(w.checkBox_rowsDown->isChecked());
    EXPECT_EQ(w.pushButton_resetView->text(), "Reset");
    EXPECT_TRUE(w.ui->label_screen->hasMouseTracking());
}

TEST_F(MapViewTest, ReadoutShowsThePixelUnderTheCursor)
{
    RUMO& w = openOn(readoutFrameText());
    ASSERT_EQ(labelImage(w.ui->label_screen).size(), QSize(740, 640));

    struct Case {
        int i, j;
        const char* text;
    };
    // Pixel (1, 2) is count 100 + 9 with uncertainty sqrt(109) = 10.44.
    for (const Case& c : std::vector<Case>{{1, 2, "x 1, y 2: 109 \u00b1 10.4"},
                                           {3, 3, "x 3, y 3: 115 \u00b1 10.7"},
                                           {0, 0, "x 0, y 0: 0 \u00b1 1"},
                                           {2, 1, "x 2, y 1: masked"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(readoutAt(w, cellCentre(w, c.i, c.j)), QString::fromUtf8(c.text));
    }

    // Saving the graphics lays the plot out at its own size; the picture on screen still reads.
    const QPoint onScreen = cellCentre(w, 1, 2);
    w.screenPlot->toPixmap(300, 200, 1.0);
    EXPECT_EQ(readoutAt(w, onScreen), QString::fromUtf8("x 1, y 2: 109 \u00b1 10.4"));

    // A count the reader could not give (a stack's gap, say) says so, and is no number.
    w.frame.counts[3 * 4 + 3] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(readoutAt(w, cellCentre(w, 3, 3)), "x 3, y 3: no count");

    // Off the frame: in the margin with the tick labels, and on the colour scale.
    const QRect r = drawnAxisRect(w);
    EXPECT_TRUE(readoutAt(w, QPoint(r.left() / 2, r.center().y())).isEmpty());
    EXPECT_TRUE(readoutAt(w, QPoint(r.right() + 40, r.center().y())).isEmpty());

    // Zoomed far out the axes reach past the frame, and nothing is read there.
    wheel(w, cellCentre(w, 1, 2), -5);
    const QRect wide = drawnAxisRect(w);
    EXPECT_TRUE(readoutAt(w, wide.topLeft() + QPoint(3, 3) + pictureOrigin).isEmpty());
    EXPECT_TRUE(readoutAt(w, wide.bottomRight() - QPoint(3, 3) + pictureOrigin).isEmpty());
    w.pushButton_resetView->click();

    // Leaving the map clears it.
    EXPECT_FALSE(readoutAt(w, cellCentre(w, 1, 2)).isEmpty());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w.ui->label_screen, &leave);
    EXPECT_TRUE(w.label_readout->text().isEmpty());
}

TEST_F(MapViewTest, ReadoutIsEmptyWithoutAFrameOnScreen)
{
    RUMO& w = openWindow();
    ASSERT_FALSE(w.frame.loaded);
    EXPECT_TRUE(readoutAt(w, QPoint(370, 320)).isEmpty());
    wheel(w, QPoint(370, 320), 1);
    mouse(w, QEvent::MouseButtonDblClick, QPoint(370, 320));
    EXPECT_TRUE(labelImage(w.ui->label_screen).isNull());
}

// Zoomed about pixel (1, 2), whose centre lies at (4/3, 8/3): every notch keeps 0.8 of both
// ranges, that point staying where it was.
TEST_F(MapViewTest, WheelZoomsAboutTheCursorAndDoubleClickOrResetShowsTheWholeFrame)
{
    RUMO& w = openOn(readoutFrameText());
    expectWholeFrame(w);
    const QPoint at = cellCentre(w, 1, 2);
    const double cx = 4.0 / 3, cy = 8.0 / 3;
    const QImage before = labelImage(w.ui->label_screen);

    wheel(w, at, 1);
    // The cursor sits within half a screen pixel of the centre, 0.005 in frame units.
    expectRange(w.screenPlot->xAxis->range(), cx + 0.8 * (wholeLower - cx), cx + 0.8 * (wholeUpper - cx), 0.01);
    expectRange(w.screenPlot->yAxis->range(), cy + 0.8 * (wholeLower - cy), cy + 0.8 * (wholeUpper - cy), 0.01);
    EXPECT_NEAR(w.screenPlot->xAxis->range().size(), 0.8 * 4, 1e-9);
    EXPECT_NE(labelImage(w.ui->label_screen), before);
    EXPECT_EQ(labelImage(w.ui->label_screen).size(), QSize(740, 640));
    EXPECT_TRUE(w.label_readout->text().startsWith("x 1, y 2: 109")) << w.label_readout->text().toStdString();

    wheel(w, at, 2);
    EXPECT_NEAR(w.screenPlot->xAxis->range().size(), 0.8 * 0.8 * 0.8 * 4, 1e-9);
    EXPECT_NEAR(w.screenPlot->yAxis->range().size(), 0.8 * 0.8 * 0.8 * 4, 1e-9);
    EXPECT_TRUE(readoutAt(w, at).startsWith("x 1, y 2: 109"));
    // Back out by one notch: 0.8 * 0.8 of the whole.
    wheel(w, at, -1);
    EXPECT_NEAR(w.screenPlot->xAxis->range().size(), 0.8 * 0.8 * 4, 1e-9);

    mouse(w, QEvent::MouseButtonPress, at);
    mouse(w, QEvent::MouseButtonRelease, at);
    mouse(w, QEvent::MouseButtonDblClick, at);
    mouse(w, QEvent::MouseButtonRelease, at);
    expectWholeFrame(w);
    EXPECT_EQ(labelImage(w.ui->label_screen), before);

    wheel(w, at, 3);
    ASSERT_LT(w.screenPlot->xAxis->range().size(), 3.0);
    w.pushButton_resetView->click();
    expectWholeFrame(w);
    EXPECT_EQ(labelImage(w.ui->label_screen), before);
}

TEST_F(MapViewTest, DragPansByTheDraggedDistance)
{
    RUMO& w = openOn(readoutFrameText());
    const QPoint from = cellCentre(w, 1, 2);
    const QString fromText = readoutAt(w, from);
    const QRect r = drawnAxisRect(w);
    const QPoint by(50, 30);
    const double size = 4;

    mouse(w, QEvent::MouseButtonPress, from);
    moveTo(w, from + QPoint(20, 10), Qt::LeftButton);
    moveTo(w, from + by, Qt::LeftButton);
    mouse(w, QEvent::MouseButtonRelease, from + by);
    // 50 pixels right move the frame right, 30 pixels down move it down (y grows upwards).
    expectRange(w.screenPlot->xAxis->range(), wholeLower - 50 * size / r.width(), wholeUpper - 50 * size / r.width());
    expectRange(w.screenPlot->yAxis->range(), wholeLower + 30 * size / r.height(),
                wholeUpper + 30 * size / r.height());
    // The pixel that was under the cursor came along.
    EXPECT_EQ(w.label_readout->text(), fromText);

    // Moving without the button does not pan.
    const QCPRange x = w.screenPlot->xAxis->range();
    moveTo(w, from);
    EXPECT_EQ(w.screenPlot->xAxis->range(), x);
}

// Browsing a series keeps the zoom; a frame of another size is shown whole.
TEST_F(MapViewTest, ZoomStaysForFramesOfTheSameSizeOnly)
{
    writeText(dir.file("n.002"), readoutFrameText());
    RUMO& w = openOn(readoutFrameText());
    wheel(w, cellCentre(w, 1, 2), 2);
    const QCPRange x = w.screenPlot->xAxis->range(), y = w.screenPlot->yAxis->range();

    w.ui->checkBox_autoprocess->setChecked(false);
    capturedStdout([&] { w.ui->pushButton_next->click(); });
    ASSERT_EQ(w.workingFile, QString::fromStdString(dir.file("n.002")));
    EXPECT_EQ(w.screenPlot->xAxis->range(), x);
    EXPECT_EQ(w.screenPlot->yAxis->range(), y);

    writeSimulatedFrame(dir.file("s.002"), 3);
    w.workingFile = QString::fromStdString(dir.file("s.002"));
    capturedStdout([&] { w.ui->pushButton_loadFile->click(); });
    ASSERT_EQ(w.frame.size, 64);
    expectRange(w.screenPlot->xAxis->range(), 0, 64);
    expectRange(w.screenPlot->yAxis->range(), 0, 64);

    // And back to a 4 x 4 frame: whole, the old zoom forgotten.
    w.workingFile = QString::fromStdString(dir.file("m.002"));
    capturedStdout([&] { w.ui->pushButton_loadFile->click(); });
    expectWholeFrame(w);
}

// The circles and ellipses share the map's axes: zoomed, processed again or redrawn, they
// stay with the map.
TEST_F(MapViewTest, OverlaysStayOverTheZoomedMap)
{
    writeSimulatedFrame(dir.file("m.002"), 5);
    RUMO& w = openOn(readText(dir.file("m.002")));
    capturedStdout([&] { w.ui->pushButton_processFile->click(); });
    ASSERT_EQ(w.screenPlot->plottableCount(), 7);
    wheel(w, cellCentre(w, 31, 32, 64), 3);
    const QCPRange x = w.screenPlot->xAxis->range();
    ASSERT_LT(x.size(), 40.0);
    for (int c = 1; c < 7; ++c) {
        EXPECT_EQ(w.screenPlot->plottable(c)->keyAxis(), w.screenPlot->xAxis);
        EXPECT_EQ(w.screenPlot->plottable(c)->valueAxis(), w.screenPlot->yAxis);
    }
    // Processing again rebuilds the plot and its overlays at the same zoom.
    capturedStdout([&] { w.ui->pushButton_processFile->click(); });
    EXPECT_EQ(w.screenPlot->plottableCount(), 7);
    EXPECT_EQ(w.screenPlot->xAxis->range(), x);
    // A colour change redraws the processed screen at once, overlays and zoom kept.
    const QImage before = labelImage(w.ui->label_screen);
    w.comboBox_colourScale->setCurrentIndex(1);
    EXPECT_EQ(w.screenPlot->plottableCount(), 7);
    EXPECT_EQ(w.screenPlot->xAxis->range(), x);
    EXPECT_NE(labelImage(w.ui->label_screen), before);
}

// Counts 1 .. 16: percentile p lies at rank 15 p / 100, 1 % at 1.15, 99.5 % at 15.925.
TEST_F(MapViewTest, LimitsAndScaleSetTheColourRange)
{
    struct Case {
        const char* low;
        const char* high;
        bool linear;
        double lower, upper;
    };
    RUMO& w = openOn(frameText());
    for (const Case& c : std::vector<Case>{{"", "", false, 1, 16},
                                           {"1%", "99.5%", false, 1.15, 15.925},
                                           {"3", "12", false, 3, 12},
                                           {" 25 % ", "", false, 4.75, 16},
                                           {"", "", true, 1, 16},
                                           {"0", "20", true, 0, 20},
                                           {"50%", "1e3", true, 8.5, 1000}}) {
        SCOPED_TRACE(std::string(c.low) + " .. " + c.high + (c.linear ? " linear" : " log"));
        const QImage before = labelImage(w.ui->label_screen);
        w.comboBox_colourScale->setCurrentIndex(c.linear ? 1 : 0);
        typeLimit(w.lineEdit_colourMin, c.low);
        typeLimit(w.lineEdit_colourMax, c.high);
        QCPColorMap* map = colourMap(w);
        expectRange(map->dataRange(), c.lower, c.upper, 1e-12);
        expectRange(map->colorScale()->dataRange(), c.lower, c.upper, 1e-12);
        EXPECT_EQ(map->dataScaleType(), c.linear ? QCPAxis::stLinear : QCPAxis::stLogarithmic);
        EXPECT_EQ(qSharedPointerDynamicCast<QCPAxisTickerLog>(map->colorScale()->axis()->ticker()) != nullptr,
                  !c.linear);
        EXPECT_FALSE(shownRed(w.lineEdit_colourMin));
        EXPECT_FALSE(shownRed(w.lineEdit_colourMax));
        if (c.lower != 1 || c.upper != 16 || c.linear)
            EXPECT_NE(labelImage(w.ui->label_screen), before);
    }
}

TEST_F(MapViewTest, BadLimitsAreShownRedAndNotUsed)
{
    RUMO& w = openOn(frameText());
    QCPColorMap* map = colourMap(w);
    struct Case {
        const char* low;
        const char* high;
        bool lowBad, highBad;
        const char* why;
    };
    for (const Case& c : std::vector<Case>{{"abc", "", true, false, "not a count"},
                                           {"", "150%", false, true, "between 0% and 100%"},
                                           {"0", "", true, false, "logarithmic"},
                                           {"20", "", true, false, "not below the upper limit"},
                                           {"12", "3", true, true, "on this frame"},
                                           {"1,5", "5;", true, true, "not a count"}}) {
        SCOPED_TRACE(std::string(c.low) + " .. " + c.high);
        typeLimit(w.lineEdit_colourMin, c.low);
        typeLimit(w.lineEdit_colourMax, c.high);
        // The frame's own extremes in place of the bad limits.
        expectRange(map->dataRange(), 1, 16);
        EXPECT_EQ(shownRed(w.lineEdit_colourMin), c.lowBad);
        EXPECT_EQ(shownRed(w.lineEdit_colourMax), c.highBad);
        QLineEdit* bad = c.lowBad ? w.lineEdit_colourMin : w.lineEdit_colourMax;
        EXPECT_TRUE(bad->toolTip().startsWith("Not used: ")) << bad->toolTip().toStdString();
        EXPECT_TRUE(bad->toolTip().contains(c.why)) << bad->toolTip().toStdString();
        EXPECT_EQ(labelImage(w.ui->label_screen).size(), QSize(740, 640));
    }
    // Put right, the field is plain again with its own tool tip.
    typeLimit(w.lineEdit_colourMin, "2");
    typeLimit(w.lineEdit_colourMax, "");
    EXPECT_FALSE(shownRed(w.lineEdit_colourMin));
    EXPECT_FALSE(w.lineEdit_colourMin->toolTip().startsWith("Not used"));
    expectRange(map->dataRange(), 2, 16);
}

TEST_F(MapViewTest, RowsDownReversesTheRowsUnderTheSameAxes)
{
    RUMO& w = openOn(readoutFrameText());
    const QPoint topLeft = cellCentre(w, 0, 3);
    EXPECT_TRUE(readoutAt(w, topLeft).startsWith("x 0, y 3: 112")) << w.label_readout->text().toStdString();
    const QImage before = labelImage(w.ui->label_screen);

    w.checkBox_rowsDown->setChecked(true);
    EXPECT_TRUE(w.screenPlot->yAxis->rangeReversed());
    EXPECT_TRUE(w.screenPlot->yAxis2->rangeReversed());
    EXPECT_FALSE(w.screenPlot->xAxis->rangeReversed());
    expectWholeFrame(w);
    EXPECT_NE(labelImage(w.ui->label_screen), before);
    EXPECT_EQ(cellCentre(w, 0, 0, 4, true), topLeft);
    EXPECT_EQ(readoutAt(w, topLeft), "x 0, y 0: 0 \u00b1 1");

    // Dragging down moves the picture down, so the rows shown go back towards row 0.
    const QRect r = drawnAxisRect(w);
    mouse(w, QEvent::MouseButtonPress, topLeft);
    moveTo(w, topLeft + QPoint(0, 30), Qt::LeftButton);
    mouse(w, QEvent::MouseButtonRelease, topLeft + QPoint(0, 30));
    expectRange(w.screenPlot->yAxis->range(), wholeLower - 30 * 4.0 / r.height(),
                wholeUpper - 30 * 4.0 / r.height());

    // A new load keeps the direction.
    capturedStdout([&] { w.ui->pushButton_loadFile->click(); });
    EXPECT_TRUE(w.screenPlot->yAxis->rangeReversed());
    w.pushButton_resetView->click();
    w.checkBox_rowsDown->setChecked(false);
    EXPECT_FALSE(w.screenPlot->yAxis->rangeReversed());
    EXPECT_TRUE(readoutAt(w, topLeft).startsWith("x 0, y 3: 112"));
}

TEST_F(MapViewTest, SettingsWithoutAFrameAreKeptForTheNextOne)
{
    RUMO& w = openWindow();
    w.comboBox_colourScale->setCurrentIndex(1);
    typeLimit(w.lineEdit_colourMax, "50%");
    w.checkBox_rowsDown->setChecked(true);
    EXPECT_TRUE(labelImage(w.ui->label_screen).isNull());

    writeText(dir.file("m.002"), frameText());
    w.workingFile = QString::fromStdString(dir.file("m.002"));
    capturedStdout([&] { w.ui->pushButton_loadFile->click(); });
    QCPColorMap* map = colourMap(w);
    EXPECT_EQ(map->dataScaleType(), QCPAxis::stLinear);
    expectRange(map->dataRange(), 1, 8.5);
    EXPECT_TRUE(w.screenPlot->yAxis->rangeReversed());
}

using MapConfigTest = WindowTest;

// Only what differs from the defaults is written, after the keys written before; a default
// configuration stays byte for byte what it was.
TEST_F(MapConfigTest, SettingsAreWrittenOnlyWhenSetAndReadBack)
{
    const std::string defaults = "minRadius_screen=5\nmaxRadius_screen=25\nminRadius_chi2=5\nmaxRadius_chi2=25\n"
                                 "workingFolder=''\nworkingFile=''\n";
    RUMO& w = openWindow();
    w.comboBox_colourScale->setCurrentIndex(1);
    typeLimit(w.lineEdit_colourMin, " 1% ");
    typeLimit(w.lineEdit_colourMax, "99.5%");
    w.checkBox_rowsDown->setChecked(true);
    w.writeConfig();
    EXPECT_EQ(readText(dir.file("rumogui.conf")),
              defaults + "colourMin='1%'\ncolourMax='99.5%'\ncolourScale='linear'\nrowsDown=1\n");

    openWindow();
    RUMO& again = *window;
    EXPECT_EQ(again.comboBox_colourScale->currentIndex(), 1);
    EXPECT_TRUE(again.colourScaleLinear);
    EXPECT_EQ(again.lineEdit_colourMin->text(), "1%");
    EXPECT_EQ(again.lineEdit_colourMax->text(), "99.5%");
    EXPECT_TRUE(again.checkBox_rowsDown->isChecked());
    EXPECT_TRUE(again.rowsDown);

    // Everything back to its default: the file is as a configuration without them.
    again.comboBox_colourScale->setCurrentIndex(0);
    typeLimit(again.lineEdit_colourMin, "");
    typeLimit(again.lineEdit_colourMax, "");
    again.checkBox_rowsDown->setChecked(false);
    again.writeConfig();
    EXPECT_EQ(readText(dir.file("rumogui.conf")), defaults);
}

TEST_F(MapConfigTest, ABadLimitIsShownFromTheFileButNotWrittenBack)
{
    writeConfigFile("colourMin='lots'\ncolourMax='250'\ncolourScale='sideways'\nrowsDown=7\n");
    RUMO& w = openWindow();
    EXPECT_EQ(w.lineEdit_colourMin->text(), "lots");
    EXPECT_TRUE(shownRed(w.lineEdit_colourMin));
    EXPECT_EQ(w.lineEdit_colourMax->text(), "250");
    EXPECT_FALSE(shownRed(w.lineEdit_colourMax));
    EXPECT_EQ(w.comboBox_colourScale->currentIndex(), 0);
    EXPECT_FALSE(w.checkBox_rowsDown->isChecked());

    w.writeConfig();
    const std::string written = readText(dir.file("rumogui.conf"));
    EXPECT_EQ(written.find("colourMin"), std::string::npos);
    EXPECT_NE(written.find("colourMax='250'\n"), std::string::npos);
    EXPECT_EQ(written.find("colourScale"), std::string::npos);
    EXPECT_EQ(written.find("rowsDown"), std::string::npos);

    // A missing file resets the controls with the settings.
    ASSERT_EQ(::unlink(dir.file("rumogui.conf").c_str()), 0);
    w.readConfig();
    EXPECT_TRUE(w.lineEdit_colourMin->text().isEmpty());
    EXPECT_FALSE(shownRed(w.lineEdit_colourMin));
    EXPECT_TRUE(w.lineEdit_colourMax->text().isEmpty());
}
