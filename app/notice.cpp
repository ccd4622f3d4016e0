#include "app/rumo.h"
#include "app/ui_rumo.h"

// The progress bar is in view during a batch run and between runs, so a short text
// there is seen without stopping anything; the tool tip carries the whole message.
void RUMO::showNotice(const QString& text, const QString& details)
{
    ui->progressBar_processFolder->setFormat(text);
    ui->progressBar_processFolder->setToolTip(details);
}

void RUMO::clearNotice()
{
    ui->progressBar_processFolder->resetFormat();
    ui->progressBar_processFolder->setToolTip(QString());
}
