#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QStringList>

#include "app/rumo.h"
#include "app/ui_rumo.h"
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

    QDirIterator entries(workingFolder, QStringList() << QStringLiteral("*.002"), QDir::Files,
                         QDirIterator::NoIteratorFlags);
    int i = 0;
    while (entries.hasNext()) {
        const QString entry = entries.next();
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
