#include <QByteArray>
#include <QDebug>
#include <QLabel>
#include <QPalette>
#include <string>
#include <vector>

#include "app/working_list_entries.h"
#include "app/rumo.h"
#include "app/ui_rumo.h"
#include "io/image_readers.h"
#include "io/folder_listing.h"
#include "io/format_002.h"
#include "io/file_frames.h"
#include "pipeline/frame_source.h"

namespace {

// Counts characters only: the leading part is not compared with the folder.
QString relativeName(const QString& file, const QString& folder)
{
    if (file.length() <= folder.length())
        return QString();
    return file.mid(folder.length());
}

}  // namespace

void RUMO::scanWorkingFolder()
{
    ui->lineEdit_workingFolder->setText(workingFolder);
    ui->comboBox_workingFile->clear();

    // The batch tool's source, so that both tables list the files in the same order.
    const std::string folder = workingFolder.toLocal8Bit().toStdString();
    source_settings settings;
    settings.folder = folder;
    frame_source source(settings);
    std::string problem;
    source.list(problem);  // a folder that cannot be read lists nothing
    const std::vector<std::string>& names = source.names();
    const frame_load_options options = loadOptions();
    int i = 0;
    for (const std::string& name : names) {
        const std::string path = joinPath(folder, name);
        // A ".002" file is one frame; it is not opened here, so that the scan stays cheap.
        const int32_t count =
            formatOfPath(path) == image_format::frame002 ? 1 : file_frames(path, options).count();
        for (int32_t k = 0; k < count; ++k) {
            const QString entry = QString::fromLocal8Bit(QByteArray::fromStdString(frameName(path, k, count)));
            ui->comboBox_workingFile->addItem(entry);
            qDebug() << entry;
            if (entry == workingFile)
                ui->comboBox_workingFile->setCurrentIndex(i);
            ++i;
        }
    }
    ui->label_nbFiles_2->setText(QString::number(i));

    workingFile = ui->comboBox_workingFile->currentText();
    loadedFile = relativeName(workingFile, workingFolder);
    ui->label_loadedFile_2->setText(loadedFile);
}

void RUMO::selectWorkingFile()
{
    workingFolder = ui->lineEdit_workingFolder->text();
    workingFile = ui->comboBox_workingFile->currentText();
    loadedFile = relativeName(workingFile, workingFolder);
    qDebug() << workingFolder;
    qDebug() << workingFile;
    qDebug() << loadedFile;
}

void RUMO::loadFile()
{
    qDebug() << "loadFile : begin;";
    setupScreen();
    if (!workingFile.isEmpty())
        readWorkingFrame();
    qDebug() << "Data correclty extracted : " << frame.loaded;
    // One form of name for every row of a results table, loaded or not: the path after
    // the folder.
    if (frame.loaded)
        frame.fileName = loadedFile.toLocal8Bit().toStdString();
    else if (!workingFile.isEmpty())
        frame.fileName = relativeName(workingFile, workingFolder).toLocal8Bit().toStdString();
    // A frame that failed to load takes the previous one's picture and results with it:
    // the screen shows the file it names, or nothing.
    if (frame.loaded || !workingFile.isEmpty()) {
        if (!frame.loaded)
            clearResults();
        showLoadedFile();
    }
    // The series view follows the frame on screen.
    markSeriesFrame();
    qDebug() << "loadFile : end;";
}

void RUMO::showLoadedFile()
{
    QLabel* label = ui->label_loadedFile_2;
    QPalette palette = label->palette();
    if (frame.loaded || loadProblem.isEmpty()) {
        label->setText(loadedFile);
        label->setToolTip(QString());
        palette.setColor(QPalette::WindowText, QPalette().color(QPalette::WindowText));
    } else {
        const QString why = QStringLiteral("not loaded: ") + loadProblem;
        label->setText(loadedFile + QStringLiteral(" (") + why + QStringLiteral(")"));
        label->setToolTip(workingFile + QStringLiteral(": ") + why);
        palette.setColor(QPalette::WindowText, QColor(Qt::red));
    }
    label->setPalette(palette);
}

void RUMO::readWorkingFrame()
{
    const frame_entry entry = splitFrameEntry(workingFile);
    const std::string path = entry.path.toLocal8Bit().toStdString();
    const frame_load_options options = loadOptions();
    if (!entry.stacked && formatOfPath(path) == image_format::frame002 && options.bin == 1 && !mask &&
        maskProblem.isEmpty()) {
        std::string problem;
        read_frame(path, frame, &problem, options.maxPixels);
        loadProblem = QString::fromStdString(problem);
        return;
    }

    std::string problem;
    detector_frame loaded(0, 1.0);
    if (!maskProblem.isEmpty()) {
        // Nothing is loaded with a mask other than the one asked for.
        loaded.loaded = false;
        problem = maskProblem.toStdString();
    } else {
        file_frames source(path, options);
        loaded = source.frame(entry.index, problem);
    }
    if (!loaded.loaded) {
        // Named as the ".002" reader names a frame it could not load: by the whole path.
        loaded.fileName = workingFile.toLocal8Bit().toStdString();
        if (loaded.sampleName.empty())
            loaded.sampleName = "UnnamedSample";
        qDebug() << "Frame not loaded :" << QString::fromStdString(problem);
        // Every frame of a run falls to a mask that does not fit: say so where the run is watched,
        // without hiding a notice already there.
        if ((options.mask || !maskProblem.isEmpty()) && problem.rfind("mask", 0) == 0 &&
            ui->progressBar_processFolder->toolTip().isEmpty())
            showNotice(QStringLiteral("Mask not used"), QString::fromStdString(problem));
    }
    loadProblem = loaded.loaded ? QString() : QString::fromStdString(problem.empty() ? "unreadable" : problem);
    frame = std::move(loaded);
}

void RUMO::on_pushButton_loadFile_clicked()
{
    loadFile();
    reloadGraphics();
    qDebug() << "Screen updated";
}
