/*
 * Tests how RUMO turns numbers into plots, reading the results back from the QCustomPlot objects.
 * The static drawing functions run on a bare local plot, and curvePoints copies a curve's points
 * out so that expectPoint can compare them. The ScreenTest cases open a window through the shared
 * fixture and inspect its two plots, screenPlot for the image and graphPlot for the profile. Those
 * plots reach the window's labels as pictures through reloadGraphics, so tests of a label's image
 * or of the final axis ranges call it first. Profile data goes in as natural logarithms and is
 * expected back as e^x and e^y on logarithmic axes.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <qcustomplot.h>

#include "geometry/q_scale.h"
#include "window_fixture.h"

namespace {

struct Point {
    double x, y;
};

std::vector<Point> curvePoints(QCustomPlot& plot, int index)
{
    std::vector<Point> points;
    auto* curve = qobject_cast<QCPCurve*>(plot.plottable(index));
    // A plottable of another kind gives an empty list, so the caller's size assertion fails before
    // any point is indexed.
    if (!curve)
        return points;
    for (auto it = curve->data()->constBegin(); it != curve->data()->constEnd(); ++it)
        points.push_back({it->key, it->value});
    return points;
}

void expectPoint(const Point& actual, double x, double y)
{
    // The coordinates come out of sines and cosines, so exact equality would fail on rounding.
    EXPECT_NEAR(actual.x, x, 1e-9);
    EXPECT_NEAR(actual.y, y, 1e-9);
}

}  // namespace

TEST(DrawEllipses, CirclesAroundTheCentreHave101PointsEach)
{
    QCustomPlot plot;
    // The five numbers are angle, a, b and the centre x, y. With a equal to b the ellipses are
    // circles, here around (10, 20).
    RUMO::drawEllipses(&plot, {0, 1, 1, 10, 20}, {5, 25}, false);
    ASSERT_EQ(plot.plottableCount(), 2);
    for (int c = 0; c < 2; ++c) {
        // expectPoint reports failures at its own lines, so the trace is what tells which of the
        // two circles was wrong.
        SCOPED_TRACE(c);
        const double r = c == 0 ? 5 : 25;
        const std::vector<Point> points = curvePoints(plot, c);
        // 101 points are 100 steps of 3.6 degrees plus a last point that closes the curve on the
        // first. Index 25 is therefore at 90 degrees. This has to be an ASSERT because that index
        // is read below.
        ASSERT_EQ(points.size(), 101u);
        expectPoint(points.front(), 10 + r, 20);
        expectPoint(points.back(), 10 + r, 20);
        expectPoint(points[25], 10, 20 + r);
        for (const Point& p : points)
            EXPECT_NEAR(std::hypot(p.x - 10, p.y - 20), r, 1e-9);

        const QPen pen = plot.plottable(c)->pen();
        EXPECT_EQ(pen.color(), QColor(0, 0, 0, 255));
        EXPECT_EQ(pen.width(), 1);
        EXPECT_EQ(plot.plottable(c)->keyAxis(), plot.xAxis);
        EXPECT_EQ(plot.plottable(c)->valueAxis(), plot.yAxis);
    }
    // The axes follow the curves.
    EXPECT_NEAR(plot.xAxis->range().lower, -15, 1e-9);
    // The larger circle decides the range: 10 - 25 = -15 and 10 + 25 = 35.
    EXPECT_NEAR(plot.xAxis->range().upper, 35, 1e-9);
    EXPECT_TRUE(plot.xAxis2->visible());
}

// One ellipse setup with the points expected from it. The ellipse vector is {angle in radians, a,
// b, centre x, centre y}. The ends of both axis segments are listed in drawing order, so swapping
// from and to fails the test.
struct AxesCase {
    const char* title;
    std::vector<double> ellipse;
    std::vector<double> radii;
    Point alongFirst, alongQuarter;  // ellipse points at 0 and 90 degrees
    Point longFrom, longTo, shortFrom, shortTo;
};

class DrawEllipsesWithAxes : public ::testing::TestWithParam<AxesCase> {};

TEST_P(DrawEllipsesWithAxes, AddsTheEllipsesAndBothAxisSegments)
{
    const AxesCase& c = GetParam();
    QCustomPlot plot;
    RUMO::drawEllipses(&plot, c.ellipse, c.radii, true);
    // One curve per radius comes first, then the long axis, then the short one. The indices below
    // depend on that order.
    ASSERT_EQ(plot.plottableCount(), static_cast<int>(c.radii.size()) + 2);

    const std::vector<Point> first = curvePoints(plot, 0);
    ASSERT_EQ(first.size(), 101u);
    expectPoint(first[0], c.alongFirst.x, c.alongFirst.y);
    // Index 25 of the 100 steps is the quarter turn.
    expectPoint(first[25], c.alongQuarter.x, c.alongQuarter.y);

    const int axes = static_cast<int>(c.radii.size());
    const std::vector<Point> longAxis = curvePoints(plot, axes);
    const std::vector<Point> shortAxis = curvePoints(plot, axes + 1);
    ASSERT_EQ(longAxis.size(), 2u);
    ASSERT_EQ(shortAxis.size(), 2u);
    expectPoint(longAxis[0], c.longFrom.x, c.longFrom.y);
    expectPoint(longAxis[1], c.longTo.x, c.longTo.y);
    expectPoint(shortAxis[0], c.shortFrom.x, c.shortFrom.y);
    expectPoint(shortAxis[1], c.shortTo.x, c.shortTo.y);
}

// A radius is the short semi-axis, and the long one is radius * a / b: 3 * 2 / 1 = 6 in the first
// case, 5 * 4 / 2 = 10 in the last. The curve starts in the plot's x direction, not on the long
// axis: the vertical ellipse around (1, 1) starts at (4, 1), the end of its short axis, and
// reaches its long end (1, 7) at index 25.
INSTANTIATE_TEST_SUITE_P(
    Cases, DrawEllipsesWithAxes,
    ::testing::Values(
        // Semi-axis 6 along x, 3 along y.
        AxesCase{"horizontal", {0, 2, 1, 0, 0}, {3}, {6, 0}, {0, 3}, {-6, 0}, {6, 0}, {0, 3}, {0, -3}},
        // Turned by 90 degrees: the long axis lies along y.
        AxesCase{"vertical", {M_PI / 2, 2, 1, 1, 1}, {3}, {4, 1}, {1, 7}, {1, -5}, {1, 7}, {-2, 1}, {4, 1}},
        // Long axis from the largest radius, short axis from the smallest; a and b only count as ratio.
        AxesCase{"two radii", {0, 4, 2, 0, 0}, {5, 2}, {10, 0}, {0, 5}, {-10, 0}, {10, 0}, {0, 2}, {0, -2}}),
    [](const ::testing::TestParamInfo<AxesCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameterised test name, so
        // "two radii" becomes "two_radii".
        std::string name = info.param.title;
        for (char& c : name)
            if (c == ' ')
                c = '_';
        return name;
    });

// The axis segments take their lengths from the largest and smallest radius, which an empty list
// does not have.
TEST(DrawEllipses, NoRadiiDrawsNothingEvenWithAxes)
{
    QCustomPlot plot;
    RUMO::drawEllipses(&plot, {0, 1, 1, 0, 0}, {}, true);
    EXPECT_EQ(plot.plottableCount(), 0);
}

TEST(PlotCurve, JoinsThePointsInTheirOrderWithThePen)
{
    QCustomPlot plot;
    // The x values are deliberately unsorted: a QCPGraph would reorder them by key, while a curve
    // must run 3, 1, 2. The ranges still span the extremes, 1 to 3 and -1 to 5.
    RUMO::plotCurve(&plot, {3, 1, 2}, {0, 5, -1}, 3, Qt::red);
    ASSERT_EQ(plot.plottableCount(), 1);
    const std::vector<Point> points = curvePoints(plot, 0);
    ASSERT_EQ(points.size(), 3u);
    expectPoint(points[0], 3, 0);
    expectPoint(points[1], 1, 5);
    expectPoint(points[2], 2, -1);
    EXPECT_EQ(plot.plottable(0)->pen().width(), 3);
    EXPECT_EQ(plot.plottable(0)->pen().color(), QColor(Qt::red));
    EXPECT_EQ(plot.xAxis->range(), QCPRange(1, 3));
    EXPECT_EQ(plot.yAxis->range(), QCPRange(-1, 5));
}

TEST(ToQVector, KeepsValuesAndOrder)
{
    EXPECT_EQ(RUMO::toQVector({}), QVector<double>());
    EXPECT_EQ(RUMO::toQVector({1.5, -2, 3}), QVector<double>({1.5, -2, 3}));
}

using ScreenTest = WindowTest;

TEST_F(ScreenTest, FreshScreenHasTheColourMapAndItsLogarithmicScale)
{
    RUMO& w = openWindow();
    QCustomPlot* plot = w.screenPlot;
    ASSERT_NE(plot, nullptr);
    // Without a parent, Qt's object tree does not delete the plot, so its owner has to.
    EXPECT_EQ(plot->parent(), nullptr);
    EXPECT_EQ(plot->plottableCount(), 1);
    auto* map = qobject_cast<QCPColorMap*>(plot->plottable(0));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->name(), "Counts");
    EXPECT_FALSE(map->interpolate());
    EXPECT_EQ(map->dataScaleType(), QCPAxis::stLogarithmic);
    EXPECT_EQ(map->gradient().nanHandling(), QCPColorGradient::nhNanColor);
    EXPECT_EQ(map->gradient().nanColor(), QColor(255, 255, 255, 255));
    EXPECT_EQ(plot->xAxis->label(), "x");
    EXPECT_EQ(plot->yAxis->label(), "y");
    EXPECT_TRUE(plot->xAxis2->visible());
    EXPECT_TRUE(plot->yAxis2->visible());

    // Row 0, column 1 is the cell to the right of the axis rect.
    auto* scale = qobject_cast<QCPColorScale*>(plot->plotLayout()->element(0, 1));
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(map->colorScale(), scale);
    EXPECT_EQ(scale->type(), QCPAxis::atRight);
    EXPECT_EQ(scale->dataScaleType(), QCPAxis::stLogarithmic);
    // In QCustomPlot a logarithmic scale type does not bring logarithmic ticks with it, so the
    // ticker is checked separately.
    EXPECT_NE(qSharedPointerDynamicCast<QCPAxisTickerLog>(scale->axis()->ticker()), nullptr);
    // Sharing one margin group for top and bottom keeps the colour scale as tall as the axis rect
    // beside it.
    QCPMarginGroup* group = plot->axisRect(0)->marginGroup(QCP::msTop);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(plot->axisRect(0)->marginGroup(QCP::msBottom), group);
    EXPECT_EQ(scale->marginGroup(QCP::msTop), group);
    EXPECT_EQ(scale->marginGroup(QCP::msBottom), group);
}

TEST_F(ScreenTest, SetupReplacesThePlot)
{
    RUMO& w = openWindow();
    // The extra curve makes the old plot differ from a new one, so a count of 1 after setupScreen
    // shows that the overlay is gone.
    RUMO::drawEllipses(w.screenPlot, {0, 1, 1, 0, 0}, {1}, false);
    // A QPointer turns null when its object is deleted, which shows that the old plot was
    // destroyed and not merely replaced.
    QPointer<QCustomPlot> old = w.screenPlot;
    w.setupScreen();
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(w.screenPlot->plottableCount(), 1);
}

TEST_F(ScreenTest, ProfileGraphHasDataCrossesAndTheRedLine)
{
    RUMO& w = openWindow();
    EXPECT_EQ(w.graphPlot, nullptr);
    // The arguments are the logarithms of the radii and counts, then the x and the y values of the
    // line's two ends.
    w.drawProfileGraph({0, 1, 2}, {1, 2, 3}, {0, 2}, {1, 3});
    QCustomPlot* plot = w.graphPlot;
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(plot->parent(), nullptr);
    ASSERT_EQ(plot->graphCount(), 2);
    EXPECT_EQ(plot->plottableCount(), 2);
    EXPECT_FALSE(plot->legend->visible());
    EXPECT_EQ(plot->xAxis->label(), "Elliptic radius");
    EXPECT_EQ(plot->yAxis->label(), "Count");
    // Logarithmic axes: the labels name what the ticks show.
    EXPECT_EQ(plot->xAxis->scaleType(), QCPAxis::stLogarithmic);
    EXPECT_EQ(plot->yAxis->scaleType(), QCPAxis::stLogarithmic);
    EXPECT_TRUE(plot->yAxis2->visible());

    QCPGraph* data = plot->graph(0);
    EXPECT_EQ(data->pen().color(), QColor(Qt::blue));
    EXPECT_EQ(data->pen().width(), 1);
    EXPECT_EQ(data->lineStyle(), QCPGraph::lsNone);
    EXPECT_EQ(data->scatterStyle().shape(), QCPScatterStyle::ssCross);
    EXPECT_EQ(data->scatterStyle().size(), 4);
    // The same points as radius and count: e^x and e^y.
    ASSERT_EQ(data->dataCount(), 3);
    EXPECT_DOUBLE_EQ(data->dataMainKey(2), std::exp(2.0));
    EXPECT_DOUBLE_EQ(data->dataMainValue(2), std::exp(3.0));

    QCPGraph* line = plot->graph(1);
    EXPECT_EQ(line->pen().color(), QColor(Qt::red));
    EXPECT_EQ(line->pen().width(), 2);
    EXPECT_EQ(line->pen().style(), Qt::SolidLine);
    EXPECT_EQ(line->name(), "Linear regression");
    ASSERT_EQ(line->dataCount(), 2);
    EXPECT_DOUBLE_EQ(line->dataMainKey(0), 1.0);
    EXPECT_DOUBLE_EQ(line->dataMainValue(0), std::exp(1.0));
    EXPECT_DOUBLE_EQ(line->dataMainKey(1), std::exp(2.0));
    EXPECT_DOUBLE_EQ(line->dataMainValue(1), std::exp(3.0));

    // The ranges fit the data without padding: x from e^0 = 1 to e^2, y from e^1 to e^3.
    EXPECT_DOUBLE_EQ(plot->xAxis->range().lower, 1.0);
    EXPECT_DOUBLE_EQ(plot->xAxis->range().upper, std::exp(2.0));
    EXPECT_DOUBLE_EQ(plot->yAxis->range().lower, std::exp(1.0));
    EXPECT_DOUBLE_EQ(plot->yAxis->range().upper, std::exp(3.0));

    // Drawing again deletes the first plot, so the local pointers plot, data and line must not be
    // used after this call. The line now lies beyond the data, at 5 to 6 and 7 to 8 against 0 to 1
    // and 1 to 2.
    QPointer<QCustomPlot> old = plot;
    w.drawProfileGraph({0, 1}, {1, 2}, {5, 6}, {7, 8});
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(w.graphPlot->graphCount(), 2);
    // The line widens the ranges of the data.
    EXPECT_DOUBLE_EQ(w.graphPlot->xAxis->range().lower, 1.0);
    EXPECT_DOUBLE_EQ(w.graphPlot->xAxis->range().upper, std::exp(6.0));
    EXPECT_DOUBLE_EQ(w.graphPlot->yAxis->range().lower, std::exp(1.0));
    EXPECT_DOUBLE_EQ(w.graphPlot->yAxis->range().upper, std::exp(8.0));
}

// Overlays reaching past the frame are clipped: the axes hold the frame alone.
// With a scale the graph's abscissa is the q of each radius, and says so.
TEST_F(ScreenTest, ProfileGraphWithAScaleIsDrawnInQ)
{
    RUMO& w = openWindow();
    detector_geometry scale;
    // At radius 100 the tangent of the scattering angle is 100 * 1e-3 / 1.0 = 0.1, and q is 4 pi /
    // 6 times the sine of half that angle, about 0.0498.
    scale.pixelSize = 1e-3;
    scale.distance = 1.0;
    scale.wavelength = 6.0;
    w.drawProfileGraph({std::log(10.0), std::log(100.0)}, {std::log(50.0), std::log(5.0)},
                       {std::log(10.0), std::log(20.0)}, {std::log(40.0), std::log(8.0)}, scale);
    QCustomPlot* plot = w.graphPlot;
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(plot->xAxis->label(), QString::fromUtf8("q (\xC3\x85\xE2\x81\xBB\xC2\xB9)"));
    const QSharedPointer<QCPGraphDataContainer> points = plot->graph(0)->data();
    ASSERT_EQ(points->size(), 2);
    // 100 pixels of 1 mm at 1 m with 6 Å: q = 0.1043296 1/Å.
    EXPECT_NEAR(points->at(1)->key, 0.10432957324988133, 1e-12);
    EXPECT_NEAR(points->at(1)->value, 5.0, 1e-12);
    // The line's ends must go through the same conversion as the points, or the two would not
    // share an abscissa.
    EXPECT_NEAR(plot->graph(1)->data()->at(0)->key, qOfRadius(scale, 10.0), 1e-15);
}

TEST_F(ScreenTest, AxesStayOnTheFrameWhateverIsDrawnOverIt)
{
    writeText(dir.file("frame.002"), frameText());
    RUMO& w = openWindow();
    w.workingFile = QString::fromStdString(dir.file("frame.002"));
    w.loadFile();
    ASSERT_TRUE(w.frame.loaded);
    w.reloadGraphics();
    const QCPRange x = w.screenPlot->xAxis->range(), y = w.screenPlot->yAxis->range();
    // With radius 40 and a / b = 3 the long semi-axis is 120, so this overlay spans x from -118 to
    // 122. The ranges are compared after the next reloadGraphics, not straight after drawing.
    RUMO::drawEllipses(w.screenPlot, {0.0, 3.0, 1.0, 2.0, 2.0}, {40.0}, true);
    w.reloadGraphics();
    EXPECT_EQ(w.screenPlot->xAxis->range(), x);
    EXPECT_EQ(w.screenPlot->yAxis->range(), y);
    EXPECT_LE(x.upper - x.lower, w.frame.size * w.frame.pixelSize + 1.0);
}

// The points come in pixel order; the graph holds them by radius, each radius with its
// own count, and leaves out a point without a radius.
TEST_F(ScreenTest, ProfileGraphSortsPointsByRadiusKeepingPairs)
{
    RUMO& w = openWindow();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The NaN goes together with its count 99, and the seventh count, 77, has no radius to pair
    // with, which leaves five points. The two points at radius 1 keep their input order, 10 before
    // 11.
    w.drawProfileGraph({3, 1, nan, 2, 1, 0.5}, {30, 10, 99, 20, 11, 5, 77}, {0, 3}, {5, 30});
    QCPGraph* data = w.graphPlot->graph(0);
    ASSERT_EQ(data->dataCount(), 5);
    const double keys[] = {0.5, 1, 1, 2, 3};
    const double values[] = {5, 10, 11, 20, 30};
    for (int i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(data->dataMainKey(i), std::exp(keys[i])) << i;
        EXPECT_DOUBLE_EQ(data->dataMainValue(i), std::exp(values[i])) << i;
    }
    // The line starts at 0, below the smallest data value 0.5, so it sets the lower limit.
    EXPECT_DOUBLE_EQ(w.graphPlot->xAxis->range().lower, std::exp(0.0));
    EXPECT_DOUBLE_EQ(w.graphPlot->xAxis->range().upper, std::exp(3.0));
}

TEST_F(ScreenTest, ReloadRendersTheProfileGraphOnlyWithALoadedFrame)
{
    writeText(dir.file("frame.002"), frameText());
    RUMO& w = openWindow();
    // The graph exists before a frame is loaded, so the empty label below is due to the missing
    // frame and not to a missing graph.
    w.drawProfileGraph({0, 1, 2}, {1, 2, 3}, {0, 2}, {1, 3});
    w.reloadGraphics();
    ASSERT_FALSE(w.frame.loaded);
    EXPECT_TRUE(labelImage(w.ui->label_1D_graph).isNull());

    w.workingFile = QString::fromStdString(dir.file("frame.002"));
    w.loadFile();
    w.reloadGraphics();
    ASSERT_TRUE(w.frame.loaded);
    EXPECT_EQ(labelImage(w.ui->label_1D_graph).size(), QSize(710, 400));
    EXPECT_EQ(labelImage(w.ui->label_screen).size(), QSize(740, 640));
}
