#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

#include "app/rumo.h"
#include "geometry/statistics.h"

void RUMO::drawProfileGraph(const std::vector<double>& dataX, const std::vector<double>& dataY,
                            const std::vector<double>& lineX, const std::vector<double>& lineY)
{
    delete graphPlot;
    graphPlot = new QCustomPlot();
    graphPlot->axisRect(0)->setupFullAxesBox(true);
    graphPlot->xAxis->setLabel(QStringLiteral("Elliptic radius"));
    graphPlot->yAxis->setLabel(QStringLiteral("Count"));

    QCPGraph* data = graphPlot->addGraph();
    data->setPen(QPen(Qt::blue));
    data->setLineStyle(QCPGraph::lsNone);
    data->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCross, 4));

    QCPGraph* line = graphPlot->addGraph();
    QPen pen;
    pen.setStyle(Qt::SolidLine);
    pen.setWidth(2);
    pen.setColor(Qt::red);
    line->setPen(pen);
    line->setName(QStringLiteral("Linear regression"));

    const QVector<double> qLineX = toQVector(lineX);
    const QVector<double> qLineY = toQVector(lineY);
    line->setData(qLineX, qLineY, false);
    // The graph needs its points in the order of the radius. Its own comparison sort
    // took a tenth of a second for a megapixel frame; the radix sort takes milliseconds.
    // A point without a radius (NaN) cannot be drawn and is left out.
    QVector<QCPGraphData> points;
    const size_t count = std::min(dataX.size(), dataY.size());
    points.reserve(static_cast<int>(count));
    for (const int32_t i : sortIndices(std::vector<double>(dataX.begin(), dataX.begin() + count))) {
        if (std::isnan(dataX[size_t(i)]))
            break;
        points.append(QCPGraphData(dataX[size_t(i)], dataY[size_t(i)]));
    }
    data->data()->set(points, true);

    data->rescaleAxes(false);
    line->rescaleAxes(true);
}
