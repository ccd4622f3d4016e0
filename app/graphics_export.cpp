#include "app/rumo.h"

void RUMO::on_pushButton_saveGraphics_clicked() {}
