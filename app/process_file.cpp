#include <QDebug>
#include <QPalette>
#include <cmath>

#include "app/rumo.h"
#include "app/ui_rumo.h"
#include "fit/processing.h"

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// The fitted values are those the optimiser left when it failed: marked in red, the
// reason in the tool tip, so the operator does not take them for a converged fit.
void markFit(QLabel* label, const QString& problem)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, problem.isEmpty() ? QPalette().color(QPalette::WindowText) : Qt::red);
    label->setPalette(palette);
    label->setToolTip(problem);
}

}  // namespace

void RUMO::processFile(std::string* resultText)
{
    if (!frame.loaded) {
        if (resultText)
            *resultText = "No correct data";
        return;
    }

    const processing_result r = processFrame(*model, frame);
    if (resultText)
        *resultText = r.resultText;

    if (!r.processed()) {
        // Nothing to show for this frame: the labels must not keep the previous file's values.
        qDebug() << "Frame not processed : " << text(r.status);
        for (QLabel* label : {ui->label_param_2, ui->label_results_2, ui->label_resultsNlopt_2, ui->label_errors_2,
                              ui->label_chi2_2, ui->label_chi2_3})
            label->clear();
        markFit(ui->label_resultsNlopt_2, QString());
        return;
    }

    const double a = r.regression[0];
    const double b = r.regression[1];
    qDebug() << "First linear Regression : " << std::exp(a) << " " << -b;

    ui->label_param_2->setText(text(r.parameterText));
    ui->label_results_2->setText(text(r.startValuesText));
    ui->label_resultsNlopt_2->setText(text(r.fitValuesText));
    ui->label_errors_2->setText(text(r.fitErrorsText));
    ui->label_chi2_2->setText(text(r.chi2StartText));
    ui->label_chi2_3->setText(text(r.chi2FitText));
    markFit(ui->label_resultsNlopt_2, r.status == "ok" ? QString() : text(r.status));

    const std::vector<double>& F = r.fit;
    const double x0 = F[F.size() - 2];
    const double y0 = F[F.size() - 1];
    drawEllipses(screenPlot, {0.0, 1.0, 1.0, x0, y0}, {processing_settings().fitMinRadius, processing_settings().fitMaxRadius}, false);
    drawEllipses(screenPlot, {F[3], F[4], 1.0, x0, y0}, {r.sigmaMin, r.sigmaMax}, true);
    drawProfileGraph(r.profileX, r.profileY, r.lineX, r.lineY);
}

void RUMO::on_pushButton_processFile_clicked()
{
    loadFile();
    processFile();
    reloadGraphics();
}
