/*
 * Draws intensity against azimuthal angle with error bars and the orientation axis, and chooses
 * which one-dimensional plot the window shows. drawAzimuthalGraph rebuilds azimuthalPlot from a
 * result but leaves the label alone; the new curve appears once renderGraph has turned the plot
 * picked by shownGraph into a pixmap.
 */
#include <qcustomplot.h>

#include <QCheckBox>
#include <algorithm>
#include <cmath>

#include "app/rumo.h"
#include "app/ui_rumo.h"

namespace {

// "30.04° ± 0.03°": the error to two significant digits, within minDecimals to 4 decimals;
// "none" for a number that is not there.
QString withError(double value, double error, int minDecimals, const QString& unit = QString())
{
    if (!std::isfinite(value))
        return QStringLiteral("none");
    int decimals = minDecimals;
    // For an error of 0.034, ceil(1.47) + 1 = 3 decimals show 0.034; an error of 12 gives 0, so
    // minDecimals holds.
    if (std::isfinite(error) && error > 0)
        decimals = std::max(minDecimals, std::min(4, int(std::ceil(-std::log10(error))) + 1));
    QString text = QString::number(value, 'f', decimals) + unit;
    if (std::isfinite(error))
        text += QStringLiteral(" ± ") + QString::number(error, 'f', decimals) + unit;
    return text;
}

}  // namespace

void RUMO::drawAzimuthalGraph(const processing_result& r)
{
    // The old plot owns its graphs, bars, lines and title and takes them along, so no pointer into
    // it may outlive this call.
    delete azimuthalPlot;
    azimuthalPlot = new QCustomPlot();
    azimuthalPlot->axisRect(0)->setupFullAxesBox(true);
    azimuthalPlot->xAxis->setLabel(QStringLiteral("Azimuthal angle φ (°), from +x towards +y"));
    azimuthalPlot->yAxis->setLabel(QStringLiteral("Count - bg, band ") + QString::number(r.azimuthalBandMin) +
                                   QStringLiteral(" to ") + QString::number(r.azimuthalBandMax));

    const orientation_numbers& n = r.orientation;
    const QString title = QStringLiteral("axis ") + withError(n.axisDeg.value, n.axisDeg.error, 1, "°") +
                          QStringLiteral("   Hermans 2D ") + withError(n.hermans2d.value, n.hermans2d.error, 3) +
                          QStringLiteral("   Hermans 3D ") + withError(n.hermans3d.value, n.hermans3d.error, 3);
    // The new row 0 moves the axis rectangle down to row 1 and makes room for the title.
    azimuthalPlot->plotLayout()->insertRow(0);
    azimuthalPlot->plotLayout()->addElement(0, 0, new QCPTextElement(azimuthalPlot, title));

    // Empty bins are left out rather than drawn as gaps of NaN.
    QVector<double> phi, mean, error;
    for (const azimuthal_bin& bin : r.azimuthal) {
        if (bin.pixels == 0 || !std::isfinite(bin.mean))
            continue;
        phi << bin.phiDeg;
        mean << bin.mean;
        // Bars are matched to points by position, so a point without a finite error gets a bar of
        // 0 instead of being skipped.
        error << (std::isfinite(bin.error) ? bin.error : 0.0);
    }
    QCPGraph* data = azimuthalPlot->addGraph();
    data->setPen(QPen(Qt::blue));
    data->setLineStyle(QCPGraph::lsNone);
    data->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 4));
    // The true promises ascending angles and QCustomPlot does not sort them, so the bins must come
    // in order of phiDeg.
    data->setData(phi, mean, true);
    QCPErrorBars* bars = new QCPErrorBars(azimuthalPlot->xAxis, azimuthalPlot->yAxis);
    bars->setDataPlottable(data);
    bars->setData(error);
    bars->setPen(QPen(Qt::blue));

    // The axis and its twin half a turn away, where the intensity peaks.
    if (std::isfinite(n.axisDeg.value)) {
        // Both angles are brought onto the 0 to 360 axis: -30 becomes 150 and 330, 30 stays and
        // adds 210.
        for (double at : {n.axisDeg.value < 0 ? n.axisDeg.value + 180.0 : n.axisDeg.value,
                          n.axisDeg.value < 0 ? n.axisDeg.value + 360.0 : n.axisDeg.value + 180.0}) {
            QCPItemStraightLine* line = new QCPItemStraightLine(azimuthalPlot);
            // The line runs on past both points, so 0 and 1 merely make it vertical.
            line->point1->setCoords(at, 0.0);
            line->point2->setCoords(at, 1.0);
            line->setPen(QPen(Qt::red, 1, Qt::DashLine));
        }
    }

    data->rescaleValueAxis(false, false);
    // Adds a margin: 10 to 110 becomes 5 to 115.
    azimuthalPlot->yAxis->scaleRange(1.1, azimuthalPlot->yAxis->range().center());
    azimuthalPlot->xAxis->setRange(0.0, 360.0);
    QSharedPointer<QCPAxisTickerFixed> ticker(new QCPAxisTickerFixed);
    ticker->setTickStep(45.0);
    azimuthalPlot->xAxis->setTicker(ticker);
    azimuthalPlot->xAxis2->setTicker(ticker);
}

QCustomPlot* RUMO::shownGraph() const
{
    // The series goes before the azimuthal plot when both are ticked; a ticked box whose plot does
    // not exist is passed over.
    if (checkBox_series && checkBox_series->isChecked() && seriesPlot)
        return seriesPlot;
    if (checkBox_azimuthal && checkBox_azimuthal->isChecked() && azimuthalPlot)
        return azimuthalPlot;
    return graphPlot;
}

void RUMO::renderGraph()
{
    if (QCustomPlot* plot = shownGraph())
        ui->label_1D_graph->setPixmap(plot->toPixmap(ui->label_1D_graph->width(), ui->label_1D_graph->height(), 1.0));
    else
        ui->label_1D_graph->clear();
}
