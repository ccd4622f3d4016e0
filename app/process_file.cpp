#include <qcustomplot.h>

#include <QDebug>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QStringList>
#include <algorithm>
#include <cmath>

#include "app/rumo.h"
#include "pipeline/profile_file.h"
#include "app/ui_rumo.h"
#include "fit/fit_verdict.h"
#include "fit/frame_processing.h"
#include "fit/porod.h"
#include "support/messages.h"

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

QString RUMO::shownErrors(const processing_result& r)
{
    QStringList fields = text(r.fitErrorsText).split(QStringLiteral(", "));
    if (fields.size() != static_cast<int>(r.fitErrors.size()))
        return text(r.fitErrorsText);
    for (int i = 0; i < fields.size(); ++i) {
        if (i < static_cast<int>(r.fixedParameters.size()) && r.fixedParameters[static_cast<size_t>(i)])
            fields[i] = QStringLiteral("held");
        else if (r.heldOnBound(static_cast<size_t>(i)))
            fields[i] = QStringLiteral("at bound");
        else if (!std::isfinite(r.fitErrors[static_cast<size_t>(i)]))
            fields[i] = QStringLiteral("n/a");
    }
    return fields.join(QStringLiteral(", "));
}

// A failed or stopped fit leaves values the optimiser did not finish with: marked in red,
// the status in the tool tip, so the operator does not take them for a converged fit.
// Parameters held by a bound are named there too; their errors mean little.
void RUMO::markFit(QLabel* label, const processing_result& r)
{
    const bool unfinished = r.processed() && r.status != statusOk;
    QStringList problems;
    if (unfinished)
        problems << text(r.status);
    if (r.processed() && !r.atBounds.empty()) {
        QStringList names;
        for (const std::string& name : r.atBounds)
            names << text(name);
        problems << QStringLiteral("at bounds: ") + names.join(QStringLiteral(", "));
    }
    // Where the ellipse estimate looked for the pattern, so that a centre on its travel
    // limit can be traced to its start.
    if (r.processed() && !r.beamCentreSource.empty()) {
        problems << QStringLiteral("beam centre (%1): %2, %3")
                        .arg(text(r.beamCentreSource))
                        .arg(r.beamCentreX, 0, 'g', 5)
                        .arg(r.beamCentreY, 0, 'g', 5);
        if (!r.beamCentreProblem.empty())
            problems << (r.beamCentreProblem.rfind("the centre given", 0) == 0
                             ? text(r.beamCentreProblem)
                             : QStringLiteral("not found in the pattern: ") + text(r.beamCentreProblem));
    }
    if (r.processed() && r.scale.hasScale())
        problems << QStringLiteral("q scale (%1): fit window %2 to %3 \u00C5\u207B\u00B9")
                        .arg(text(r.scaleSource))
                        .arg(r.fitMinQ, 0, 'g', 4)
                        .arg(r.fitMaxQ, 0, 'g', 4);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, unfinished ? QColor(Qt::red) : QPalette().color(QPalette::WindowText));
    label->setPalette(palette);
    label->setToolTip(problems.join(QLatin1Char('\n')));
}

void RUMO::createVerdictLabel()
{
    label_verdict = new QLabel(this);
    label_verdict->setObjectName(QStringLiteral("label_verdict"));
    label_verdict->setGeometry(QRect(625, 220, 90, 20));
    label_verdict->setAlignment(Qt::AlignCenter);
    label_verdict->setAutoFillBackground(true);
}

// Whether the numbers can be used, at a glance; why not, in the tool tip.
void RUMO::showVerdict(const processing_result& r)
{
    QPalette palette = QLabel().palette();
    QColor colour;
    if (r.verdict == verdictGood)
        colour = QColor(0x2e, 0x9d, 0x3a);
    else if (r.verdict == verdictMisfit || r.verdict == verdictLimit)
        colour = QColor(0xe0, 0x8a, 0x00);
    else if (!r.verdict.empty())
        colour = QColor(Qt::red);
    if (colour.isValid()) {
        palette.setColor(QPalette::Window, colour);
        palette.setColor(QPalette::WindowText, Qt::white);
    }
    label_verdict->setPalette(palette);
    label_verdict->setText(text(r.verdict));
    QStringList reasons;
    for (const std::string& reason : r.verdictReasons)
        reasons << text(reason);
    label_verdict->setToolTip(r.verdict.empty() ? QString()
                              : reasons.isEmpty()
                                  ? QStringLiteral("good: the fit describes the frame within noise and every "
                                                   "parameter is determined")
                                  : text(r.verdict) + QStringLiteral(": ") + reasons.join(QLatin1Char('\n')));
}

void RUMO::setWholeText(QLabel* label, const QString& shown)
{
    QFont font = label->parentWidget() ? label->parentWidget()->font() : label->font();
    const double smallest = std::min(font.pointSizeF(), smallestResultFont);
    auto fits = [&](const QFont& f) {
        const QFontMetrics metrics(f);
        // QLabel indents the text of a framed label by half an 'x'.
        const int framed = label->frameWidth() > 0 ? metrics.horizontalAdvance(QLatin1Char('x')) / 2 : 0;
        const int indent = label->indent() >= 0 ? label->indent() : framed;
        return metrics.horizontalAdvance(shown) + indent + 2 * label->margin() <= label->contentsRect().width();
    };
    // One line first, in the label's own height.
    label->setWordWrap(false);
    label->resize(label->width(), resultLine);
    const QFont start = font;
    while (font.pointSizeF() > smallest && !fits(font))
        font.setPointSizeF(std::max(smallest, font.pointSizeF() - 0.5));
    if (!fits(font)) {
        // Too wide even then (the long names of an eleven-parameter model): two lines, in the
        // room down to the next row, at the largest font whose lines fit there.
        label->resize(label->width(), resultRoom);
        const auto wrappedFits = [&](const QFont& f) {
            const QRect room = label->contentsRect();
            return QFontMetrics(f).boundingRect(QRect(0, 0, room.width(), 10 * room.height()), Qt::TextWordWrap, shown)
                       .height() <= room.height();
        };
        font = start;
        while (font.pointSizeF() > smallest && !wrappedFits(font))
            font.setPointSizeF(std::max(smallest, font.pointSizeF() - 0.5));
        label->setWordWrap(true);
    }
    label->setFont(font);
    label->setText(shown);
}

void RUMO::clearResults()
{
    for (QLabel* label : {ui->label_param_2, ui->label_results_2, ui->label_resultsNlopt_2, ui->label_errors_2,
                          ui->label_chi2_2, ui->label_chi2_3})
        label->clear();
    markFit(ui->label_resultsNlopt_2, processing_result());
    showVerdict(processing_result());
    showFittedModel(processing_result());
    delete graphPlot;
    graphPlot = nullptr;
    delete azimuthalPlot;
    azimuthalPlot = nullptr;
    ui->label_1D_graph->clear();
    profileText.clear();
    profileFile.clear();
}

void RUMO::processFile(std::string* resultText, processing_result* result)
{
    if (!frame.loaded) {
        if (resultText)
            *resultText = "No correct data";
        return;
    }

    // The selector's model, as rumo-batch fits the configuration's.
    const processing_result r = processFrame(frame, processingSettings());
    if (resultText)
        *resultText = r.resultText;
    if (result)
        *result = r;

    if (!r.processed()) {
        // Nothing to show for this frame: neither labels nor graphs may keep the previous
        // file's results.
        qDebug() << "Frame not processed : " << text(r.status);
        // What in the frame's data failed, on the message channel as rumo-batch says it.
        if (!r.reason.empty())
            printLine(unprocessedLine(r, frame.fileName));
        clearResults();
        return;
    }

    const double a = r.regression[0];
    const double b = r.regression[1];
    qDebug() << "First linear Regression : " << std::exp(a) << " " << -b;

    setWholeText(ui->label_param_2, text(r.parameterText));
    setWholeText(ui->label_results_2, text(r.startValuesText));
    setWholeText(ui->label_resultsNlopt_2, text(r.fitValuesText));
    setWholeText(ui->label_errors_2, shownErrors(r));
    ui->label_errors_2->setToolTip(r.atBounds.empty() ? QString()
                                                      : QStringLiteral("at bound: the parameter ended on a bound of the "
                                                                       "fit and has no uncertainty of its own"));
    ui->label_chi2_2->setText(text(r.chi2StartText));
    ui->label_chi2_3->setText(text(r.chi2FitText));
    // Which statistic the values are, and the fit's goodness per degree of freedom.
    const QString statistic = r.statistic == "poisson" ? QStringLiteral("Poisson deviance") : QStringLiteral("chi\u00B2");
    ui->label_chi2_3->setToolTip(
        QStringLiteral("Mean %1 per window pixel, of the start and of the fit; per degree of freedom %2, "
                       "chi\u00B2 per degree of freedom %3")
            .arg(statistic)
            .arg(r.goodness, 0, 'g', 5)
            .arg(r.chi2PerDof, 0, 'g', 5));
    ui->label_chi2_2->setToolTip(ui->label_chi2_3->toolTip());
    markFit(ui->label_resultsNlopt_2, r);
    showVerdict(r);
    showFittedModel(r);

    // Every model ends with theta, isotropy, x0 and y0.
    const std::vector<double>& F = r.fit;
    const size_t n = F.size();
    const double x0 = F[n - 2];
    const double y0 = F[n - 1];
    // The circles are the operator's own screen radii, which need not be the fit window's.
    // A radius that is no finite number has no circle; drawn, it would only stretch the axes.
    std::vector<double> circles;
    for (double radius : {minRadius_screen, maxRadius_screen})
        if (std::isfinite(radius))
            circles.push_back(radius);
    drawEllipses(screenPlot, {0.0, 1.0, 1.0, x0, y0}, circles, false);
    drawEllipses(screenPlot, {F[n - 4], F[n - 3], 1.0, x0, y0}, {r.sigmaMin, r.sigmaMax}, true);
    drawProfileGraph(r.profileX, r.profileY, r.lineX, r.lineY, r.scale, r.model != porod_law::key, r.fittedInQ);
    profileText = profileFileText(workingFile.toLocal8Bit().toStdString(), frame, r);
    profileFile = workingFile;
    drawAzimuthalGraph(r);
}

void RUMO::on_pushButton_processFile_clicked()
{
    loadFile();
    processFile();
    reloadGraphics();
}
