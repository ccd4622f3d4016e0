// Process Folder on broken frames and interrupted by Exit: one line per file, and every line
// of a file the window has shown as processed is on disk.
#include <fcntl.h>
#include <sys/stat.h>

#include <QProgressBar>

#include "batch_tool_table.h"
#include "simulated_frames.h"
#include "window_fixture.h"

class ProcessFolderRobustness : public FolderWindowTest {};

// Every corpus frame gets its line, and the table is the batch tool's, line for line.
TEST_F(ProcessFolderRobustness, CorpusFolderGivesTheBatchToolsTable)
{
    const std::string corpus = std::string(RUMO_SOURCE_DIR) + "/tests/corpus/frames";
    ASSERT_EQ(std::system(("cp '" + corpus + "'/*.002 '" + folder + "'").c_str()), 0);
    RUMO& w = openOnFolder();
    const int files = w.ui->comboBox_workingFile->count();
    ASSERT_GT(files, 20);
    capturedStdout([&] { w.ui->pushButton_processFolder->click(); });
    const std::vector<std::string> ours = results();
    ASSERT_EQ(ours.size(), static_cast<size_t>(files) + 1);
    EXPECT_TRUE(w.ui->pushButton_processFolder->isEnabled());

    EXPECT_EQ(ours, batchToolTable(folder, dir.file("batch.txt")));
}

// Exit pressed while the third of five files is shown: the process ends at once, and the
// header and the lines of the three files shown are on disk, complete and in order.
TEST_F(ProcessFolderRobustness, ExitDuringTheRunKeepsEveryShownFilesLine)
{
    for (int i = 0; i < 5; ++i)
        writeSimulatedFrame(folder + "/f" + std::to_string(i) + ".002", 20 + i, "sample_" + std::to_string(i));
    RUMO& w = openOnFolder();
    ASSERT_EQ(w.ui->comboBox_workingFile->count(), 5);
    // In name order, as the scan lists them.
    std::vector<std::string> listed;
    for (int i = 0; i < 5; ++i)
        listed.push_back(w.ui->comboBox_workingFile->itemText(i).toStdString().substr(folder.size() + 1));
    QObject::connect(w.ui->progressBar_processFolder, &QProgressBar::valueChanged, [&w](int value) {
        if (value == 50)
            QMetaObject::invokeMethod(w.ui->pushButton_exit, "click", Qt::QueuedConnection);
    });
    EXPECT_EXIT(
        {
            ::dup2(::open("/dev/null", O_WRONLY), 1);
            w.ui->pushButton_processFolder->click();
            std::_Exit(3);  // not reached: Exit ends the process
        },
        ::testing::ExitedWithCode(0), "");

    const std::string text = readText(folder + "/results.txt");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const std::vector<std::string> lines = linesOf(text);
    ASSERT_EQ(lines.size(), 4u) << text;
    EXPECT_EQ(lines[0].rfind("#samplename filename model chi2 ", 0), 0u);
    for (int i = 0; i < 3; ++i) {
        const std::string sample = "sample_" + listed[i].substr(1, 1);
        EXPECT_EQ(lines[i + 1].rfind(sample + " /" + listed[i] + " Porod ", 0), 0u) << lines[i + 1];
    }
    // Exit also saved the configuration, with the file it was showing.
    EXPECT_NE(readText(dir.file("rumogui.conf")).find("workingFile='" + folder + "/" + listed[2] + "'\n"),
              std::string::npos)
        << readText(dir.file("rumogui.conf"));
}
