// The radii of "rumogui.conf": minRadius_chi2 / maxRadius_chi2 are the fit window of every
// processing, minRadius_screen / maxRadius_screen the circles drawn around the fitted centre.
#include <QStringList>
#include <cmath>
#include <ostream>
#include <qcustomplot.h>

#include "fit/frame_processing.h"
#include "simulated_frames.h"
#include "window_fixture.h"

namespace {

// The largest distance of a curve's points from (x0, y0) and how far the others stay from it.
struct CurveRadius {
    double radius = 0;
    double spread = 0;
    // Stays 0 when the plottable is no curve, so a check on the count tells a missing circle from
    // a drawn one.
    int points = 0;
};

// Walks the points of the plottable at this index and keeps the smallest and largest distance from
// the centre. For a true circle both are equal, so the spread is zero up to rounding. An index
// that holds another kind of plottable gives the all-zero result.
CurveRadius curveRadius(QCustomPlot* plot, int index, double x0, double y0)
{
    CurveRadius c;
    auto* curve = qobject_cast<QCPCurve*>(plot->plottable(index));
    if (!curve)
        return c;
    // The first point replaces both start values. A curve without points would leave radius 0 and
    // a spread of minus infinity, so a small spread alone proves nothing; check the radius or the
    // count too.
    double lo = INFINITY, hi = 0;
    for (auto it = curve->data()->constBegin(); it != curve->data()->constEnd(); ++it) {
        const double r = std::hypot(it->key - x0, it->value - y0);
        lo = std::min(lo, r);
        hi = std::max(hi, r);
        ++c.points;
    }
    c.radius = hi;
    c.spread = hi - lo;
    return c;
}

// The texts as the window shows them. The order of the labels must match the overload below, since
// the two lists are compared entry by entry.
QStringList resultTexts(const RUMO& w)
{
    QStringList texts;
    for (QLabel* label : {w.ui->label_param_2, w.ui->label_results_2, w.ui->label_resultsNlopt_2,
                          w.ui->label_errors_2, w.ui->label_chi2_2, w.ui->label_chi2_3})
        texts << label->text();
    return texts;
}

// The texts the window should show for a result: parameters, start values, fitted values, errors,
// then chi2 at the start and after the fit. The errors go through the window's own formatting
// function; the others are shown as they are.
QStringList resultTexts(const processing_result& r)
{
    QStringList texts;
    for (const std::string* text : {&r.parameterText, &r.startValuesText, &r.fitValuesText})
        texts << QString::fromStdString(*text);
    texts << RUMO::shownErrors(r);
    for (const std::string* text : {&r.chi2StartText, &r.chi2FitText})
        texts << QString::fromStdString(*text);
    return texts;
}

// Starts from the default settings, so a result obtained with it can differ from the default one
// only through the two radii.
processing_settings fitWindow(double rmin, double rmax)
{
    processing_settings settings;
    settings.fitMinRadius = rmin;
    settings.fitMaxRadius = rmax;
    return settings;
}

struct RadiusCase {
    const char* title;
    // Put in front of the folder lines of the configuration, so each entry needs its own line end;
    // an empty string leaves all radii at their defaults.
    std::string lines;
    double screenMin, screenMax;
    double fitMin, fitMax;
};

// A pair without lines keeps 5 and 25, whatever the other pair says. The screen radii need no
// order: 40 and 2.5 are drawn as given. An inner fit radius of 0 is still valid.
const RadiusCase radiusCases[] = {
    {"no radius lines", "", 5, 25, 5, 25},
    {"fit window only", "minRadius_chi2=3\nmaxRadius_chi2=18\n", 5, 25, 3, 18},
    {"screen circles only", "minRadius_screen=8\nmaxRadius_screen=30\n", 8, 30, 5, 25},
    {"both, screen inside out", "minRadius_screen=40\nmaxRadius_screen=2.5\nminRadius_chi2=7\nmaxRadius_chi2=22\n",
     40, 2.5, 7, 22},
    {"fit window from 0", "minRadius_chi2=0\nmaxRadius_chi2=12\n", 5, 25, 0, 12},
};

// Radii processingSettings() refuses; the members keep them as read.
struct UnusableCase {
    const char* title;
    std::string lines;
    // A radius missing from the input appears here with its default: "minRadius_chi2=-1" alone is
    // written back together with "maxRadius_chi2=25".
    const char* written;  // the two lines Exit writes back
};

const UnusableCase unusableCases[] = {
    {"inner above outer", "minRadius_chi2=30\nmaxRadius_chi2=10\n", "minRadius_chi2=30\nmaxRadius_chi2=10\n"},
    {"equal", "minRadius_chi2=12\nmaxRadius_chi2=12\n", "minRadius_chi2=12\nmaxRadius_chi2=12\n"},
    {"negative inner", "minRadius_chi2=-1\n", "minRadius_chi2=-1\nmaxRadius_chi2=25\n"},
    {"not a number", "minRadius_chi2=nan\n", "minRadius_chi2=nan\nmaxRadius_chi2=25\n"},
    {"infinite outer", "maxRadius_chi2=inf\n", "minRadius_chi2=5\nmaxRadius_chi2=inf\n"},
};

// GoogleTest finds these by argument type, so they must stay in the namespace of the two structs;
// a failing case then prints its title.
void PrintTo(const RadiusCase& c, std::ostream* os) { *os << c.title; }
void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.title; }

}  // namespace

class RadiusSettingsTest : public WindowTest {
protected:
    // A window on a simulated frame, with the given radius lines in its configuration.
    RUMO& openWithRadii(const std::string& lines)
    {
        writeSimulatedFrame(dir.file("sim.002"), 5, "sample_S");
        writeConfigFile(lines + "workingFolder='" + dir.path() + "'\nworkingFile='" + dir.file("sim.002") + "'\n");
        return openWindow();
    }

    // Processes the window's current frame and model directly, without the button, as the
    // reference for what the window shows.
    static processing_result processed(const RUMO& w, const processing_settings& settings)
    {
        processing_result r;
        capturedStdout([&] { r = processFrame(*w.model, w.frame, settings); });
        return r;
    }

    static QStringList fallbackLines() { return debugLog().filter("not usable, default fit window used"); }
};

class RadiusCases : public RadiusSettingsTest, public ::testing::WithParamInterface<RadiusCase> {};

TEST_P(RadiusCases, FitWindowAndCirclesFollowTheConfiguration)
{
    const RadiusCase& c = GetParam();
    RUMO& w = openWithRadii(c.lines);
    const processing_settings settings = w.processingSettings();
    EXPECT_EQ(settings.fitMinRadius, c.fitMin);
    EXPECT_EQ(settings.fitMaxRadius, c.fitMax);
    // Drops what the direct call above logged, so the check after the click sees only messages of
    // the processing itself.
    clearLog();
    capturedStdout([&] { w.ui->pushButton_processFile->click(); });
    ASSERT_TRUE(w.frame.loaded);
    EXPECT_TRUE(fallbackLines().isEmpty());

    const processing_result r = processed(w, fitWindow(c.fitMin, c.fitMax));
    ASSERT_EQ(r.status, statusOk);
    EXPECT_EQ(resultTexts(w), resultTexts(r));
    // Shows that the radii reach the fit and not just the settings: another window must change
    // chi2. With 5 and 25 both results would be the same, so those cases skip it.
    if (c.fitMin != 5 || c.fitMax != 25) {
        const processing_result byDefault = processed(w, processing_settings());
        EXPECT_NE(r.chi2FitText, byDefault.chi2FitText);
        EXPECT_NE(resultTexts(w), resultTexts(byDefault));
    }

    // The first two curves: the circles around the fitted centre, at the screen radii.
    ASSERT_EQ(w.screenPlot->plottableCount(), 7);
    const double x0 = r.fit[5], y0 = r.fit[6];
    const double screen[] = {c.screenMin, c.screenMax};
    for (int k = 0; k < 2; ++k) {
        // Plottable 0 is not a circle; the inner one is at 1 and the outer one at 2.
        const CurveRadius circle = curveRadius(w.screenPlot, 1 + k, x0, y0);
        EXPECT_EQ(circle.points, 101);
        EXPECT_NEAR(circle.radius, screen[k], 1e-9) << k;
        EXPECT_LT(circle.spread, 1e-9) << k;
    }

    // The profile graph is the one of the same processing.
    ASSERT_NE(w.graphPlot, nullptr);
    EXPECT_EQ(w.graphPlot->graph(0)->dataCount(), static_cast<int>(r.profileX.size()));
    QCPGraph* line = w.graphPlot->graph(1);
    ASSERT_EQ(line->dataCount(), 2);
    // The line is kept as natural logarithms but plotted as plain values, hence the exponential.
    EXPECT_DOUBLE_EQ(line->dataMainValue(1), std::exp(r.lineY[1]));

    // Process Folder writes the same numbers.
    capturedStdout([&] { w.ui->pushButton_processFolder->click(); });
    const std::vector<std::string> lines = linesOf(readText(dir.file("results.txt")));
    // The header and one line, as the simulated frame is the only one in the folder.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], resultsLine("sample_S", "/sim.002", r.resultText));
}

// Tests are named by index because the titles hold spaces and commas, which GoogleTest does not
// allow in names.
INSTANTIATE_TEST_SUITE_P(Radii, RadiusCases, ::testing::ValuesIn(radiusCases),
                         [](const ::testing::TestParamInfo<RadiusCase>& info) {
                             return "case" + std::to_string(info.index);
                         });

// A screen radius that is no finite number gets no circle; the other one is still drawn and
// the view stays on the frame.
TEST_F(RadiusSettingsTest, ScreenRadiusThatIsNoNumberDrawsNoCircle)
{
    RUMO& w = openWithRadii("");
    capturedStdout([&] { w.ui->pushButton_processFile->click(); });
    // The view with the default circles, kept as a copy to compare with the windows opened below.
    const QCPRange view = w.screenPlot->xAxis->range();
    for (const char* lines : {"minRadius_screen=nan\nmaxRadius_screen=12\n",
                              "minRadius_screen=12\nmaxRadius_screen=inf\n",
                              "minRadius_screen=-inf\nmaxRadius_screen=12\n"}) {
        SCOPED_TRACE(lines);
        writeConfigFile(std::string(lines) + "workingFolder='" + dir.path() + "'\nworkingFile='" + dir.file("sim.002") +
                        "'\n");
        RUMO& v = openWindow();
        capturedStdout([&] { v.ui->pushButton_processFile->click(); });
        const processing_result r = processed(v, processing_settings());
        // One less than the usual 7. The circle that remains moves to index 1, whether it is the
        // inner or the outer one, and has radius 12 in all three cases.
        ASSERT_EQ(v.screenPlot->plottableCount(), 6);
        const CurveRadius circle = curveRadius(v.screenPlot, 1, r.fit[5], r.fit[6]);
        EXPECT_NEAR(circle.radius, 12, 1e-9);
        EXPECT_LT(circle.spread, 1e-9);
        EXPECT_EQ(v.screenPlot->xAxis->range(), view);
    }
}

class UnusableRadii : public RadiusSettingsTest, public ::testing::WithParamInterface<UnusableCase> {};

// The processing falls back to the default fit window and says so once per processing;
// the configuration keeps what it held.
TEST_P(UnusableRadii, FallBackToTheDefaultFitWindow)
{
    const UnusableCase& c = GetParam();
    RUMO& w = openWithRadii(c.lines);
    clearLog();
    const processing_settings settings = w.processingSettings();
    EXPECT_EQ(settings.fitMinRadius, processing_settings().fitMinRadius);
    EXPECT_EQ(settings.fitMaxRadius, processing_settings().fitMaxRadius);
    // Asking for the settings already logs the message once, so the log is cleared again before
    // the click is counted.
    EXPECT_EQ(fallbackLines().size(), 1);

    clearLog();
    capturedStdout([&] { w.ui->pushButton_processFile->click(); });
    const QStringList said = fallbackLines();
    ASSERT_EQ(said.size(), 1) << debugLog().join("\n").toStdString();
    EXPECT_TRUE(said[0].contains("fit window: needs 0 <= RMIN < RMAX")) << said[0].toStdString();
    EXPECT_EQ(resultTexts(w), resultTexts(processed(w, processing_settings())));
    EXPECT_EQ(w.screenPlot->plottableCount(), 7);

    w.writeConfig();
    const std::string text = readText(dir.file("rumogui.conf"));
    // One search covers values and order: the default screen radius, the two fit lines as read,
    // then the folder. Had the fallback been stored in the members, 5 and 25 would stand here
    // instead.
    EXPECT_NE(text.find("maxRadius_screen=25\n" + std::string(c.written) + "workingFolder="), std::string::npos)
        << text;
}

INSTANTIATE_TEST_SUITE_P(Radii, UnusableRadii, ::testing::ValuesIn(unusableCases),
                         [](const ::testing::TestParamInfo<UnusableCase>& info) {
                             return "case" + std::to_string(info.index);
                         });
