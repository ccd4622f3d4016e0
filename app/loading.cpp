#include <QByteArray>
#include <QDebug>
#include <string>
#include <vector>

#include "app/rumo.h"
#include "app/ui_rumo.h"
#include "data/folder_listing.h"
#include "data/frame_file.h"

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

    // The batch tool's listing, so that both tables list the files in the same order.
    const std::string folder = workingFolder.toLocal8Bit().toStdString();
    std::vector<std::string> names;
    listFrameFiles(folder, names);  // a folder that cannot be read lists nothing
    int i = 0;
    for (const std::string& name : names) {
        const QString entry = QString::fromLocal8Bit(QByteArray::fromStdString(joinPath(folder, name)));
        ui->comboBox_workingFile->addItem(entry);
        qDebug() << entry;
        if (entry == workingFile)
            ui->comboBox_workingFile->setCurrentIndex(i);
        ++i;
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
        read_frame(workingFile.toLocal8Bit().toStdString(), frame);
    qDebug() << "Data correclty extracted : " << frame.loaded;
    if (frame.loaded) {
        frame.fileName = loadedFile.toLocal8Bit().toStdString();
        ui->label_loadedFile_2->setText(loadedFile);
    }
    qDebug() << "loadFile : end;";
}

void RUMO::on_pushButton_loadFile_clicked()
{
    loadFile();
    reloadGraphics();
    qDebug() << "Screen updated";
}
