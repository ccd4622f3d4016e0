#include <qcustomplot.h>

#include <QDebug>
#include <QStringList>
#include <cstdio>
#include <ctime>

#include "app/working_list_entries.h"
#include "app/rumo.h"
#include "pipeline/profile_file.h"

namespace {

// True when there is no plot to save or it was saved.
bool savePlot(QCustomPlot* plot, const QString& name)
{
    if (!plot)
        return true;
    return plot->savePng(name, 0, 0, 1.0, -1, 96, QCP::ruDotsPerInch);
}

}  // namespace

void RUMO::on_pushButton_saveGraphics_clicked()
{
    clearNotice();
    // Pictures of another frame must not be saved under this one's name.
    if (!frame.loaded) {
        const QString why = loadProblem.isEmpty() ? QStringLiteral("no frame is loaded")
                                                  : loadedFile + QStringLiteral(" is not loaded: ") + loadProblem;
        qDebug() << "Graphics not saved : " << why;
        showNotice(QStringLiteral("Graphics not saved"), why);
        return;
    }
    // A frame of a stack is saved under its file's stem and its index.
    const frame_entry entry = splitFrameEntry(workingFile);
    const QByteArray path = entry.path.toLocal8Bit();
    const int dot = path.lastIndexOf('.');
    if (dot < 0) {
        // No extension to cut: there is no name to save the images under.
        qDebug() << "Graphics not saved, no file name stem in : " << workingFile;
        showNotice(QStringLiteral("Graphics not saved"),
                   QStringLiteral("No file name stem in the working file \"") + workingFile + QStringLiteral("\""));
        return;
    }
    const QByteArray stem = path.left(dot) + (entry.stacked ? "_" + QByteArray::number(entry.index) : QByteArray()) + "_";

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);

    const QByteArray time(stamp);
    const QString screenName = QString::fromUtf8(stem + "2d_" + time + ".png");
    const QString graphName = QString::fromUtf8(stem + "1d_" + time + ".png");
    QStringList failed, written;
    auto saveAs = [&](QCustomPlot* plot, const QString& name) {
        if (!plot)
            return;
        (savePlot(plot, name) ? written : failed) << name;
    };
    saveAs(screenPlot, screenName);
    saveAs(graphPlot, graphName);
    // The azimuthal profile too when it is the graph in view.
    if (shownGraph() == azimuthalPlot && azimuthalPlot)
        saveAs(azimuthalPlot, QString::fromUtf8(stem + "az_" + time + ".png"));
    // The radial profile as numbers, when the frame on screen was processed.
    if (!profileText.empty() && profileFile == workingFile) {
        const QString name = QString::fromUtf8(stem + "profile_" + time + ".dat");
        std::string problem;
        (writeTextFile(name.toLocal8Bit().toStdString(), profileText, problem) ? written : failed) << name;
    }

    for (const QString& name : failed)
        qDebug() << "Cannot save graphics : " << name;
    if (!failed.isEmpty())
        showNotice(QStringLiteral("Graphics not saved"), QStringLiteral("Cannot write ") + failed.join(", "));
    else
        showNotice(QStringLiteral("Graphics saved"), QStringLiteral("Written: ") + written.join(", "));
}
