#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QStringList>
#include <cmath>
#include <memory>

#include "app/rumo.h"
#include "app/ui_rumo.h"
#include "fit/model_catalogue.h"

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// An information criterion as the model label shows it: differences of a few units matter,
// whatever the criteria's size.
QString criterionText(double criterion)
{
    return std::isfinite(criterion) ? QString::number(criterion, 'f', 1) : QStringLiteral("n/a");
}

}  // namespace

void RUMO::createModelControls()
{
    label_model = new QLabel(this);
    label_model->setObjectName(QStringLiteral("label_model"));
    label_model->setGeometry(QRect(40, 140, 100, 20));
    label_model->setText(QStringLiteral("Model :"));

    comboBox_model = new QComboBox(this);
    comboBox_model->setObjectName(QStringLiteral("comboBox_model"));
    comboBox_model->setGeometry(QRect(160, 140, 190, 20));
    for (const std::string& key : modelKeys())
        comboBox_model->addItem(text(key));
    comboBox_model->addItem(QString::fromLatin1(automaticModel));
    comboBox_model->setToolTip(QStringLiteral("The model fitted to every frame; auto fits each model and keeps the "
                                              "one of lowest information criterion"));

    label_modelChoice = new QLabel(this);
    label_modelChoice->setObjectName(QStringLiteral("label_modelChoice"));
    label_modelChoice->setGeometry(QRect(360, 140, 260, 20));
    label_modelChoice->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::TextSelectableByMouse);

    comboBox_statistic = new QComboBox(this);
    comboBox_statistic->setObjectName(QStringLiteral("comboBox_statistic"));
    comboBox_statistic->setGeometry(QRect(630, 190, 85, 20));
    for (const statistic_rule rule : {statistic_rule::automatic, statistic_rule::chiSquare, statistic_rule::poisson})
        comboBox_statistic->addItem(text(statisticRuleKey(rule)));
    comboBox_statistic->setToolTip(QStringLiteral(
        "What the fit minimises: chi2, the chi-square with the frame's errors; poisson, the Poisson deviance of "
        "counted events, zero counts included, unbiased at low counts; auto: poisson for images without an "
        "error array, chi2 otherwise"));
    connect(comboBox_statistic, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { chooseStatistic(); });

    connect(comboBox_model, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { chooseModel(); });
    // Picking the model already shown still replaces a key of the configuration that names none.
    connect(comboBox_model, QOverload<int>::of(&QComboBox::activated), this, [this] {
        const std::string inUse = geometryKeys.model.empty() ? processing_settings().model : geometryKeys.model;
        if (inUse != comboBox_model->currentText().toStdString())
            chooseModel();
    });
}

void RUMO::showModelSetting()
{
    if (!comboBox_model)
        return;
    const QSignalBlocker quiet(comboBox_model);
    const int index = comboBox_model->findText(text(geometryKeys.model));
    comboBox_model->setCurrentIndex(index >= 0 ? index : comboBox_model->findText(text(processing_settings().model)));
    if (comboBox_statistic) {
        const QSignalBlocker still(comboBox_statistic);
        const int rule = comboBox_statistic->findText(text(geometryKeys.statistic));
        comboBox_statistic->setCurrentIndex(rule >= 0 ? rule : 0);
    }
}

void RUMO::chooseStatistic()
{
    geometryKeys.statistic = comboBox_statistic->currentText().toStdString();
    geometryKeys.unread.erase("statistic");
    if (profileFile.isEmpty() || profileFile != workingFile)
        return;
    loadFile();
    processFile();
    reloadGraphics();
}

void RUMO::chooseModel()
{
    geometryKeys.model = comboBox_model->currentText().toStdString();
    geometryKeys.unread.erase("model");
    // A scientist comparing models expects the frame on screen fitted again at once; a
    // result of another file than the working one is left alone.
    if (profileFile.isEmpty() || profileFile != workingFile)
        return;
    loadFile();
    processFile();
    reloadGraphics();
}

void RUMO::showFittedModel(const processing_result& r)
{
    label_modelChoice->clear();
    label_modelChoice->setToolTip(QString());
    ui->label_param_2->setToolTip(QString());
    if (!r.processed())
        return;

    // What each parameter is, from the model's table, with its unit; none for theta and the
    // isotropy, which are shown otherwise than fitted.
    const std::unique_ptr<model_template> fitted = makeModel(r.model, 1.0);
    if (fitted && fitted->parameterNames == r.parameterNames) {
        QStringList lines;
        const size_t n = r.parameterNames.size();
        for (size_t i = 0; i < n; ++i) {
            QString line = text(r.parameterNames[i]) + QStringLiteral(": ") + text(fitted->meanings[i]);
            const bool shownAsFitted = i + 4 != n && i + 3 != n;
            if (shownAsFitted && !fitted->units[i].empty())
                line += QStringLiteral(" (") + text(fitted->units[i]) + QLatin1Char(')');
            if (i < r.fixedParameters.size() && r.fixedParameters[i])
                line += QStringLiteral(", held");
            lines << line;
        }
        ui->label_param_2->setToolTip(text(r.model) + QLatin1Char('\n') + lines.join(QLatin1Char('\n')));
    }

    // With "auto", the model kept and how far the next one's criterion lies above; every
    // model's criterion in the tool tip.
    if (r.models.empty())
        return;
    double kept = std::nan(""), next = std::nan("");
    for (const model_choice& c : r.models) {
        if (c.model == r.model)
            kept = c.criterion;
        else if (std::isfinite(c.criterion) && !(c.criterion >= next))
            next = c.criterion;
    }
    QString shown = text(r.model) + QStringLiteral(" kept");
    if (std::isfinite(kept) && std::isfinite(next))
        shown += QStringLiteral(", \u0394BIC ") + criterionText(next - kept);
    setWholeText(label_modelChoice, shown);
    QStringList details;
    for (const model_choice& c : r.models) {
        details << (std::isfinite(c.criterion)
                        ? QStringLiteral("%1: criterion %2, chi\u00B2 %3 over %4 pixels, %5 free parameters, %6")
                              .arg(text(c.model))
                              .arg(criterionText(c.criterion))
                              .arg(c.chi2, 0, 'g', 5)
                              .arg(c.pixels)
                              .arg(c.freeParameters)
                              .arg(text(c.verdict))
                        : text(c.model) + QStringLiteral(": ") + text(c.status));
    }
    label_modelChoice->setToolTip(QStringLiteral("auto: of the models' fits, the one of lowest Bayesian information "
                                                 "criterion k ln(chi\u00B2) + free parameters ln(k) over k pixels "
                                                 "kept, among the good or misfit ones where there are such; "
                                                 "\u0394BIC: how far the next one's lies above\n") +
                                  details.join(QLatin1Char('\n')));
}
