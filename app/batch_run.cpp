/*
 * Leaves a click on the folder-processing button without any effect.
 */
#include "app/rumo.h"

void RUMO::on_pushButton_processFolder_clicked() {}
