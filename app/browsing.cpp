#include "app/rumo.h"
#include "app/ui_rumo.h"

void RUMO::on_pushButton_searchFolder_clicked()
{
    // A cancelled dialog gives an empty path, taken over like any other.
    workingFolder = chooseFolder();
    scanWorkingFolder();
    showWorkingFile();
}

void RUMO::on_pushButton_searchFile_clicked()
{
    workingFile = chooseFile();
    // The folder keeps its final "/"; without any "/" it is empty.
    workingFolder = workingFile.left(workingFile.lastIndexOf(QLatin1Char('/')) + 1);
    scanWorkingFolder();
    showWorkingFile();
}

// After a new scan "Loaded file" names the working file: with Autoload it is loaded and
// drawn, otherwise the previous frame and its results leave the screen.
void RUMO::showWorkingFile()
{
    if (ui->checkBox_autoload->isChecked()) {
        loadFile();
        reloadGraphics();
        return;
    }
    frame = detector_frame(0, 1.0);
    loadProblem.clear();
    setupScreen();
    clearResults();
    ui->label_screen->clear();
    showLoadedFile();
}

void RUMO::on_pushButton_previous_clicked()
{
    const int i = ui->comboBox_workingFile->currentIndex();
    const int n = ui->comboBox_workingFile->count();
    // Unlike Next File, Autoload is not weighed against Autoprocess here.
    stepToFile(i > 0 ? i - 1 : i == 0 ? n - 1 : i, ui->checkBox_autoload->isChecked());
}

void RUMO::on_pushButton_next_clicked()
{
    const int i = ui->comboBox_workingFile->currentIndex();
    const int n = ui->comboBox_workingFile->count();
    stepToFile(i < n - 1 ? i + 1 : i == n - 1 ? 0 : i,
               ui->checkBox_autoload->isChecked() && !ui->checkBox_autoprocess->isChecked());
}

// Both browsing buttons: select the entry, then load and draw it when asked to, and
// load, process and draw it when Autoprocess is checked.
void RUMO::stepToFile(int index, bool loadAndDraw)
{
    ui->pushButton_previous->setEnabled(false);
    ui->pushButton_next->setEnabled(false);

    ui->comboBox_workingFile->setCurrentIndex(index);
    selectWorkingFile();
    if (loadAndDraw) {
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
