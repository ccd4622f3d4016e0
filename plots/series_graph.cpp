/*
 * Plots result values against frame numbers, finds the point near a pixel position, and writes the
 * plot to an image file. drawSeriesGraph rebuilds the whole content on each call and leaves a
 * graph and its error bars per series. seriesFrameAt converts values with the plot's current axes,
 * so it needs the same series to have been drawn there before. writeSeriesGraph draws on a plot of
 * its own through the same function.
 */
#include "plots/series_graph.h"

#include <qcustomplot.h>

#include <QFile>
#include <QSvgGenerator>
#include <cmath>
#include <limits>

namespace {

// Used in turn: a fifth series is blue again.
const QColor seriesColours[] = {Qt::blue, Qt::red, QColor(0, 128, 0), Qt::magenta};

QString axisName(const std::vector<result_series>& series)
{
    QStringList names;
    for (const result_series& s : series)
        names << QString::fromStdString(s.name);
    return names.join(QStringLiteral(", "));
}

}  // namespace

void drawSeriesGraph(QCustomPlot* plot, const std::vector<result_series>& series, const std::string& title)
{
    plot->clearItems();
    plot->clearPlottables();
    // A second row means that an earlier call added a title on top. It is removed and the empty
    // row closed up, or titles would pile up with each redraw.
    if (plot->plotLayout()->rowCount() > 1) {
        plot->plotLayout()->removeAt(0);
        plot->plotLayout()->simplify();
    }
    plot->axisRect(0)->setupFullAxesBox(true);
    plot->xAxis->setLabel(QStringLiteral("Frame (in the table's order)"));
    plot->yAxis->setLabel(axisName(series));
    if (!title.empty()) {
        // The new row moves the axes down to row 1 and leaves cell (0, 0) free for the title.
        plot->plotLayout()->insertRow(0);
        plot->plotLayout()->addElement(0, 0, new QCPTextElement(plot, QString::fromStdString(title)));
    }

    size_t frames = 0;
    bool anyValue = false;
    for (size_t s = 0; s < series.size(); ++s) {
        const result_series& one = series[s];
        frames = std::max(frames, one.values.size());
        QVector<double> keys, values, errors;
        for (size_t i = 0; i < one.values.size(); ++i) {
            // The key keeps the frame's number when a value is skipped: 5, NaN, 7 gives keys 1 and
            // 3, and the line joins these two directly.
            if (!std::isfinite(one.values[i]))
                continue;
            keys << double(i + 1);
            values << one.values[i];
            // Error bars are matched to the graph's points by position, so a missing or non-finite
            // error is entered as 0 instead of being skipped.
            const double e = i < one.errors.size() ? one.errors[i] : std::numeric_limits<double>::quiet_NaN();
            errors << (std::isfinite(e) ? e : 0.0);
        }
        anyValue = anyValue || !keys.isEmpty();
        const QColor colour = seriesColours[s % (sizeof seriesColours / sizeof seriesColours[0])];
        QCPGraph* graph = plot->addGraph();
        graph->setName(QString::fromStdString(one.name));
        graph->setPen(QPen(colour));
        graph->setLineStyle(QCPGraph::lsLine);
        graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 5));
        // The keys were appended in rising order, so the graph need not sort them.
        graph->setData(keys, values, true);
        QCPErrorBars* bars = new QCPErrorBars(plot->xAxis, plot->yAxis);
        bars->setDataPlottable(graph);
        bars->setData(errors);
        bars->setPen(QPen(colour));
        // Otherwise each series would have two legend entries, its graph and its bars.
        bars->removeFromLegend();
    }
    plot->legend->setVisible(series.size() > 1);

    // Every frame has its place, those without a value too.
    plot->xAxis->setRange(0.5, std::max<double>(1.0, double(frames)) + 0.5);
    // Steps grow only in whole multiples of 1, so the ticks stay on frame numbers however many
    // frames there are.
    QSharedPointer<QCPAxisTickerFixed> ticker(new QCPAxisTickerFixed);
    ticker->setTickStep(1.0);
    ticker->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
    plot->xAxis->setTicker(ticker);
    plot->xAxis2->setTicker(ticker);
    if (anyValue) {
        bool first = true;
        // The plottables include the error bars, so the range covers the ends of the bars and not
        // just the points.
        for (int i = 0; i < plot->plottableCount(); ++i) {
            bool found = false;
            const QCPRange range = plot->plottable(i)->getValueRange(found);
            if (!found)
                continue;
            if (first)
                plot->yAxis->setRange(range);
            else
                plot->yAxis->setRange(QCPRange(std::min(range.lower, plot->yAxis->range().lower),
                                               std::max(range.upper, plot->yAxis->range().upper)));
            first = false;
        }
        // A constant series still gets a readable span.
        const QCPRange r = plot->yAxis->range();
        // A range of 10 to 20 gets a pad of 0.8 and is shown from 9.2 to 20.8.
        const double pad = r.size() > 0 ? 0.08 * r.size() : std::max(1e-12, 0.05 * std::fabs(r.center()) + 1e-12);
        plot->yAxis->setRange(r.lower - pad, r.upper + pad);
    }
}

int seriesFrameAt(QCustomPlot* plot, const std::vector<result_series>& series, double x, double y,
                  double maxPixels)
{
    int best = -1;
    double bestDistance = maxPixels;
    for (const result_series& one : series) {
        for (size_t i = 0; i < one.values.size(); ++i) {
            if (!std::isfinite(one.values[i]))
                continue;
            // Distances are taken in pixels, since the two axes have different units. The point's
            // key is i + 1, but the result is the index i.
            const double dx = plot->xAxis->coordToPixel(double(i + 1)) - x;
            const double dy = plot->yAxis->coordToPixel(one.values[i]) - y;
            const double distance = std::hypot(dx, dy);
            // A point at exactly maxPixels still counts, and of equally near points the last one
            // wins, whichever series it is in.
            if (distance <= bestDistance) {
                bestDistance = distance;
                best = int(i);
            }
        }
    }
    return best;
}

bool writeSeriesGraph(const std::vector<result_series>& series, const std::string& title, const std::string& path,
                      int width, int height, std::string& problem)
{
    const QString name = QString::fromLocal8Bit(path.c_str());
    // Only the part after the last dot counts: run.1.PNG gives png.
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix != QLatin1String("png") && suffix != QLatin1String("svg")) {
        problem = "the plot's file must end in .png or .svg: " + path;
        return false;
    }
    QCustomPlot plot;
    drawSeriesGraph(&plot, series, title);
    if (suffix == QLatin1String("png")) {
        if (!plot.savePng(name, width, height, 1.0, -1, 96, QCP::ruDotsPerInch)) {
            problem = "cannot write " + path;
            return false;
        }
        return true;
    }
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        problem = "cannot write " + path + ": " + file.errorString().toStdString();
        return false;
    }
    {
        // The painter and the generator end with this block, before the file they write to is
        // closed.
        QSvgGenerator svg;
        svg.setOutputDevice(&file);
        svg.setSize(QSize(width, height));
        svg.setViewBox(QRect(0, 0, width, height));
        svg.setTitle(QString::fromStdString(title));
        QCPPainter painter;
        if (!painter.begin(&svg)) {
            problem = "cannot draw " + path;
            return false;
        }
        plot.toPainter(&painter, width, height);
        painter.end();
    }
    file.close();
    // Closing flushes the buffered bytes, so a full disk may show only now.
    if (file.error() != QFileDevice::NoError) {
        problem = "cannot write " + path + ": " + file.errorString().toStdString();
        return false;
    }
    return true;
}
