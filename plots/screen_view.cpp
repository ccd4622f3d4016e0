/*
 * Draws a detector frame as a logarithmic colour map, with ellipses on top when asked. setupScreen
 * builds the plot and has to run before fillScreen, which finds the map again as plottable 0 and
 * refills its cells from the frame. reloadGraphics refills and then renders, or clears the labels
 * after a failed load. Ellipses and their axes reach the plot through plotCurve.
 */
#include <qcustomplot.h>

#include <QDebug>
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/rumo.h"
#include "app/ui_rumo.h"

void RUMO::setupScreen()
{
    delete screenPlot;
    screenPlot = new QCustomPlot();
    screenPlot->axisRect(0)->setupFullAxesBox(true);
    screenPlot->xAxis->setLabel(QStringLiteral("x"));
    screenPlot->yAxis->setLabel(QStringLiteral("y"));

    // The plot owns the map once it is created on its axes. It must stay the first plottable,
    // because fillScreen takes number 0.
    QCPColorMap* map = new QCPColorMap(screenPlot->xAxis, screenPlot->yAxis);
    map->setName(QStringLiteral("Counts"));

    QCPColorScale* scale = new QCPColorScale(screenPlot);
    screenPlot->plotLayout()->addElement(0, 1, scale);
    scale->setType(QCPAxis::atRight);
    scale->setDataScaleType(QCPAxis::stLogarithmic);
    scale->axis()->setTicker(QSharedPointer<QCPAxisTicker>(new QCPAxisTickerLog));

    // The map takes over the scale's type and gradient here, so its own gradient has to be set
    // after this line; the scale then follows it.
    map->setColorScale(scale);
    map->setInterpolate(false);

    QCPColorGradient gradient(QCPColorGradient::gpSpectrum);
    gradient.setNanHandling(QCPColorGradient::nhNanColor);
    gradient.setNanColor(QColor(255, 255, 255, 255));
    map->setGradient(gradient);

    QCPMarginGroup* group = new QCPMarginGroup(screenPlot);
    screenPlot->axisRect(0)->setMarginGroup(QCP::msBottom | QCP::msTop, group);
    scale->setMarginGroup(QCP::msBottom | QCP::msTop, group);
}

void RUMO::fillScreen()
{
    // A malformed frame may report a side its vectors cannot fill.
    const int n = std::max(0, frame.size);
    QCPColorMap* map = static_cast<QCPColorMap*>(screenPlot->plottable(0));
    map->data()->setSize(n, n);
    const double extent = n * frame.pixelSize;
    map->data()->setRange(QCPRange(0, extent), QCPRange(0, extent));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const size_t available = frame.counts.size();
    std::vector<double> drawn;
    drawn.reserve(std::min(available, static_cast<size_t>(n) * n));
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            // Row by row: with n = 4, cell (1, 2) is counts[9]. Cells past the end of the vector
            // become NaN.
            const size_t k = static_cast<size_t>(j) * n + i;
            const double v = k < available ? frame.counts[k] : nan;
            // Zero, negative and NaN counts all fail v > 0 and are stored as NaN, drawn white,
            // since a logarithmic scale has no place for them.
            map->data()->setCell(i, j, v > 0 ? v : nan);
            if (v > 0 && std::isfinite(v))
                drawn.push_back(v);
        }
    }
    // The axes hold the frame, whatever is drawn over it: an ellipse reaching past the
    // frame is clipped instead of squashing the picture.
    map->rescaleAxes(false);
    applyMapSettings(drawn);
}

void RUMO::reloadGraphics()
{
    qDebug() << "reloadGraphics : begin;";
    if (frame.loaded) {
        fillScreen();
        renderScreen();
        renderGraph();
    } else if (!loadProblem.isEmpty()) {
        // A frame that failed to load: no picture of another one under its name.
        ui->label_screen->clear();
        ui->label_1D_graph->clear();
    }
    qDebug() << "reloadGraphics : end;";
}

void RUMO::drawEllipses(QCustomPlot* plot, const std::vector<double>& ellipse, const std::vector<double>& radii,
                        bool axes)
{
    // ellipse holds an angle, two lengths of which only the ratio counts, and the centre; at()
    // throws on fewer than five values.
    const double theta = ellipse.at(0);
    const double k = ellipse.at(1) / ellipse.at(2);
    const double x0 = ellipse.at(3);
    const double y0 = ellipse.at(4);
    const QColor black(0, 0, 0, 255);

    double rmin = std::numeric_limits<double>::infinity();
    double rmax = 0;
    for (double r : radii) {
        rmin = std::min(rmin, r);
        rmax = std::max(rmax, r);
        std::vector<double> x(101), y(101);
        // The 101st point repeats the first and so closes the ellipse.
        for (int i = 0; i <= 100; ++i) {
            const double phi = i * 2 * M_PI / 100;
            const double c = std::cos(phi - theta);
            const double s = std::sin(phi - theta);
            // Polar form about the centre: r is the semi-axis across theta and r * k the one along
            // it. With k = 2 and r = 10, rho is 20 at phi = theta and 10 a quarter turn on.
            const double rho = r * k / std::sqrt(c * c + k * k * s * s);
            x[i] = x0 + rho * std::cos(phi);
            y[i] = y0 + rho * std::sin(phi);
        }
        plotCurve(plot, x, y, 1, black);
    }

    // Axis lengths come from the radii; without any there is nothing to measure them by.
    if (axes && !radii.empty()) {
        const double c = std::cos(theta);
        const double s = std::sin(theta);
        // The line along theta spans the largest ellipse, the one across it only the smallest.
        plotCurve(plot, {x0 - k * rmax * c, x0 + k * rmax * c}, {y0 - k * rmax * s, y0 + k * rmax * s}, 1, black);
        plotCurve(plot, {x0 - rmin * s, x0 + rmin * s}, {y0 + rmin * c, y0 - rmin * c}, 1, black);
    }
}

void RUMO::plotCurve(QCustomPlot* plot, const std::vector<double>& x, const std::vector<double>& y, int width,
                     const QColor& colour)
{
    const QVector<double> keys = toQVector(x);
    const QVector<double> values = toQVector(y);
    // A curve joins its points in the order given; a graph would sort them by x and break a closed
    // ellipse.
    QCPCurve* curve = new QCPCurve(plot->xAxis, plot->yAxis);
    QPen pen;
    pen.setWidth(width);
    pen.setColor(colour);
    curve->setPen(pen);
    curve->setData(keys, values);
    plot->axisRect(0)->setupFullAxesBox(false);
    plot->rescaleAxes(false);
    plot->replot(QCustomPlot::rpRefreshHint);
}

QVector<double> RUMO::toQVector(const std::vector<double>& values)
{
    QVector<double> result(static_cast<int>(values.size()));
    std::copy(values.begin(), values.end(), result.begin());
    return result;
}
