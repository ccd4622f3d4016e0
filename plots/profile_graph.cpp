#include <qcustomplot.h>

#include "app/rumo.h"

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

    const QVector<double> qDataX = toQVector(dataX);
    const QVector<double> qDataY = toQVector(dataY);
    const QVector<double> qLineX = toQVector(lineX);
    const QVector<double> qLineY = toQVector(lineY);
    line->setData(qLineX, qLineY, false);
    data->setData(qDataX, qDataY, false);

    data->rescaleAxes(false);
    line->rescaleAxes(true);
}
