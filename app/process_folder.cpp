#include <QApplication>
#include <QComboBox>
#include <QDebug>
#include <QPointer>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "app/rumo.h"
#include "app/ui_rumo.h"
#include "fit/frame_processing.h"
#include "fit/model_catalogue.h"
#include "pipeline/ordered_writer.h"
#include "pipeline/replaced_file.h"

void RUMO::lockFolderControls(bool locked)
{
    for (QWidget* control : std::initializer_list<QWidget*>{
             ui->pushButton_searchFolder, ui->pushButton_searchFile, ui->comboBox_workingFile,
             ui->pushButton_previous, ui->pushButton_next, ui->pushButton_loadFile, ui->pushButton_processFile,
             pushButton_openTable, comboBox_model})
        control->setEnabled(!locked);
    ui->lineEdit_workingFolder->setReadOnly(locked);
}

namespace {

// The window whose run is under way: a process ended by std::exit during the run (a misuse
// the numeric code reports) still puts the lines done in place.
RUMO* runningWindow = nullptr;

void keepRunningTable()
{
    if (runningWindow)
        runningWindow->keepRunResults();
}

}  // namespace

void RUMO::keepRunResults()
{
    if (runningWindow == this)
        runningWindow = nullptr;
    if (!runResults)
        return;
    // close checks every write: after a failed one the temporary goes, the old table stays.
    std::string ignored;
    runResults->close(true, ignored);
    runResults.reset();
}

void RUMO::on_pushButton_processFolder_clicked()
{
    // The button is disabled during a run; a second run would take over its table.
    if (ui->lineEdit_workingFolder->text().isEmpty() || runResults)
        return;
    ui->pushButton_processFolder->setEnabled(false);
    // Slots run between two files; none of them may change the list or the frame under the run.
    lockFolderControls(true);
    clearNotice();

    const int n = ui->comboBox_workingFile->count();
    const QByteArray path = workingFolder.toLocal8Bit() + "/results.txt";
    qDebug() << "Writing results in : " << path;

    // Written beside the previous table and renamed over it at the end, so that a run that
    // fails leaves that table as it was; a link there is replaced, not written through.
    runResults = std::make_unique<replaced_file>();
    static const bool hooked = std::atexit(keepRunningTable) == 0;
    (void)hooked;
    runningWindow = this;
    std::string problem;
    struct stat info {};
    // A folder in its place would only fail the rename at the end: said now, as any other.
    const bool opened = !(::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode)) &&
                        runResults->open(path.toStdString(), problem);
    QString failure, failureDetails;
    auto fail = [&](const QString& text, const QString& details) {
        failure = text;
        failureDetails = details;
        showNotice(text, details);
    };
    auto cannotCreate = [&] {
        // The run still shows every file; the operator must know that nothing is kept.
        qDebug() << "Cannot create results file : " << path;
        fail(QStringLiteral("results.txt not written"), QStringLiteral("Cannot create ") + QString::fromLocal8Bit(path));
    };
    if (!opened)
        cannotCreate();
    std::FILE* results = runResults->stream();
    // The header names the columns of the model fitted, as in rumo-batch's table: the
    // writer puts it before the first line and again before each line of another model; a
    // line without a fit stands under the header in force. The first header, and a table
    // without lines, take the selector's model (Porod for "auto").
    const std::string selected = comboBox_model->currentText().toStdString();
    const std::string firstModel = selected == automaticModel ? modelKeys().front() : selected;
    const bool automatic = selected == automaticModel;
    auto headerOf = [this, automatic](const std::string& key) { return tableHeader(key, binning, automatic); };
    // The batch tool's ordered writer, one file at a time: a failed write stops the table
    // there, so that it never holds a later line without an earlier one.
    ordered_writer writer({results}, size_t(n), false);
    writer.useHeadings(0, headerOf(firstModel), false);
    bool complete = true;
    auto incomplete = [&] {
        complete = false;
        qDebug() << "Error writing results file : " << path;
        fail(QStringLiteral("results.txt incomplete"), QStringLiteral("Error writing ") + QString::fromLocal8Bit(path));
    };
    // A full disk shows at once, not only when the run is over.
    auto noteFailure = [&] {
        if (results && complete && writer.failed())
            incomplete();
    };
    auto write = [&](const std::string& heading, const std::string& line) {
        file_lines lines;
        lines.text = {line};
        lines.headed = {{headed_line{heading, line}}};
        writer.finish(writer.addSlot(), std::move(lines), 1);
        noteFailure();
    };
    // The model whose columns the series view's rows take.
    std::string tableModel = firstModel;

    std::string resultText;
    // The series view's numbers, at full precision, whatever becomes of results.txt.
    result_table run;
    int done = 0;
    // Should the list still shrink, an index past its end would select no file and the
    // frame in hand would be processed again under its old name.
    for (int i = 0; i < n && i < ui->comboBox_workingFile->count(); ++i) {
        ui->comboBox_workingFile->setCurrentIndex(i);
        selectWorkingFile();
        qDebug() << ui->comboBox_workingFile->currentText();
        // A file that cannot be opened leaves the name untouched; it must not inherit the previous file's.
        frame.sampleName = "UnnamedSample";
        loadFile();
        processing_result result;
        processFile(&resultText, &result);
        if (!result.model.empty())
            tableModel = result.model;
        appendResult(run, frame.sampleName, frame.fileName, *makeModel(tableModel, 64.0), result);
        reloadGraphics();
        if (n > 1)
            ui->progressBar_processFolder->setValue(static_cast<int>(i / (n - 1.0) * 100 + 0.5));
        // Written before other slots may run below: they may load another frame, and Exit
        // would end the process before the line of a file already shown as processed.
        write(result.model.empty() ? std::string() : headerOf(result.model),
              resultsLine(frame.sampleName, frame.fileName, resultText));
        ++done;
        repaint();
        QPointer<RUMO> alive(this);
        QApplication::processEvents();
        // Destroyed by a slot: its destructor has put the table in place.
        if (!alive)
            return;
    }
    writer.writePendingHeadings();
    noteFailure();

    // A write that fails only when the last bytes go out leaves the previous table too.
    if (results && complete && (std::fflush(results) != 0 || std::ferror(results)))
        incomplete();
    // What fails now is the rename: the previous table stays, the run's lines are gone.
    const bool placed = runResults->close(results && complete, problem);
    runResults.reset();
    runningWindow = nullptr;
    if (results && complete && !placed)
        cannotCreate();
    ui->progressBar_processFolder->setValue(0);
    // The end of the run is said where it was watched; a problem is said again, as a slot
    // run meanwhile (Save Graphics) may have put its own notice there.
    if (!failure.isEmpty())
        showNotice(failure, failureDetails);
    else
        showNotice(QString::number(done) + (done == 1 ? QStringLiteral(" frame, ") : QStringLiteral(" frames, ")) +
                       QStringLiteral("results.txt written"),
                   QString::fromLocal8Bit(path));
    showSeriesTable(run, workingFolder, QString::fromLocal8Bit(path));
    lockFolderControls(false);
    ui->pushButton_processFolder->setEnabled(true);
}
