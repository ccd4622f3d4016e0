#include "app/rumo.h"
#include "app/ui_rumo.h"

void RUMO::on_pushButton_searchFolder_clicked()
{
    // A cancelled dialog gives an empty path, taken over like any other.
    workingFolder = chooseFolder();
    scanWorkingFolder();
}

void RUMO::on_pushButton_searchFile_clicked()
{
    workingFile = chooseFile();
    // The folder keeps its final "/"; without any "/" it is empty.
    workingFolder = workingFile.left(workingFile.lastIndexOf(QLatin1Char('/')) + 1);
    scanWorkingFolder();
}

void RUMO::on_pushButton_previous_clicked()
{
    ui->pushButton_previous->setEnabled(false);
    ui->pushButton_next->setEnabled(false);

    const int i = ui->comboBox_workingFile->currentIndex();
    const int n = ui->comboBox_workingFile->count();
    if (i > 0)
        ui->comboBox_workingFile->setCurrentIndex(i - 1);
    else if (i == 0)
        ui->comboBox_workingFile->setCurrentIndex(n - 1);
    selectWorkingFile();

    // Unlike Next File, Autoload is not weighed against Autoprocess here.
    if (ui->checkBox_autoload->isChecked()) {
        loadFile();
        reloadGraphics();
    }
    if (ui->checkBox_autoprocess->isChecked()) {
        loadFile();
        processFile();
        reloadGraphics();
    }

    ui->pushButton_previous->setEnabled(true);
    ui->pushButton_next->setEnabled(true);
}

void RUMO::on_pushButton_next_clicked()
{
    ui->pushButton_previous->setEnabled(false);
    ui->pushButton_next->setEnabled(false);

    const int i = ui->comboBox_workingFile->currentIndex();
    const int n = ui->comboBox_workingFile->count();
    if (i < n - 1)
        ui->comboBox_workingFile->setCurrentIndex(i + 1);
    else if (i == n - 1)
        ui->comboBox_workingFile->setCurrentIndex(0);
    selectWorkingFile();

    if (ui->checkBox_autoload->isChecked() && !ui->checkBox_autoprocess->isChecked()) {
        loadFile();
        reloadGraphics();
    }
    if (ui->checkBox_autoprocess->isChecked()) {
        loadFile();
        processFile();
        reloadGraphics();
    }

    ui->pushButton_previous->setEnabled(true);
    ui->pushButton_next->setEnabled(true);
}

// Picking an entry only selects it; nothing is loaded.
void RUMO::on_comboBox_workingFile_activated(int index)
{
    (void)index;
    selectWorkingFile();
}
