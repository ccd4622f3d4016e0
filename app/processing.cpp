/*
 * Runs a Process File click: load first, then process, then redraw.
 */
#include <QDebug>

#include "app/rumo.h"
#include "app/ui_rumo.h"

void RUMO::processFile(std::string* resultText)
{
    (void)resultText;
}

void RUMO::on_pushButton_processFile_clicked()
{
    loadFile();
    processFile();
    reloadGraphics();
}
