// Process File: the window shows and draws what the core's processing of the frame returns.
#include <QDebug>
#include <QRegularExpression>
#include <cmath>
#include <functional>
#include <qcustomplot.h>

#include "io/format_002.h"

#include "fit/porod.h"
#include "fit/frame_processing.h"
#include "simulated_frames.h"
#include "window_fixture.h"

namespace {

QList<QLabel*> resultLabels(const RUMO& w)
{
    return {w.ui->label_param_2,  w.ui->label_results_2, w.ui->label_resultsNlopt_2,
            w.ui->label_errors_2, w.ui->label_chi2_2,    w.ui->label_chi2_3};
}

// Significant digits of a number as "%.<n>g" writes it.
int significantDigits(QString text)
{
    text.remove(QRegularExpression("e[-+]\\d+$"));
    text.remove('-');
    text.remove('.');
    text.remove(QRegularExpression("^0+"));
    return text.size();
}

std::vector<double> curveKeys(QCustomPlot* plot, int index, std::vector<double>* values)
{
    std::vector<double> keys;
    auto* curve = qobject_cast<QCPCurve*>(plot->plottable(index));
    if (!curve)
        return keys;
    for (auto it = curve->data()->constBegin(); it != curve->data()->constEnd(); ++it) {
        keys.push_back(it->key);
        values->push_back(it->value);
    }
    return keys;
}

}  // namespace

class ProcessFileTest : public WindowTest {
protected:
    // A window on the folder with the simulated frame current, nothing processed yet.
    RUMO& openOnSimulatedFrame()
    {
        writeSimulatedFrame(dir.file("sim.002"), 5, "sample_S");
        writeConfigFile("workingFolder='" + dir.path() + "'\nworkingFile='" + dir.file("sim.002") + "'\n");
        RUMO& w = openWindow();
        return w;
    }

    void selectFile(RUMO& w, const std::string& name)
    {
        w.workingFile = QString::fromStdString(dir.file(name));
        w.loadedFile = QString::fromStdString("/" + name);
    }

    // The numbers the window must show: the core's processing of the frame it holds.
    static processing_result expected(const RUMO& w)
    {
        processing_result r;
        capturedStdout([&] { r = processFrame(*w.model, w.frame); });
        return r;
    }
};

TEST_F(ProcessFileTest, ProcessFileShowsTheResultsTheOverlaysAndTheGraph)
{
    RUMO& w = openOnSimulatedFrame();
    clearLog();
    capturedStdout([&] { w.ui->pushButton_processFile->click(); });
    ASSERT_TRUE(w.frame.loaded);
    const processing_result r = expected(w);
    ASSERT_EQ(r.status, "ok");

    EXPECT_EQ(w.ui->label_param_2->text(), "I0; p; bg; theta; isotropy; x0; y0");
    EXPECT_EQ(w.ui->label_results_2->text().toStdString(), r.startValuesText);
    EXPECT_EQ(w.ui->label_resultsNlopt_2->text().toStdString(), r.fitValuesText);
    EXPECT_EQ(w.ui->label_errors_2->text(), RUMO::shownErrors(r));
    EXPECT_EQ(w.ui->label_chi2_2->text().toStdString(), r.chi2StartText);
    EXPECT_EQ(w.ui->label_chi2_3->text().toStdString(), r.chi2FitText);
    // Converged, nowhere on a bound: only where the rings were drawn.
    EXPECT_EQ(w.ui->label_resultsNlopt_2->toolTip(), "beam centre (middle): 32, 32");

    // The fitted centre, as the label shows it, is the simulated one.
    const QStringList fitted = w.ui->label_resultsNlopt_2->text().split(", ");
    ASSERT_EQ(fitted.size(), 7);
    EXPECT_NEAR(fitted[5].toDouble(), simulatedTruth()[5], 0.2);
    EXPECT_NEAR(fitted[6].toDouble(), simulatedTruth()[6], 0.2);
    EXPECT_NEAR(fitted[1].toDouble(), 3.0, 0.05);
    for (QLabel* label : {w.ui->label_chi2_2, w.ui->label_chi2_3}) {
        EXPECT_FALSE(label->text().isEmpty());
        EXPECT_LE(significantDigits(label->text()), 5) << label->text().toStdString();
    }

    // Colour map, two circles of the fit window, the fitted ellipse at two radii and its two axes.
    ASSERT_EQ(w.screenPlot->plottableCount(), 7);
    EXPECT_NE(qobject_cast<QCPColorMap*>(w.screenPlot->plottable(0)), nullptr);
    const double x0 = r.fit[5], y0 = r.fit[6];
    for (int c = 0; c < 2; ++c) {
        std::vector<double> ys;
        const std::vector<double> xs = curveKeys(w.screenPlot, 1 + c, &ys);
        ASSERT_EQ(xs.size(), 101u);
        EXPECT_NEAR(xs[0], x0 + (c == 0 ? 5 : 25), 1e-9);
        EXPECT_NEAR(ys[0], y0, 1e-9);
    }
    for (int c = 0; c < 2; ++c) {
        std::vector<double> ys;
        const std::vector<double> xs = curveKeys(w.screenPlot, 3 + c, &ys);
        ASSERT_EQ(xs.size(), 101u);
        // Across the fitted direction the ellipse lies at the short-axis radius.
        const double across = c == 0 ? r.sigmaMin : r.sigmaMax;
        const double theta = r.fit[3];
        for (size_t i = 0; i < xs.size(); ++i) {
            const double u = std::cos(theta) * (xs[i] - x0) + std::sin(theta) * (ys[i] - y0);
            const double v = std::cos(theta) * (ys[i] - y0) - std::sin(theta) * (xs[i] - x0);
            EXPECT_NEAR(std::hypot(u / r.fit[4], v), across, 1e-9) << i;
        }
    }
    for (int c = 5; c < 7; ++c) {
        std::vector<double> ys;
        EXPECT_EQ(curveKeys(w.screenPlot, c, &ys).size(), 2u);
    }

    // One cross per pixel and the fitted power law.
    ASSERT_NE(w.graphPlot, nullptr);
    ASSERT_EQ(w.graphPlot->graphCount(), 2);
    EXPECT_EQ(w.graphPlot->graph(0)->dataCount(), 64 * 64);
    QCPGraph* line = w.graphPlot->graph(1);
    EXPECT_EQ(line->pen().color(), QColor(Qt::red));
    ASSERT_EQ(line->dataCount(), 2);
    // On logarithmic axes: radius 10 to 20 and the power law's counts.
    EXPECT_NEAR(line->dataMainKey(0), 10.0, 1e-12);
    EXPECT_NEAR(line->dataMainValue(1) / (r.fit[0] * std::pow(20.0, -r.fit[1])), 1.0, 1e-12);
    EXPECT_FALSE(labelImage(w.ui->label_1D_graph).isNull());
    EXPECT_FALSE(labelImage(w.ui->label_screen).isNull());

    // One message: the start amplitude and exponent of the regression, as the stream prints numbers.
    const QStringList log = debugLog();
    const int at = log.indexOf(QRegularExpression("^First linear Regression : .*"));
    ASSERT_GE(at, 0) << log.join("\n").toStdString();
    const QRegularExpressionMatch m =
        QRegularExpression("^First linear Regression :  (\\S+)   (\\S+)$").match(log[at]);
    ASSERT_TRUE(m.hasMatch()) << log[at].toStdString();
    EXPECT_EQ(m.captured(1), QString::number(std::exp(r.regression[0])));
    EXPECT_EQ(m.captured(2), QString::number(-r.regression[1]));
    EXPECT_NEAR(m.captured(2).toDouble(), 3.0, 0.3);
    EXPECT_NEAR(std::log10(m.captured(1).toDouble()), 6.0, 0.5);
    EXPECT_EQ(log.mid(0, 3), QStringList({"loadFile : begin;", "Data correclty extracted :  true", "loadFile : end;"}));
    EXPECT_EQ(log.mid(log.size() - 2), QStringList({"reloadGraphics : begin;", "reloadGraphics : end;"}));

    // Processing again starts from a fresh screen: the overlays do not pile up.
    capturedStdout([&] { w.ui->pushButton_processFile->click(); });
    EXPECT_EQ(w.screenPlot->plottableCount(), 7);
}

// A file that fails to load takes the previous frame's results off the screen: no labels,
// no graphs, no picture under its name, and "Loaded file" says why.
TEST_F(ProcessFileTest, FailedLoadLeavesNothingOfThePreviousFrame)
{
    RUMO& w = openOnSimulatedFrame();
    capturedStdout([&] { w.ui->pushButton_processFile->click(); });
    ASSERT_FALSE(labelImage(w.ui->label_screen).isNull());
    ASSERT_FALSE(resultLabels(w).front()->text().isEmpty());

    // A file that breaks off inside its counts.
    writeText(dir.file("broken.002"), "DataSize=16\n%Counts\n1 2 3 4 5 6 7 8\n");
    selectFile(w, "broken.002");
    clearLog();
    capturedStdout([&] { w.ui->pushButton_processFile->click(); });
    ASSERT_FALSE(w.frame.loaded);
    for (QLabel* label : resultLabels(w))
        EXPECT_TRUE(label->text().isEmpty());
    EXPECT_EQ(w.graphPlot, nullptr);
    EXPECT_EQ(w.azimuthalPlot, nullptr);
    EXPECT_EQ(w.screenPlot->plottableCount(), 1);
    EXPECT_TRUE(labelImage(w.ui->label_screen).isNull());
    EXPECT_TRUE(labelImage(w.ui->label_1D_graph).isNull());
    EXPECT_EQ(w.ui->label_loadedFile_2->text(), w.loadedFile + " (not loaded: 8 Counts values and 0 Errors values instead of 16)");
    EXPECT_EQ(w.ui->label_loadedFile_2->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(debugLog(), QStringList({"loadFile : begin;", "Data correclty extracted :  false", "loadFile : end;",
                                       "reloadGraphics : begin;", "reloadGraphics : end;"}));

    std::string text = "previous";
    w.processFile(&text);
    EXPECT_EQ(text, "No correct data");
}

// A frame without intensity levels cannot be processed: the window goes on, with no
// result of another file left in its labels and no overlay on the image.
TEST_F(ProcessFileTest, FrameWithoutEllipseClearsTheResultsAndDrawsNoOverlay)
{
    RUMO& w = openOnSimulatedFrame();
    capturedStdout([&] { w.ui->pushButton_processFile->click(); });
    ASSERT_FALSE(w.ui->label_resultsNlopt_2->text().isEmpty());

    writeFlatFrame(dir.file("flat.002"));
    selectFile(w, "flat.002");
    clearLog();
    const std::string out = capturedStdout([&] { w.ui->pushButton_processFile->click(); });
    ASSERT_TRUE(w.frame.loaded);
    for (QLabel* label : resultLabels(w))
        EXPECT_TRUE(label->text().isEmpty()) << label->objectName().toStdString();
    EXPECT_EQ(w.screenPlot->plottableCount(), 1);
    EXPECT_FALSE(labelImage(w.ui->label_screen).isNull());
    EXPECT_TRUE(debugLog().contains("Frame not processed :  \"no ellipse\"")) << debugLog().join("\n").toStdString();
    // What failed, on the message channel, naming the file.
    EXPECT_NE(out.find("No ellipse : "), std::string::npos) << out;
    EXPECT_NE(out.find("flat.002\n"), std::string::npos) << out;
    EXPECT_FALSE(debugLog().filter("First linear Regression").size());
    // Neither graph keeps the previous frame's profile.
    EXPECT_EQ(w.graphPlot, nullptr);
    EXPECT_EQ(w.azimuthalPlot, nullptr);
    EXPECT_TRUE(labelImage(w.ui->label_1D_graph).isNull());

    std::string text;
    capturedStdout([&] { w.processFile(&text); });
    EXPECT_EQ(text, "No correct data");
}

namespace {

// A simulated frame with one count so large that every chi-square overflows: the fit fails.
void writeOverflowingFrame(const std::string& path)
{
    writeSimulatedFrame(path, 5, "sample_S");
    detector_frame frame(0, 1.0);
    read_frame(path, frame);
    frame.counts[32 * 64 + 40] = 1e300;
    write_frame(path, frame);
}

struct MarkCase {
    const char* title;
    std::function<void(const std::string&)> write;
    const char* toolTip;
    bool red;
};

}  // namespace

// The fitted values are marked as the fit ended: red with the status for a failed or stopped
// fit, the parameters held by a bound named, and both cleared by a clean fit or a frame
// that is not processed. Run in turn on one window, so each case also shows that the
// previous case's mark does not linger.
TEST_F(ProcessFileTest, FittedValuesAreMarkedAsTheFitEnded)
{
    const std::vector<MarkCase> cases = {
        {"clean", [](const std::string& p) { writeSimulatedFrame(p, 5, "sample_S"); }, "", false},
        {"failed", writeOverflowingFrame, "fit failed: chi-square is not a finite number", true},
        {"centre at its travel limit",
         [](const std::string& p) { writeSimulatedFrame(p, 5, "sample_C", {1e6, 3.0, 0.0, 0.4, 1.5, 60.3, 61.6}); },
         "at bounds: x0, y0", false},
        {"clean again", [](const std::string& p) { writeSimulatedFrame(p, 6, "sample_S"); }, "", false},
        {"failed again", writeOverflowingFrame, "fit failed: chi-square is not a finite number", true},
        {"not processed", writeFlatFrame, "", false},
    };
    RUMO& w = openOnSimulatedFrame();
    const QColor normal = w.ui->label_resultsNlopt_2->palette().color(QPalette::WindowText);
    ASSERT_NE(normal, QColor(Qt::red));
    for (size_t i = 0; i < cases.size(); ++i) {
        const MarkCase& c = cases[i];
        SCOPED_TRACE(c.title);
        const std::string name = "case" + std::to_string(i) + ".002";
        c.write(dir.file(name));
        selectFile(w, name);
        std::string text;
        capturedStdout([&] {
            w.loadFile();
            w.processFile(&text);
            w.reloadGraphics();
        });
        ASSERT_TRUE(w.frame.loaded);
        const processing_result r = expected(w);
        // A processed frame also says where the ellipse estimate's rings were drawn: these
        // ".002" frames have no centre of their own, so the middle.
        std::string tip = c.toolTip;
        if (r.processed())
            tip += (tip.empty() ? "" : "\n") + std::string("beam centre (middle): 32, 32");
        EXPECT_EQ(w.ui->label_resultsNlopt_2->toolTip().toStdString(), tip) << r.status;
        EXPECT_EQ(w.ui->label_resultsNlopt_2->palette().color(QPalette::WindowText),
                  c.red ? QColor(Qt::red) : normal);
        // The texts stay those of the core: the values and the line a table gets.
        EXPECT_EQ(w.ui->label_resultsNlopt_2->text().toStdString(), r.processed() ? r.fitValuesText : "");
        EXPECT_EQ(text, r.processed() ? r.resultText : "No correct data");
        if (r.fitFailed())
            EXPECT_EQ(text, "Fit failed");
        EXPECT_EQ(w.screenPlot->plottableCount(), r.processed() ? 7 : 1);
    }
}

// Every way a processing can end, on the fitted values' label; a fit that stops at the
// evaluation limit is as unfinished as a failed one, and both name what is on a bound.
TEST_F(ProcessFileTest, MarkFollowsTheStatusAndTheBounds)
{
    struct Ending {
        std::string status;
        std::vector<std::string> atBounds;
        const char* toolTip;
        bool red;
    };
    const std::vector<Ending> endings = {
        {statusStopped, {}, "fit stopped: evaluation limit", true},
        {statusOk, {}, "", false},
        {statusOk, {"p"}, "at bounds: p", false},
        {statusStopped, {"p", "x0"}, "fit stopped: evaluation limit\nat bounds: p, x0", true},
        {statusNotLoaded, {}, "", false},
        {"fit failed: roundoff errors limited progress", {"bg"},
         "fit failed: roundoff errors limited progress\nat bounds: bg", true},
        {statusNoEllipse, {}, "", false},
        {statusOk, {"I0", "isotropy", "y0"}, "at bounds: I0, isotropy, y0", false},
        {statusOk, {}, "", false},
    };
    RUMO& w = openOnSimulatedFrame();
    QLabel* label = w.ui->label_resultsNlopt_2;
    const QColor normal = label->palette().color(QPalette::WindowText);
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.status);
        processing_result r;
        r.status = e.status;
        r.atBounds = e.atBounds;
        RUMO::markFit(label, r);
        EXPECT_EQ(label->toolTip().toStdString(), e.toolTip);
        EXPECT_EQ(label->palette().color(QPalette::WindowText), e.red ? QColor(Qt::red) : normal);
    }
}

// Uncertainties without a number to show are said in words: a parameter held on a bound
// has none of its own, and a curvature of 0 leaves one undefined.
TEST(ShownErrors, WordsWhereThereIsNoNumber)
{
    processing_result r;
    r.parameterNames = porod(64.0).parameterNames;
    r.fitErrorsText = "1, 2, 3, inf, nan, 6, 7";
    r.fitErrors = {1, 2, 3, INFINITY, NAN, 6, 7};
    EXPECT_EQ(RUMO::shownErrors(r), "1, 2, 3, n/a, n/a, 6, 7");
    r.atBounds = {"p", "isotropy"};
    EXPECT_EQ(RUMO::shownErrors(r), "1, at bound, 3, n/a, at bound, 6, 7");
}

// The real P123 frames at 30 % end with the amplitude at 0: a flat background fits their
// ring better than any falling power law.
TEST_F(ProcessFileTest, RealFrameWithTheAmplitudeAtItsBoundSaysSo)
{
    if (!realDataAvailable())
        GTEST_SKIP() << "no real frames at " << RUMO_REAL_DATA_DIR;
    const std::string folder = RUMO_REAL_DATA_DIR;
    writeConfigFile("workingFolder='" + folder + "'\nworkingFile='" + folder + "/P123_30pct_64.002'\n");
    RUMO& w = openWindow();
    ASSERT_TRUE(w.frame.loaded);
    capturedStdout([&] { w.ui->pushButton_processFile->click(); });
    const processing_result r = expected(w);
    ASSERT_EQ(r.status, statusOk);
    ASSERT_FALSE(r.atBounds.empty());
    EXPECT_EQ(r.atBounds.front(), "I0");
    QString names;
    for (const std::string& name : r.atBounds)
        names += (names.isEmpty() ? "" : ", ") + QString::fromStdString(name);
    EXPECT_EQ(w.ui->label_resultsNlopt_2->toolTip(), "at bounds: " + names + "\nbeam centre (middle): 32, 32");
    EXPECT_NE(w.ui->label_resultsNlopt_2->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(w.ui->label_resultsNlopt_2->text().toStdString(), r.fitValuesText);
}

TEST_F(ProcessFileTest, RealFrameIsProcessed)
{
    if (!realDataAvailable())
        GTEST_SKIP() << "no real frames at " << RUMO_REAL_DATA_DIR;
    const std::string folder = RUMO_REAL_DATA_DIR;
    writeConfigFile("workingFolder='" + folder + "'\nworkingFile='" + folder + "/SILIC010_64.002'\n");
    RUMO& w = openWindow();
    ASSERT_TRUE(w.frame.loaded);
    capturedStdout([&] { w.ui->pushButton_processFile->click(); });
    const processing_result r = expected(w);
    ASSERT_TRUE(r.processed()) << r.status;
    EXPECT_EQ(w.ui->label_resultsNlopt_2->text().toStdString(), r.fitValuesText);
    EXPECT_EQ(w.screenPlot->plottableCount(), 7);
    EXPECT_EQ(w.graphPlot->graph(0)->dataCount(), 64 * 64);
}
