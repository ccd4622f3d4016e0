#include "app/rumo.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QDebug>
#include <QFileDialog>
#include <cstdlib>

#include "app/working_list_entries.h"
#include "app/ui_rumo.h"
#include "fit/porod.h"
#include "pipeline/replaced_file.h"

RUMO::RUMO(QWidget* parent)
    : QWidget(parent),
      minRadius_screen(5.0),
      maxRadius_screen(25.0),
      minRadius_chi2(5.0),
      maxRadius_chi2(25.0),
      binning(1),
      minRadius_azimuthal(-1.0),
      maxRadius_azimuthal(-1.0),
      frame(0, 1.0),
      model(nullptr),
      screenPlot(nullptr),
      graphPlot(nullptr),
      azimuthalPlot(nullptr),
      checkBox_azimuthal(nullptr),
      checkBox_beamCentre(nullptr),
      ui(new Ui_RUMO)
{
    ui->setupUi(this);
    chooseFolder = [this] {
        // Both dialogs open in the working folder.
        return QFileDialog::getExistingDirectory(this, QStringLiteral("Choose Folder"), workingFolder,
                                                 QFileDialog::ShowDirsOnly);
    };
    chooseFile = [this] {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Choose File"), workingFolder,
                                            frameFileFilters());
    };
    // Checked on every start; their state is not saved.
    ui->checkBox_autoload->setChecked(true);
    ui->checkBox_autoprocess->setChecked(true);
    // In the free row under Previous File and Next File, after the widgets of the form.
    checkBox_azimuthal = new QCheckBox(this);
    checkBox_azimuthal->setObjectName(QStringLiteral("checkBox_azimuthal"));
    checkBox_azimuthal->setGeometry(QRect(640, 140, 180, 20));
    checkBox_azimuthal->setText(QStringLiteral("Azimuthal profile"));
    checkBox_azimuthal->setToolTip(QStringLiteral("Show the azimuthal profile I(phi) in the band around the "
                                                  "fitted centre instead of the radial profile"));
    connect(checkBox_azimuthal, &QCheckBox::toggled, this, [this] { renderGraph(); });
    // Beside the uncertainties: the beam found in the pattern instead of the middle of a
    // ".002" frame; saved as beamCentre='auto'.
    checkBox_beamCentre = new QCheckBox(this);
    checkBox_beamCentre->setObjectName(QStringLiteral("checkBox_beamCentre"));
    checkBox_beamCentre->setGeometry(QRect(640, 250, 180, 20));
    checkBox_beamCentre->setText(QStringLiteral("Find beam centre"));
    checkBox_beamCentre->setToolTip(QStringLiteral("Draw the ellipse estimate's rings around the beam found in the "
                                                   "pattern (point symmetry) where the file states no centre, "
                                                   "instead of the frame's middle"));
    // The map viewer's row under the map.
    createMapControls();
    // The series view's row under the graph.
    createSeriesControls();
    // The model's row under "Loaded file".
    createModelControls();
    // Beside the fitted values.
    createVerdictLabel();

    readConfig();
    checkBox_beamCentre->setChecked(geometryKeys.beamCentre == "auto");

    model = new porod(64.0);

    screenPlot = nullptr;
    graphPlot = nullptr;
    azimuthalPlot = nullptr;
    setupScreen();

    scanWorkingFolder();
    loadFile();
    reloadGraphics();
    qDebug() << "Screen updated";
}

RUMO::~RUMO()
{
    keepRunResults();
    delete ui;
    delete model;
    delete screenPlot;
    delete graphPlot;
    delete azimuthalPlot;
    delete seriesPlot;
}

void RUMO::on_pushButton_exit_clicked()
{
    writeConfig();
    // std::exit runs no destructor of the window.
    keepRunResults();
    std::exit(0);
}
