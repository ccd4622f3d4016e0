#include "app/rumo.h"
#include "app/ui_rumo.h"

void RUMO::on_pushButton_searchFolder_clicked() {}

void RUMO::on_pushButton_searchFile_clicked() {}

void RUMO::on_pushButton_previous_clicked() {}

void RUMO::on_pushButton_next_clicked() {}

// Picking an entry only selects it; nothing is loaded.
void RUMO::on_comboBox_workingFile_activated(int index)
{
    (void)index;
    selectWorkingFile();
}
