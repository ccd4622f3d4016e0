// The model selector: the model every processing of the window fits, its parameters in the
// result labels, its curve in the profile graph, "rumogui.conf" and Process Folder's table.
#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QProgressBar>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <qcustomplot.h>
#include <string>
#include <vector>

#include "batch_tool_table.h"
#include "fit/frame_processing.h"
#include "fit/model_catalogue.h"
#include "geometry/q_scale.h"
#include "simulated_frames.h"
#include "support/messages.h"
#include "window_fixture.h"

namespace {

std::vector<std::string> fieldsOf(const std::string& line)
{
    std::vector<std::string> fields;
    size_t at = 0;
    while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
        const size_t end = line.find(' ', at);
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

class ModelSelectorTest : public WindowTest {
protected:
    // A window on a broad-peak frame, loaded and not processed.
    RUMO& openOnBroadPeakFrame()
    {
        writeBroadPeakFrame(dir.file("peak.002"), 7, "sample_P");
        writeSimulatedFrame(dir.file("slope.002"), 5, "sample_S");
        writeConfigFile("workingFolder='" + dir.path() + "'\nworkingFile='" + dir.file("peak.002") + "'\n");
        RUMO* opened = nullptr;
        capturedStdout([&] { opened = &openWindow(); });
        return *opened;
    }

    static void choose(RUMO& w, const char* key)
    {
        const int index = w.comboBox_model->findText(key);
        ASSERT_GE(index, 0) << key;
        capturedStdout([&] { w.comboBox_model->setCurrentIndex(index); });
    }

    // What the core gives for the frame the window holds, with the window's settings.
    static processing_result expected(RUMO& w)
    {
        processing_result r;
        capturedStdout([&] { r = processFrame(w.frame, w.processingSettings()); });
        return r;
    }
};

}  // namespace

// Beside the fit labels' captions, in the row under "Loaded file", overlapping nothing; the
// models in the catalogue's order, then "auto"; Porod on start.
TEST_F(ModelSelectorTest, SelectorListsTheModelsAndOverlapsNothing)
{
    RUMO& w = openWindow();
    ASSERT_EQ(w.comboBox_model, w.findChild<QComboBox*>("comboBox_model"));
    QStringList items;
    for (int i = 0; i < w.comboBox_model->count(); ++i)
        items << w.comboBox_model->itemText(i);
    EXPECT_EQ(items, QStringList({"porod", "correlation-length", "broad-peak", "auto"}));
    EXPECT_EQ(w.comboBox_model->currentText(), "porod");
    EXPECT_EQ(w.label_model->text(), "Model :");
    EXPECT_TRUE(w.label_modelChoice->text().isEmpty());
    // The longest key is shown whole.
    EXPECT_LE(w.comboBox_model->sizeHint().width(), w.comboBox_model->width());

    // No two widgets of the window share a pixel.
    QList<QWidget*> widgets;
    for (QObject* child : w.children())
        if (child->isWidgetType())
            widgets << static_cast<QWidget*>(child);
    for (int a = 0; a < widgets.size(); ++a)
        for (int b = a + 1; b < widgets.size(); ++b)
            EXPECT_FALSE(widgets[a]->geometry().intersects(widgets[b]->geometry()))
                << widgets[a]->objectName().toStdString() << " and " << widgets[b]->objectName().toStdString();
}

// The parameters of the two models beyond Porod, as the labels name them.
const char* const correlationNames =
    "porod_scale; porod_exp; lorentz_scale; cor_length; lorentz_exp; background; theta; isotropy; x0; y0";
const char* const peakNames =
    "porod_scale; porod_exp; lorentz_scale; lorentz_length; peak_pos; lorentz_exp; background; theta; isotropy; x0; y0";

// A result on screen is fitted again with each model chosen: the labels name every parameter
// of that model with its value and uncertainty, the graph draws its curve, the ellipse its
// geometry, all as the core gives them for the window's settings.
TEST_F(ModelSelectorTest, ChoosingAModelRefitsTheFrameOnScreen)
{
    struct model_case {
        const char* key;
        const char* fitted;   // the model kept
        const char* names;
        int parameters;
    };
    const model_case cases[] = {
        {"correlation-length", "correlation-length", correlationNames, 10},
        {"broad-peak", "broad-peak", peakNames, 11},
        // On a frame of a correlation ring, the broad peak has the lowest criterion.
        {"auto", "broad-peak", peakNames, 11},
        {"porod", "porod", "I0; p; bg; theta; isotropy; x0; y0", 7},
    };
    RUMO& w = openOnBroadPeakFrame();
    capturedStdout([&] { w.ui->pushButton_processFile->click(); });
    ASSERT_EQ(w.ui->label_param_2->text(), "I0; p; bg; theta; isotropy; x0; y0");

    for (const model_case& c : cases) {
        SCOPED_TRACE(c.key);
        choose(w, c.key);
        EXPECT_EQ(w.processingSettings().model, c.key);
        const processing_result r = expected(w);
        ASSERT_EQ(r.status, statusOk);
        EXPECT_EQ(r.model, c.fitted);

        EXPECT_EQ(w.ui->label_param_2->text(), c.names);
        EXPECT_EQ(w.ui->label_results_2->text().toStdString(), r.startValuesText);
        EXPECT_EQ(w.ui->label_resultsNlopt_2->text().toStdString(), r.fitValuesText);
        EXPECT_EQ(w.ui->label_errors_2->text(), RUMO::shownErrors(r));
        EXPECT_EQ(w.ui->label_chi2_3->text().toStdString(), r.chi2FitText);
        EXPECT_EQ(w.ui->label_resultsNlopt_2->text().split(", ").size(), c.parameters);
        EXPECT_EQ(w.ui->label_errors_2->text().split(", ").size(), c.parameters);
        // Every parameter is explained in the names' tool tip.
        for (const QString& name : w.ui->label_param_2->text().split("; "))
            EXPECT_TRUE(w.ui->label_param_2->toolTip().contains("\n" + name + ": ")) << name.toStdString();
        // With its unit from the model's table where it is shown as fitted (a length that
        // multiplies the radius in 1/pixels); theta and the isotropy are shown otherwise.
        const std::unique_ptr<model_template> table = makeModel(c.fitted, 64.0);
        const QStringList lines = w.ui->label_param_2->toolTip().split('\n');
        for (size_t i = 0; i < table->nParameters; ++i) {
            const QString name = QString::fromStdString(table->parameterNames[i]);
            const auto line = std::find_if(lines.begin(), lines.end(),
                                           [&](const QString& l) { return l.startsWith(name + ": "); });
            ASSERT_NE(line, lines.end()) << name.toStdString();
            const bool unit = !table->units[i].empty() && i + 4 != table->nParameters && i + 3 != table->nParameters;
            EXPECT_EQ(line->contains(" (" + QString::fromStdString(table->units[i]) + ")"), unit)
                << line->toStdString();
        }
        // Each label shows its whole text on its line (past the indent of a framed label), in
        // a font that can still be read.
        for (QLabel* label : {w.ui->label_param_2, w.ui->label_results_2, w.ui->label_resultsNlopt_2,
                              w.ui->label_errors_2, w.label_modelChoice}) {
            const QFontMetrics metrics = label->fontMetrics();
            if (label->wordWrap()) {
                // Two lines, down to the next row and not into it.
                const QRect room = label->contentsRect();
                EXPECT_LE(metrics.boundingRect(QRect(0, 0, room.width(), 1000), Qt::TextWordWrap, label->text())
                              .height(),
                          room.height())
                    << label->objectName().toStdString();
                EXPECT_LT(label->geometry().bottom(), w.ui->label_results_2->geometry().top());
                continue;
            }
            EXPECT_LE(metrics.horizontalAdvance(label->text()) + metrics.horizontalAdvance('x') / 2,
                      label->contentsRect().width())
                << label->objectName().toStdString() << ": " << label->text().toStdString();
            EXPECT_GE(label->font().pointSizeF(), RUMO::smallestResultFont) << label->objectName().toStdString();
        }

        // The model's curve, or Porod's line between the regression radii, on the q-less axes.
        ASSERT_NE(w.graphPlot, nullptr);
        QCPGraph* line = w.graphPlot->graph(1);
        ASSERT_EQ(line->dataCount(), static_cast<int>(r.lineX.size()));
        EXPECT_EQ(line->dataCount() > 2, std::string(c.fitted) != "porod");
        EXPECT_EQ(line->name(), std::string(c.fitted) == "porod" ? "Linear regression" : "Fitted curve");
        EXPECT_EQ(line->lineStyle(), QCPGraph::lsLine);
        for (int i = 0; i < line->dataCount(); ++i) {
            EXPECT_NEAR(line->dataMainKey(i), std::exp(r.lineX[size_t(i)]), 1e-9 * line->dataMainKey(i));
            EXPECT_NEAR(line->dataMainValue(i), std::exp(r.lineY[size_t(i)]), 1e-9 * line->dataMainValue(i));
        }

        // The fitted ellipse is drawn with the model's own theta and isotropy, its last four
        // parameters but the centre.
        const size_t n = r.fit.size();
        const double theta = r.fit[n - 4], isotropy = r.fit[n - 3], x0 = r.fit[n - 2], y0 = r.fit[n - 1];
        auto* ellipse = qobject_cast<QCPCurve*>(w.screenPlot->plottable(3));
        ASSERT_NE(ellipse, nullptr);
        for (auto it = ellipse->data()->constBegin(); it != ellipse->data()->constEnd(); ++it) {
            const double u = std::cos(theta) * (it->key - x0) + std::sin(theta) * (it->value - y0);
            const double v = std::cos(theta) * (it->value - y0) - std::sin(theta) * (it->key - x0);
            EXPECT_NEAR(std::hypot(u / isotropy, v), r.sigmaMin, 1e-9);
        }

        // With "auto", which model was kept, by how much, and every model's criterion.
        if (std::string(c.key) == automaticModel) {
            ASSERT_EQ(r.models.size(), 3u);
            double kept = 0, next = INFINITY;
            for (const model_choice& m : r.models) {
                ASSERT_TRUE(std::isfinite(m.criterion)) << m.model;
                if (m.model == r.model)
                    kept = m.criterion;
                else
                    next = std::min(next, m.criterion);
                EXPECT_TRUE(w.label_modelChoice->toolTip().contains(QString::fromStdString(m.model) + ": criterion " +
                                                                    QString::number(m.criterion, 'f', 1) + ", "))
                    << m.model;
            }
            EXPECT_EQ(w.label_modelChoice->text(),
                      QString::fromUtf8("broad-peak kept, \u0394BIC ") + QString::number(next - kept, 'f', 1));
            EXPECT_EQ(w.label_modelChoice->toolTip().split('\n').size(), 4);
        } else {
            EXPECT_TRUE(w.label_modelChoice->text().isEmpty());
            EXPECT_TRUE(w.label_modelChoice->toolTip().isEmpty());
        }
    }
}

// The broad peak's exponent p is held at 4 unless freed: it has no uncertainty of its own.
TEST_F(ModelSelectorTest, HeldParameterShowsNoUncertainty)
{
    RUMO& w = openOnBroadPeakFrame();
    choose(w, "broad-peak");
    capturedStdout([&] { w.ui->pushButton_processFile->click(); });
    const QStringList names = w.ui->label_param_2->text().split("; ");
    const QStringList values = w.ui->label_resultsNlopt_2->text().split(", ");
    const QStringList errors = w.ui->label_errors_2->text().split(", ");
    ASSERT_EQ(names.size(), 11);
    ASSERT_EQ(errors.size(), 11);
    const int p = names.indexOf("porod_exp");
    ASSERT_GE(p, 0);
    EXPECT_EQ(values[p], "4");
    EXPECT_EQ(errors[p], "held");
    EXPECT_TRUE(w.ui->label_param_2->toolTip().contains("\nporod_exp: exponent of the Porod slope, held"));
    for (int i = 0; i < errors.size(); ++i)
        if (i != p)
            EXPECT_NE(errors[i], "held") << names[i].toStdString();
}

// Without a result of the working file on screen, the choice waits for the next processing;
// a frame failing to load leaves no model label behind.
TEST_F(ModelSelectorTest, ChoiceWithoutAResultOnScreenWaitsForTheNextProcessing)
{
    RUMO& w = openOnBroadPeakFrame();
    ASSERT_TRUE(w.frame.loaded);
    clearLog();
    choose(w, "auto");
    EXPECT_TRUE(w.ui->label_param_2->text().isEmpty());
    EXPECT_EQ(w.graphPlot, nullptr);
    EXPECT_TRUE(debugLog().filter("First linear Regression").isEmpty());

    capturedStdout([&] { w.ui->pushButton_processFile->click(); });
    EXPECT_EQ(w.ui->label_param_2->text(), peakNames);
    EXPECT_FALSE(w.label_modelChoice->text().isEmpty());

    // Another file picked but not processed: the result on screen is not its own.
    const QString shown = w.ui->label_resultsNlopt_2->text();
    QComboBox* files = w.ui->comboBox_workingFile;
    files->setCurrentIndex(files->findText(QString::fromStdString(dir.file("slope.002"))));
    ASSERT_GE(files->currentIndex(), 0);
    w.selectWorkingFile();
    clearLog();
    choose(w, "porod");
    EXPECT_EQ(w.ui->label_resultsNlopt_2->text(), shown);
    EXPECT_TRUE(debugLog().filter("First linear Regression").isEmpty());

    // Its frame gone, the file's processing leaves neither results nor the model kept.
    choose(w, "auto");
    ASSERT_EQ(::unlink(dir.file("slope.002").c_str()), 0);
    capturedStdout([&] { w.ui->pushButton_processFile->click(); });
    EXPECT_FALSE(w.frame.loaded);
    EXPECT_TRUE(w.ui->label_param_2->text().isEmpty());
    EXPECT_TRUE(w.ui->label_param_2->toolTip().isEmpty());
    EXPECT_TRUE(w.label_modelChoice->text().isEmpty());
    EXPECT_TRUE(w.label_modelChoice->toolTip().isEmpty());
}

// model='<key>' from "rumogui.conf" into the selector and the processing, written back only
// for a model other than Porod; a key naming no model is reported as the other keys are and
// leaves Porod.
TEST_F(ModelSelectorTest, ConfigurationKeyIsReadIntoTheSelectorAndWrittenBack)
{
    struct config_case {
        const char* what;
        std::string config;
        const char* shown;
        const char* fitted;        // the processing's model
        std::string writtenBack;   // "": no model line
        bool problem;
    };
    const config_case cases[] = {
        {"no key", "", "porod", "porod", "", false},
        {"porod", "model='porod'\n", "porod", "porod", "", false},
        {"broad-peak", "model='broad-peak'\n", "broad-peak", "broad-peak", "model='broad-peak'\n", false},
        {"auto", "model='auto'\n", "auto", "auto", "model='auto'\n", false},
        // Left out, and written back as the file held it.
        {"unknown", "model='spline'\n", "porod", "porod", "model='spline'\n", true},
    };
    for (const config_case& c : cases) {
        SCOPED_TRACE(c.what);
        clearLog();
        writeConfigFile(c.config);
        RUMO& w = openWindow();
        EXPECT_EQ(w.comboBox_model->currentText(), c.shown);
        EXPECT_EQ(w.processingSettings().model, c.fitted);
        EXPECT_EQ(debugLog()
                      .filter("Configuration not usable, left out : \"model: 'spline' is not one of porod, "
                              "correlation-length, broad-peak, auto\"")
                      .isEmpty(),
                  !c.problem)
            << debugLog().join("\n").toStdString();
        capturedStdout([&] { w.writeConfig(); });
        const std::string written = readText(dir.file("rumogui.conf"));
        if (c.writtenBack.empty())
            EXPECT_EQ(written.find("model="), std::string::npos) << written;
        else
            EXPECT_NE(written.find(c.writtenBack), std::string::npos) << written;
        window.reset();
    }

    // Picking Porod over a key that names none replaces it: the processing is clean again.
    writeConfigFile("model='spline'\n");
    RUMO& w = openWindow();
    const int porodIndex = w.comboBox_model->currentIndex();
    capturedStdout([&] { Q_EMIT w.comboBox_model->activated(porodIndex); });
    clearLog();
    EXPECT_EQ(w.processingSettings().model, "porod");
    EXPECT_TRUE(debugLog().filter("Configuration not usable").isEmpty()) << debugLog().join("\n").toStdString();
}

// A choice made in the window comes back with the next start; back on Porod, the default
// configuration is written byte for byte as before.
TEST_F(ModelSelectorTest, ChoiceRoundTripsThroughTheConfiguration)
{
    RUMO& w = openWindow();
    for (const std::string& key : modelKeys()) {
        SCOPED_TRACE(key);
        w.comboBox_model->setCurrentText(QString::fromStdString(key));
        capturedStdout([&] { w.writeConfig(); });
        w.comboBox_model->setCurrentText(automaticModel);
        capturedStdout([&] { w.readConfig(); });
        EXPECT_EQ(w.comboBox_model->currentText().toStdString(), key);
        EXPECT_EQ(w.processingSettings().model, key);
    }
    w.comboBox_model->setCurrentText(automaticModel);
    capturedStdout([&] { w.writeConfig(); });
    window.reset();
    RUMO& again = openWindow();
    EXPECT_EQ(again.comboBox_model->currentText(), automaticModel);

    again.comboBox_model->setCurrentText("porod");
    capturedStdout([&] { again.writeConfig(); });
    EXPECT_EQ(readText(dir.file("rumogui.conf")),
              "minRadius_screen=5\nmaxRadius_screen=25\nminRadius_chi2=5\nmaxRadius_chi2=25\n"
              "workingFolder=''\nworkingFile=''\n");
}

// Process Folder writes the table rumo-batch writes with the same model: the header of the
// model fitted before the first line and before each change of model, binned or not, and a
// header alone for a folder without frames. The selector cannot change during the run.
TEST_F(ModelSelectorTest, ProcessFolderWritesTheBatchToolsTableForTheModel)
{
    struct folder_case {
        const char* what;
        const char* model;
        bool frames;
        int bin;
        int headers;   // at least
    };
    const folder_case cases[] = {
        {"auto over frames of two models and one that does not load", "auto", true, 1, 2},
        {"auto binned", "auto", true, 2, 2},
        {"correlation-length", "correlation-length", true, 1, 1},
        {"broad-peak on a folder without frames", "broad-peak", false, 1, 1},
    };
    int index = 0;
    for (const folder_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir.file("run" + std::to_string(index++));
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        if (c.frames) {
            writeSimulatedFrame(folder + "/a.002", 1, "sample_A");
            writeBroadPeakFrame(folder + "/b.002", 2, "sample_B");
            writeText(folder + "/c.002", "DataSize=4096\nSampleName= broken_C\n%Counts\n1 2 3\n");
            writeBroadPeakFrame(folder + "/d.002", 3);
            writeSimulatedFrame(folder + "/e.002", 4, "sample_E");
        }
        writeConfigFile("workingFolder='" + folder + "'\nmodel='" + c.model + "'\n" +
                        (c.bin > 1 ? "binning=" + std::to_string(c.bin) + "\n" : std::string()));
        RUMO* opened = nullptr;
        capturedStdout([&] { opened = &openWindow(); });
        RUMO& w = *opened;
        ASSERT_EQ(w.comboBox_model->currentText(), c.model);
        std::vector<bool> selectorUsable;
        QObject::connect(w.ui->progressBar_processFolder, &QProgressBar::valueChanged,
                         [&](int) { selectorUsable.push_back(w.comboBox_model->isEnabled()); });
        capturedStdout([&] { w.ui->pushButton_processFolder->click(); });
        for (bool usable : selectorUsable)
            EXPECT_FALSE(usable);
        EXPECT_TRUE(w.comboBox_model->isEnabled());

        const std::vector<std::string> ours = linesOf(readText(folder + "/results.txt"));
        QStringList options = {"--model", c.model};
        if (c.bin > 1)
            options << "--bin" << QString::number(c.bin);
        EXPECT_EQ(ours, batchToolTable(folder, dir.file("batch.txt"), options));

        // Each fitted line has as many numbers as its header has columns.
        int headers = 0;
        size_t columns = 0;
        for (const std::string& line : ours) {
            if (line.rfind("#samplename ", 0) == 0) {
                ++headers;
                columns = fieldsOf(line).size();
            } else if (line[0] != '#' && line.find("No correct data") == std::string::npos) {
                EXPECT_EQ(fieldsOf(line).size(), columns) << line;
            }
        }
        EXPECT_GE(headers, c.headers);
        ASSERT_FALSE(ours.empty());
        EXPECT_EQ(ours[0].rfind("#samplename ", 0), 0u);
        if (!c.frames)
            EXPECT_EQ(ours, std::vector<std::string>({resultsHeader(*makeModel(c.model, 64.0))}));
        window.reset();
    }
}

// Save Graphics after a fit of another model than Porod: both pictures, the graph with the
// model's curve, and the radial profile whose header gives that model's geometry.
TEST_F(ModelSelectorTest, SaveGraphicsKeepsWorkingForEveryModel)
{
    RUMO& w = openOnBroadPeakFrame();
    choose(w, "broad-peak");
    capturedStdout([&] { w.ui->pushButton_processFile->click(); });
    const processing_result r = expected(w);
    ASSERT_EQ(r.model, "broad-peak");
    capturedStdout([&] { w.ui->pushButton_saveGraphics->click(); });
    EXPECT_EQ(w.ui->progressBar_processFolder->format(), "Graphics saved");

    const QStringList saved = QDir(QString::fromStdString(dir.path())).entryList({"peak_*"}, QDir::Files, QDir::Name);
    ASSERT_EQ(saved.size(), 3) << saved.join(" ").toStdString();
    EXPECT_TRUE(saved[0].startsWith("peak_1d_") && saved[0].endsWith(".png"));
    EXPECT_TRUE(saved[1].startsWith("peak_2d_") && saved[1].endsWith(".png"));
    EXPECT_TRUE(saved[2].startsWith("peak_profile_") && saved[2].endsWith(".dat"));
    const QImage graph(QString::fromStdString(dir.path() + "/") + saved[0]);
    EXPECT_FALSE(graph.isNull());
    const std::string profile = readText(dir.path() + "/" + saved[2].toStdString());
    const size_t n = r.fit.size();
    EXPECT_NE(profile.find("isotropy " + formatNumber(r.fit[n - 3], 10) + ", centre " +
                           formatNumber(r.fit[n - 2], 10) + " " + formatNumber(r.fit[n - 1], 10)),
              std::string::npos)
        << profile;
}

// With a scale from the configuration, the model's curve is drawn against q like the points.
TEST_F(ModelSelectorTest, CurveIsDrawnInQWithAScale)
{
    writeBroadPeakFrame(dir.file("peak.002"), 7, "sample_P");
    writeConfigFile("workingFolder='" + dir.path() + "'\nworkingFile='" + dir.file("peak.002") +
                    "'\nmodel='correlation-length'\npixelSize=0.000172\ndetectorDistance=2.5\nwavelength=6\n");
    RUMO* opened = nullptr;
    capturedStdout([&] { opened = &openWindow(); });
    RUMO& w = *opened;
    capturedStdout([&] { w.ui->pushButton_processFile->click(); });
    const processing_result r = expected(w);
    ASSERT_EQ(r.model, "correlation-length");
    ASSERT_TRUE(r.scale.hasScale());
    ASSERT_NE(w.graphPlot, nullptr);
    EXPECT_EQ(w.graphPlot->xAxis->label(), QString::fromUtf8("q (\xC3\x85\xE2\x81\xBB\xC2\xB9)"));
    QCPGraph* line = w.graphPlot->graph(1);
    ASSERT_EQ(line->dataCount(), static_cast<int>(r.lineX.size()));
    ASSERT_GT(line->dataCount(), 2);
    // Fitted in q, the curve's keys are ln q already, within the fit window's q.
    ASSERT_TRUE(r.fittedInQ);
    for (int i = 0; i < line->dataCount(); ++i) {
        const double q = std::exp(r.lineX[size_t(i)]);
        EXPECT_NEAR(line->dataMainKey(i), q, 1e-12 * q);
        EXPECT_GT(q, 0.99 * qOfRadius(r.scale, 0.01 * r.fitMaxRadius));
        EXPECT_LT(q, 1.01 * qOfRadius(r.scale, r.fitMaxRadius));
    }
}

// The statistic's selector: statistic='…' read into it and into the processing, written back
// only where it is not auto; picking one fits the frame on screen again by it.
TEST_F(ModelSelectorTest, StatisticSelectorFollowsTheConfigurationAndRefits)
{
    const struct {
        std::string config;
        const char* shown;
        statistic_rule rule;
        std::string writtenBack;
    } cases[] = {
        {"", "auto", statistic_rule::automatic, ""},
        {"statistic='poisson'\n", "poisson", statistic_rule::poisson, "statistic='poisson'\n"},
        {"statistic='chi2'\n", "chi2", statistic_rule::chiSquare, "statistic='chi2'\n"},
        {"statistic='auto'\n", "auto", statistic_rule::automatic, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        writeConfigFile(c.config);
        RUMO& w = openWindow();
        ASSERT_NE(w.comboBox_statistic, nullptr);
        EXPECT_EQ(w.comboBox_statistic->currentText(), c.shown);
        EXPECT_EQ(w.processingSettings().statistic, c.rule);
        capturedStdout([&] { w.writeConfig(); });
        const std::string written = readText(dir.file("rumogui.conf"));
        if (c.writtenBack.empty())
            EXPECT_EQ(written.find("statistic="), std::string::npos) << written;
        else
            EXPECT_NE(written.find(c.writtenBack), std::string::npos) << written;
        window.reset();
    }

    RUMO& w = openOnBroadPeakFrame();
    capturedStdout([&] { w.ui->pushButton_processFile->click(); });
    EXPECT_NE(w.ui->label_chi2_3->toolTip().indexOf("chi\u00B2 per window pixel"), -1)
        << w.ui->label_chi2_3->toolTip().toStdString();
    const QString before = w.ui->label_chi2_3->text();
    capturedStdout([&] { w.comboBox_statistic->setCurrentText("poisson"); });
    EXPECT_NE(w.ui->label_chi2_3->toolTip().indexOf("Poisson deviance"), -1);
    EXPECT_NE(w.ui->label_chi2_3->text(), before);
    EXPECT_EQ(w.processingSettings().statistic, statistic_rule::poisson);
}
