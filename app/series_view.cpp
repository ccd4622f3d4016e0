/*
 * Shows one fitted result over the frames of a results table, in the graph's place, and turns a
 * click on a point into loading that frame. A table comes in from Process Folder or Open Table
 * through showSeriesTable, which refills the selector and calls drawSeries; that rebuilds the plot
 * and has markSeriesFrame mark the working file. seriesTable, seriesFolder and shownSeries must
 * belong to the same table, because a click is traced from plot to row to file name through them.
 */
#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <functional>

#include "app/rumo.h"
#include "app/ui_rumo.h"
#include "plots/series_graph.h"

namespace {

// Left clicks on a widget handed to a function; the widget's other events go on as usual.
class click_filter : public QObject {
public:
    click_filter(QObject* parent, std::function<bool(const QPoint&)> onClick)
        : QObject(parent), onClick_(std::move(onClick))
    {
    }

    // Returning the callback's answer decides the click's fate: true ends it here, false lets the
    // label still receive it.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton)
                return onClick_(mouse->pos());
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool(const QPoint&)> onClick_;
};

}  // namespace

// Needs checkBox_azimuthal to exist already, since its signal is connected here. The selector and
// check box stay disabled until a table with at least one series arrives.
void RUMO::createSeriesControls()
{
    checkBox_series = new QCheckBox(this);
    checkBox_series->setObjectName(QStringLiteral("checkBox_series"));
    checkBox_series->setGeometry(QRect(40, 690, 70, 20));
    checkBox_series->setText(QStringLiteral("Series"));
    checkBox_series->setToolTip(QStringLiteral("Show the chosen result over the frames of the last Process Folder "
                                               "or of an opened table; click a point to load its frame"));
    checkBox_series->setEnabled(false);

    comboBox_series = new QComboBox(this);
    comboBox_series->setObjectName(QStringLiteral("comboBox_series"));
    comboBox_series->setGeometry(QRect(115, 690, 120, 20));
    comboBox_series->setToolTip(QStringLiteral("The result drawn over the frames, with its uncertainty as error bars"));
    comboBox_series->setEnabled(false);

    pushButton_openTable = new QPushButton(this);
    pushButton_openTable->setObjectName(QStringLiteral("pushButton_openTable"));
    pushButton_openTable->setGeometry(QRect(245, 690, 100, 20));
    pushButton_openTable->setText(QStringLiteral("Open Table"));
    pushButton_openTable->setToolTip(QStringLiteral("Open a results.txt or an orientation table for the series view"));

    chooseTable = [this] {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Open Table"), workingFolder,
                                            QStringLiteral("Results tables (*.txt);;All files (*)"));
    };

    // The two views in the graph's place exclude each other.
    connect(checkBox_series, &QCheckBox::toggled, this, [this](bool on) {
        // No endless exchange between the two boxes: toggled is emitted only on a real change, and
        // both handlers uncheck the other box only when their own was switched on.
        if (on && checkBox_azimuthal)
            checkBox_azimuthal->setChecked(false);
        renderGraph();
    });
    connect(checkBox_azimuthal, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            checkBox_series->setChecked(false);
    });
    // activated reports the user's choice only, so refilling the selector in showSeriesTable
    // causes no extra drawing; that method calls drawSeries itself.
    connect(comboBox_series, QOverload<int>::of(&QComboBox::activated), this, [this] { drawSeries(); });
    connect(pushButton_openTable, &QPushButton::clicked, this, [this] {
        const QString path = chooseTable();
        // A cancelled dialog gives an empty path and leaves the current table as it is.
        if (!path.isEmpty())
            openSeriesTable(path);
    });
    ui->label_1D_graph->installEventFilter(
        new click_filter(this, [this](const QPoint& pos) { return loadSeriesFrameAt(pos); }));
}

void RUMO::showSeriesTable(const result_table& table, const QString& folder, const QString& source)
{
    seriesTable = table;
    seriesFolder = folder;
    seriesSource = source;
    // Read before clear(), which would lose the name of the series on show.
    const QString kept = comboBox_series->currentText();
    comboBox_series->clear();
    for (const std::string& name : seriesNames(seriesTable))
        comboBox_series->addItem(QString::fromStdString(name));
    // The exponent first, as the result most followed.
    int chosen = comboBox_series->findText(kept.isEmpty() ? QStringLiteral("p") : kept);
    // findText gives -1 for a name the new table lacks; the first series is then taken.
    comboBox_series->setCurrentIndex(chosen >= 0 ? chosen : 0);
    const bool any = comboBox_series->count() > 0;
    checkBox_series->setEnabled(any);
    comboBox_series->setEnabled(any);
    drawSeries();
}

bool RUMO::openSeriesTable(const QString& path)
{
    result_table table;
    std::string problem;
    // Read into a local table, so that a failure leaves the series on show untouched.
    if (!readResultTable(path.toLocal8Bit().toStdString(), table, problem)) {
        showNotice(QStringLiteral("Table not opened"), QString::fromLocal8Bit(problem.c_str()));
        return false;
    }
    clearNotice();
    // The tools write a table into the folder whose files it names.
    showSeriesTable(table, QFileInfo(path).absolutePath(), path);
    checkBox_series->setChecked(true);
    // Still needed when Series was checked before: setChecked then emits nothing, and a table
    // without series gives drawSeries no plot to render.
    renderGraph();
    return true;
}

void RUMO::drawSeries()
{
    shownSeries.clear();
    // The plot has no parent and is deleted by hand. It owns the mark, so both pointers are reset
    // together.
    delete seriesPlot;
    seriesPlot = nullptr;
    seriesMark = nullptr;
    std::string problem;
    const std::string name = comboBox_series->currentText().toStdString();
    if (!name.empty() && seriesOf(seriesTable, name, shownSeries, problem)) {
        seriesPlot = new QCustomPlot();
        drawSeriesGraph(seriesPlot, shownSeries, name + " over the frames of " + seriesSource.toStdString());
        seriesMark = new QCPItemStraightLine(seriesPlot);
        seriesMark->setPen(QPen(Qt::gray, 1, Qt::DashLine));
    }
    markSeriesFrame();
}

void RUMO::markSeriesFrame()
{
    if (!seriesPlot)
        return;
    seriesMark->setVisible(false);
    for (size_t i = 0; i < seriesTable.rows.size(); ++i) {
        // Folder and name are joined as they stand, with no separator added, and must equal
        // workingFile exactly.
        if (seriesFolder + QString::fromLocal8Bit(seriesTable.rows[i].fileName.c_str()) != workingFile)
            continue;
        // Frames are numbered from 1 on the x axis: row index 2 gives the points (3, 0) and (3,
        // 1), a vertical line through x = 3.
        seriesMark->point1->setCoords(double(i + 1), 0.0);
        seriesMark->point2->setCoords(double(i + 1), 1.0);
        seriesMark->setVisible(true);
        // With a file listed twice, the first row gets the mark.
        break;
    }
    if (shownGraph() == seriesPlot)
        renderGraph();
}

// True means that a point was hit, even if its file is then not found, and the click goes no
// further.
bool RUMO::loadSeriesFrameAt(const QPoint& pos)
{
    // Not while Process Folder steps through the list.
    if (!seriesPlot || shownGraph() != seriesPlot || !ui->pushButton_processFolder->isEnabled())
        return false;
    QLabel* label = ui->label_1D_graph;
    const QSize size(label->width(), label->height());
    // The pixmap sits in the label's contents as the label aligns it; the plot is laid out
    // at the pixmap's size by rendering it.
    const QRect drawn = QStyle::alignedRect(label->layoutDirection(), label->alignment(), size, label->contentsRect());
    seriesPlot->toPixmap(size.width(), size.height(), 1.0);
    // The click is shifted from label to plot pixels: with drawn.x() at 4, a click at x = 104 is
    // looked up at 100.
    const int row = seriesFrameAt(seriesPlot, shownSeries, pos.x() - drawn.x(), pos.y() - drawn.y());
    if (row < 0)
        return false;
    const QString entry = seriesFolder + QString::fromLocal8Bit(seriesTable.rows[size_t(row)].fileName.c_str());
    // The lookup below searches the file list, so the list must first hold the table's folder. The
    // change of folder stays even when the file is missing.
    if (ui->lineEdit_workingFolder->text() != seriesFolder) {
        workingFolder = seriesFolder;
        scanWorkingFolder();
    }
    const int index = ui->comboBox_workingFile->findText(entry);
    if (index < 0) {
        showNotice(QStringLiteral("Frame not found"), entry + QStringLiteral(" is not in the working folder"));
        return true;
    }
    clearNotice();
    ui->comboBox_workingFile->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, so selecting and loading are done here, in the
    // order Process Folder uses.
    selectWorkingFile();
    loadFile();
    if (ui->checkBox_autoprocess->isChecked())
        processFile();
    reloadGraphics();
    return true;
}
