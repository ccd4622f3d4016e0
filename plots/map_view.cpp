// The detector map as a viewer: wheel zoom about the cursor, drag pan, reset, the readout
// of the pixel under the cursor, the colour-scale limits and the row direction. The map
// stays a picture in label_screen; the label's events move screenPlot's axes and the
// picture is rendered again.
#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QWheelEvent>
#include <cmath>
#include <limits>

#include "app/rumo.h"
#include "app/ui_rumo.h"
#include "support/colour_limits.h"

namespace {

// One wheel notch shows this share of the range.
const double zoomPerNotch = 0.8;
const int wheelNotch = 120;  // QWheelEvent's angle delta of one notch

const char* const limitProblemPrefix = "Not used: ";

QString minTip()
{
    return QStringLiteral("Lowest count of the colour scale: empty for the frame's lowest positive count, "
                          "a count, or a percentile of the drawn counts such as 1%");
}

QString maxTip()
{
    return QStringLiteral("Highest count of the colour scale: empty for the frame's highest count, "
                          "a count, or a percentile of the drawn counts such as 99.5%");
}

// The map has to be the plot's first plottable. The result is null without a plot or when that
// plottable is of another type, so callers test it or ask mapOnScreen first.
QCPColorMap* colourMap(QCustomPlot* plot)
{
    return plot ? qobject_cast<QCPColorMap*>(plot->plottable(0)) : nullptr;
}

// Where QLabel paints its pixmap: aligned in the contents rectangle inside the frame.
QPoint pixmapOrigin(const QLabel* label)
{
    const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
    const int m = label->margin();
    const QRect contents = label->contentsRect().adjusted(m, m, -m, -m);
    const Qt::Alignment align = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
    // The pixmap size is divided by its pixel ratio because the label's layout counts in
    // device-independent pixels.
    return QStyle::alignedRect(label->layoutDirection(), align, pixmap.size() / pixmap.devicePixelRatio(), contents)
        .topLeft();
}

// The map cell under a coordinate: the data range runs from the first cell's centre to the
// last one's, so a cell reaches half a step to either side. -1 off the map.
int cellAt(double coord, const QCPRange& range, int cells)
{
    if (cells <= 0 || !(range.size() > 0))
        return -1;
    // A single cell has no step to measure by, so the range itself is taken as the cell.
    if (cells == 1)
        return coord >= range.lower && coord <= range.upper ? 0 : -1;
    // With centres 0 to 9 for 10 cells, 3.4 gives floor(3.9) = 3, 3.6 gives 4 and -0.6 gives -1.
    const double index = std::floor((coord - range.lower) / range.size() * (cells - 1) + 0.5);
    // Compared as a double before the cast, so that a far-off coordinate cannot overflow the int;
    // NaN fails the test and gives -1 too.
    return index >= 0 && index < cells ? static_cast<int>(index) : -1;
}

// An empty problem puts back the application's text colour and the usual tip, so a corrected field
// loses its red.
void markLimit(QLineEdit* edit, const std::string& problem, const QString& tip)
{
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Text, problem.empty() ? QPalette().color(QPalette::Text) : QColor(Qt::red));
    edit->setPalette(palette);
    edit->setToolTip(problem.empty() ? tip
                                     : QString::fromLatin1(limitProblemPrefix) + QString::fromStdString(problem));
}

}  // namespace

// Builds the controls as children of the window, which deletes them, and connects the inputs to
// lambdas that store a setting in a member and redraw. showMapSettings and eventFilter use these
// widgets without a null test, so this has to run first. The connections come after the combo box
// is filled, because adding its items already changes the current index.
void RUMO::createMapControls()
{
    label_readout = new QLabel(this);
    label_readout->setObjectName(QStringLiteral("label_readout"));
    label_readout->setGeometry(QRect(840, 690, 300, 20));
    label_readout->setToolTip(QStringLiteral("Pixel under the cursor: column x, row y, its count and uncertainty"));

    comboBox_colourScale = new QComboBox(this);
    comboBox_colourScale->setObjectName(QStringLiteral("comboBox_colourScale"));
    comboBox_colourScale->setGeometry(QRect(1150, 690, 70, 20));
    comboBox_colourScale->addItems({QStringLiteral("Log"), QStringLiteral("Linear")});
    comboBox_colourScale->setToolTip(QStringLiteral("Colour scale of the map: logarithmic or linear"));

    lineEdit_colourMin = new QLineEdit(this);
    lineEdit_colourMin->setObjectName(QStringLiteral("lineEdit_colourMin"));
    lineEdit_colourMin->setGeometry(QRect(1230, 690, 70, 20));
    lineEdit_colourMin->setPlaceholderText(QStringLiteral("min"));
    lineEdit_colourMin->setToolTip(minTip());

    lineEdit_colourMax = new QLineEdit(this);
    lineEdit_colourMax->setObjectName(QStringLiteral("lineEdit_colourMax"));
    lineEdit_colourMax->setGeometry(QRect(1310, 690, 70, 20));
    lineEdit_colourMax->setPlaceholderText(QStringLiteral("max"));
    lineEdit_colourMax->setToolTip(maxTip());

    checkBox_rowsDown = new QCheckBox(this);
    checkBox_rowsDown->setObjectName(QStringLiteral("checkBox_rowsDown"));
    checkBox_rowsDown->setGeometry(QRect(1390, 690, 120, 20));
    checkBox_rowsDown->setText(QStringLiteral("Rows down"));
    checkBox_rowsDown->setToolTip(QStringLiteral("Draw row 0 at the top, as image viewers do"));

    pushButton_resetView = new QPushButton(this);
    pushButton_resetView->setObjectName(QStringLiteral("pushButton_resetView"));
    pushButton_resetView->setGeometry(QRect(1520, 690, 60, 20));
    pushButton_resetView->setText(QStringLiteral("Reset"));
    pushButton_resetView->setToolTip(QStringLiteral("Show the whole frame (double-click on the map does the same)"));

    connect(comboBox_colourScale, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
        colourScaleLinear = index == 1;
        redrawMap();
    });
    // On Return or leaving the field, so that a half-typed limit is not drawn.
    connect(lineEdit_colourMin, &QLineEdit::editingFinished, this, [this] {
        // The signal also comes when the field is left with its text unchanged; the map is not
        // redrawn for that.
        if (lineEdit_colourMin->text() == colourMin)
            return;
        colourMin = lineEdit_colourMin->text();
        redrawMap();
    });
    connect(lineEdit_colourMax, &QLineEdit::editingFinished, this, [this] {
        if (lineEdit_colourMax->text() == colourMax)
            return;
        colourMax = lineEdit_colourMax->text();
        redrawMap();
    });
    connect(checkBox_rowsDown, &QCheckBox::toggled, this, [this](bool checked) {
        rowsDown = checked;
        redrawMap();
    });
    connect(pushButton_resetView, &QPushButton::clicked, this, [this] { resetMapView(); });

    // Without tracking, Qt sends moves only while a button is held, and the readout would not
    // follow the cursor.
    ui->label_screen->setMouseTracking(true);
    ui->label_screen->installEventFilter(this);
}

// Copies the stored settings into the controls, the reverse of the lambdas in createMapControls,
// and marks limits that do not parse. Whether a limit suits the drawn counts is settled in
// applyMapSettings, which has them.
void RUMO::showMapSettings()
{
    // Setting the index or the tick would emit the signals that call redrawMap, so both widgets
    // are silenced until the return. setText does not emit editingFinished, so the line edits need
    // no blocker.
    const QSignalBlocker blockScale(comboBox_colourScale);
    const QSignalBlocker blockRows(checkBox_rowsDown);
    comboBox_colourScale->setCurrentIndex(colourScaleLinear ? 1 : 0);
    checkBox_rowsDown->setChecked(rowsDown);
    lineEdit_colourMin->setText(colourMin);
    lineEdit_colourMax->setText(colourMax);
    colour_limit limit;
    std::string problem;
    markLimit(lineEdit_colourMin, parseColourLimit(colourMin.toStdString(), limit, problem) ? "" : problem, minTip());
    problem.clear();
    markLimit(lineEdit_colourMax, parseColourLimit(colourMax.toStdString(), limit, problem) ? "" : problem, maxTip());
}

// Puts the scale type, colour limits, kept zoom and row direction on the map in screenPlot. The
// label keeps its old picture until renderScreen runs.
void RUMO::applyMapSettings(const std::vector<double>& drawnCounts)
{
    QCPColorMap* map = colourMap(screenPlot);
    if (!map || !map->colorScale())
        return;
    QCPColorScale* scale = map->colorScale();
    // The colour scale passes its type on to the map bound to it, but its axis keeps its ticker,
    // which is therefore replaced to match.
    scale->setDataScaleType(colourScaleLinear ? QCPAxis::stLinear : QCPAxis::stLogarithmic);
    scale->axis()->setTicker(colourScaleLinear ? QSharedPointer<QCPAxisTicker>(new QCPAxisTicker)
                                               : QSharedPointer<QCPAxisTicker>(new QCPAxisTickerLog));

    // Text that is no limit is drawn as an empty field would be, and shown red.
    colour_limit low, high;
    std::string lowProblem, highProblem;
    parseColourLimit(colourMin.toStdString(), low, lowProblem);
    parseColourLimit(colourMax.toStdString(), high, highProblem);
    const colour_range range = resolveColourRange(drawnCounts, low, high, !colourScaleLinear);
    // The map data's bounds start at zero, which on the log scale would stretch the colours
    // down to a thousandth of the top count; the drawn counts set the range.
    if (range.lower < range.upper)
        map->setDataRange(QCPRange(range.lower, range.upper));
    else
        map->rescaleDataRange(false);
    // A text that does not parse is reported ahead of a problem with the resolved range.
    markLimit(lineEdit_colourMin, lowProblem.empty() ? range.lowerProblem : lowProblem, minTip());
    markLimit(lineEdit_colourMax, highProblem.empty() ? range.upperProblem : highProblem, maxTip());

    // A series of frames is browsed at one zoom; a frame of another size is shown whole.
    if (mapZoomed && mapViewSide == frame.size && mapViewPixelSize == frame.pixelSize) {
        screenPlot->xAxis->setRange(mapViewX[0], mapViewX[1]);
        screenPlot->yAxis->setRange(mapViewY[0], mapViewY[1]);
    } else {
        mapZoomed = false;
    }
    // Both y axes turn together. Just the drawing flips: pixelToCoord allows for the reversal, so
    // the readout's row numbers still match the counts.
    for (QCPAxis* axis : {screenPlot->yAxis, screenPlot->yAxis2})
        axis->setRangeReversed(rowsDown);
}

// True means that the plot and its map exist, the map has as many columns as the loaded frame, and
// the label holds a picture. The mouse code relies on this before it calls mapPoint or uses the
// map's data.
bool RUMO::mapOnScreen() const
{
    const QCPColorMap* map = colourMap(screenPlot);
    return frame.loaded && map && map->data()->keySize() == frame.size && frame.size > 0 &&
           !ui->label_screen->pixmap(Qt::ReturnByValue).isNull();
}

void RUMO::renderScreen()
{
    // The picture has the label's size, the same size mapPoint lays the plot out at; if the two
    // differed, the cursor would be matched to the wrong cells.
    if (screenPlot)
        ui->label_screen->setPixmap(screenPlot->toPixmap(ui->label_screen->width(), ui->label_screen->height(), 1.0));
}

void RUMO::redrawMap()
{
    if (!frame.loaded || !screenPlot) {
        // With nothing to draw, the controls are still brought up to date, so a limit that does
        // not parse turns red at once.
        showMapSettings();
        return;
    }
    fillScreen();
    renderScreen();
}

void RUMO::resetMapView()
{
    // Cleared ahead of the test, so that a kept zoom is dropped even when no map is on screen.
    mapZoomed = false;
    QCPColorMap* map = colourMap(screenPlot);
    if (!mapOnScreen() || !map)
        return;
    map->rescaleAxes(false);
    renderScreen();
}

// Turns a position in the label into a pixel of the plot, as pixelToCoord and the axis rectangle
// expect it. With the pixmap's corner at (1, 1), label point (100, 50) gives (99, 49). It changes
// screenPlot's viewport and layout and needs the plot to exist, so callers check mapOnScreen
// first.
QPoint RUMO::mapPoint(const QPoint& labelPoint)
{
    // toPixmap lays the plot out at the picture's size and then puts the old viewport back;
    // the axes convert pixels only with the layout the picture was drawn with.
    screenPlot->setViewport(QRect(QPoint(0, 0), ui->label_screen->size()));
    for (QCPLayoutElement::UpdatePhase phase :
         {QCPLayoutElement::upPreparation, QCPLayoutElement::upMargins, QCPLayoutElement::upLayout})
        screenPlot->plotLayout()->update(phase);
    return labelPoint - pixmapOrigin(ui->label_screen);
}

// To be called after the axes have moved. The side and pixel size are kept with the ranges for the
// comparison in applyMapSettings; a mere pan sets mapZoomed as well, so it too carries over to the
// next frame.
void RUMO::rememberMapView()
{
    mapZoomed = true;
    mapViewX[0] = screenPlot->xAxis->range().lower;
    mapViewX[1] = screenPlot->xAxis->range().upper;
    mapViewY[0] = screenPlot->yAxis->range().lower;
    mapViewY[1] = screenPlot->yAxis->range().upper;
    mapViewSide = frame.size;
    mapViewPixelSize = frame.pixelSize;
}

// Goes from label point to plot pixel, axis coordinate, cell and array index, and returns an empty
// text as soon as a step falls off the map, which blanks the readout.
QString RUMO::readoutAt(const QPoint& labelPoint)
{
    if (!mapOnScreen())
        return QString();
    const QPoint p = mapPoint(labelPoint);
    if (!screenPlot->axisRect()->rect().contains(p))
        return QString();
    const QCPColorMapData* data = colourMap(screenPlot)->data();
    const int i = cellAt(screenPlot->xAxis->pixelToCoord(p.x()), data->keyRange(), data->keySize());
    const int j = cellAt(screenPlot->yAxis->pixelToCoord(p.y()), data->valueRange(), data->valueSize());
    if (i < 0 || j < 0)
        return QString();
    // Rows lie one after another: column 3 of row 2 at side 100 is 2 * 100 + 3 = 203. The cast
    // makes the product a size_t.
    const size_t k = static_cast<size_t>(j) * frame.size + i;
    const QString place = QStringLiteral("x %1, y %2: ").arg(i).arg(j);
    const double none = std::numeric_limits<double>::quiet_NaN();
    // An index past the end of a vector reads as NaN, shown as "no count" or as a count without
    // its error.
    const double count = k < frame.counts.size() ? frame.counts[k] : none;
    const double error = k < frame.errors.size() ? frame.errors[k] : none;
    // A mask is recognised by the error, so this comes before the count is looked at; a NaN error
    // fails the comparison and goes on.
    if (error >= maskedError)
        return place + QStringLiteral("masked");
    if (!std::isfinite(count))
        return place + QStringLiteral("no count");
    const QString shown = QString::number(count, 'g', 6);
    if (!std::isfinite(error))
        return place + shown;
    return place + shown + QStringLiteral(" \u00b1 ") + QString::number(error, 'g', 3);
}

// Handles the mouse events of label_screen. Returning true ends the event here, false lets the
// label receive it too; events of other watched objects go to the base class.
bool RUMO::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != ui->label_screen)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint at = wheel->position().toPoint();
        if (!mapOnScreen() || wheel->angleDelta().y() == 0)
            return false;
        const QPoint p = mapPoint(at);
        if (!screenPlot->axisRect()->rect().contains(p))
            return false;
        // One notch of 120 gives 0.8 and zooms in, -120 gives 1 / 0.8 = 1.25 and zooms out, and a
        // half notch of 60 gives about 0.89.
        const double factor = std::pow(zoomPerNotch, wheel->angleDelta().y() / double(wheelNotch));
        // The coordinate under the cursor stays in place: 0 to 100 scaled by 0.8 about 25 becomes
        // 5 to 85.
        screenPlot->xAxis->scaleRange(factor, screenPlot->xAxis->pixelToCoord(p.x()));
        screenPlot->yAxis->scaleRange(factor, screenPlot->yAxis->pixelToCoord(p.y()));
        rememberMapView();
        renderScreen();
        label_readout->setText(readoutAt(at));
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !mapOnScreen())
            return false;
        const QPoint p = mapPoint(mouse->pos());
        if (!screenPlot->axisRect()->rect().contains(p))
            return false;
        // Nothing moves yet; the point and ranges stored here are what each later move is reckoned
        // from.
        mapDragging = true;
        mapDragStart = p;
        mapDragX[0] = screenPlot->xAxis->range().lower;
        mapDragX[1] = screenPlot->xAxis->range().upper;
        mapDragY[0] = screenPlot->yAxis->range().lower;
        mapDragY[1] = screenPlot->yAxis->range().upper;
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The held buttons are asked for as well, so the view stays put once the left button is
        // up, even if its release did not arrive here.
        if (mapDragging && (mouse->buttons() & Qt::LeftButton) && mapOnScreen()) {
            // From the ranges at the press, so that the map follows the cursor without drift.
            screenPlot->xAxis->setRange(mapDragX[0], mapDragX[1]);
            screenPlot->yAxis->setRange(mapDragY[0], mapDragY[1]);
            // Laid out after the ranges are back, since tick labels, and with them the margins,
            // can change with the range.
            const QPoint p = mapPoint(mouse->pos());
            QCPAxis* x = screenPlot->xAxis;
            QCPAxis* y = screenPlot->yAxis;
            // Dragging from coordinate 50 to 60 shifts the range by -10, so 0 to 100 becomes -10
            // to 90 and the map moves along with the cursor. A reversed y axis needs no other
            // sign, as pixelToCoord allows for it.
            x->moveRange(x->pixelToCoord(mapDragStart.x()) - x->pixelToCoord(p.x()));
            y->moveRange(y->pixelToCoord(mapDragStart.y()) - y->pixelToCoord(p.y()));
            rememberMapView();
            renderScreen();
        }
        label_readout->setText(readoutAt(mouse->pos()));
        return false;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            mapDragging = false;
        return false;
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            return false;
        // A drag still running would bring back the ranges from before the reset at the next move.
        mapDragging = false;
        resetMapView();
        label_readout->setText(readoutAt(static_cast<QMouseEvent*>(event)->pos()));
        return true;
    case QEvent::Leave:
        // No moves arrive from outside the label, so the last pixel's text would otherwise stay.
        label_readout->clear();
        return false;
    default:
        return false;
    }
}
