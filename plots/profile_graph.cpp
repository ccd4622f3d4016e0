#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/rumo.h"
#include "geometry/q_scale.h"
#include "numerics/sorting.h"

void RUMO::drawProfileGraph(const std::vector<double>& dataX, const std::vector<double>& dataY,
                            const std::vector<double>& lineX, const std::vector<double>& lineY,
                            const detector_geometry& scale, bool curve, bool keysInQ)
{
    delete graphPlot;
    graphPlot = new QCustomPlot();
    graphPlot->axisRect(0)->setupFullAxesBox(true);
    // With a scale the radius is shown as the q it stands for.
    const bool inQ = scale.hasScale() || keysInQ;
    graphPlot->xAxis->setLabel(inQ ? QStringLiteral("q (\u00C5\u207B\u00B9)") : QStringLiteral("Elliptic radius"));
    graphPlot->yAxis->setLabel(QStringLiteral("Count"));
    // The points come as logarithms; they are drawn as radius and count on logarithmic
    // axes, so that the labels say what the ticks show.
    for (QCPAxis* axis : {graphPlot->xAxis, graphPlot->yAxis, graphPlot->xAxis2, graphPlot->yAxis2}) {
        axis->setScaleType(QCPAxis::stLogarithmic);
        axis->setTicker(QSharedPointer<QCPAxisTicker>(new QCPAxisTickerLog));
    }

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
    line->setName(curve ? QStringLiteral("Fitted curve") : QStringLiteral("Linear regression"));

    // e^v, with no point at zero, which no logarithmic axis can hold.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto linear = [nan](double v) {
        const double e = std::exp(v);
        return e > 0.0 ? e : nan;
    };
    auto abscissa = [&](double v) {
        const double r = linear(v);
        return inQ && !keysInQ ? qOfRadius(scale, r) : r;
    };
    QVector<double> qLineX, qLineY;
    for (size_t i = 0; i < lineX.size() && i < lineY.size(); ++i) {
        qLineX.append(abscissa(lineX[i]));
        qLineY.append(linear(lineY[i]));
    }
    line->setData(qLineX, qLineY, false);
    // The graph needs its points in the order of the radius: a radix sort, milliseconds
    // for a megapixel frame where the graph's own comparison sort takes a tenth of a second.
    // A point without a radius (NaN) cannot be drawn and is left out.
    QVector<QCPGraphData> points;
    const size_t count = std::min(dataX.size(), dataY.size());
    points.reserve(static_cast<int>(count));
    for (const int32_t i : sortIndices(std::vector<double>(dataX.begin(), dataX.begin() + count))) {
        if (std::isnan(dataX[size_t(i)]))
            break;
        // Radius 0 (a pixel on the centre) has no place on the axis either.
        const double key = abscissa(dataX[size_t(i)]);
        if (!std::isnan(key))
            points.append(QCPGraphData(key, linear(dataY[size_t(i)])));
    }
    data->data()->set(points, true);

    data->rescaleAxes(false);
    line->rescaleAxes(true);
}
