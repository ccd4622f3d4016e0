// Process Folder's "results.txt" is put in place whole: a run that cannot write it leaves the
// previous table byte for byte, a link there is replaced, and Exit, closing the window or its
// destruction during a run put the lines done in place, leaving no temporary file behind.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProgressBar>
#include <QTimer>
#include <functional>

#include "simulated_frames.h"
#include "window_fixture.h"

namespace {

const std::string previousTable = "#samplename filename model chi2 previous run\nold_sample /old.002 Porod 1 2 3\n";

// The hidden temporary files of the table left in a folder.
std::vector<std::string> temporaries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(d))
            if (std::string(entry->d_name).rfind(".results.txt", 0) == 0)
                names.push_back(entry->d_name);
        ::closedir(d);
    }
    return names;
}

bool isRegularFile(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Logs as the fixture does; from "Writing results in" until the next message, when the
// table is opened, no file descriptor can be had (as a full descriptor table would do).
// Only there: the sanitizers need descriptors of their own.
void noDescriptorWhileTheTableIsOpened(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    static rlimit saved {};
    static bool limited = false;
    if (limited) {
        ::setrlimit(RLIMIT_NOFILE, &saved);
        limited = false;
    }
    captureMessage(type, context, text);
    if (text.startsWith("Writing results in")) {
        // Every descriptor below the lowest free one is taken: none can be opened.
        const int lowest = ::open("/dev/null", O_RDONLY);
        ::close(lowest);
        ::getrlimit(RLIMIT_NOFILE, &saved);
        rlimit limit = saved;
        limit.rlim_cur = rlim_t(lowest);
        limited = ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }
}

}  // namespace

class ProcessFolderTable : public FolderWindowTest {
protected:
    void writeFrames(int count)
    {
        for (int i = 0; i < count; ++i)
            writeSimulatedFrame(folder + "/f" + std::to_string(i) + ".002", 30 + i, "sample_" + std::to_string(i));
    }

    std::string table() const { return folder + "/results.txt"; }
    QString tableName() const { return QString::fromStdString(table()); }

    // Process Folder in a child process after fault() (a limit on the child alone): the
    // notice it ended with, its details, and whether the debug log holds logLine.
    std::string faultedRun(const std::function<void()>& fault, const QString& logLine)
    {
        const std::string report = dir.file("report.txt");
        EXPECT_EXIT(
            {
                ::dup2(::open("/dev/null", O_WRONLY), 1);
                rlimit files {};
                rlimit size {};
                ::getrlimit(RLIMIT_NOFILE, &files);
                ::getrlimit(RLIMIT_FSIZE, &size);
                fault();
                window->ui->pushButton_processFolder->click();
                ::setrlimit(RLIMIT_NOFILE, &files);
                ::setrlimit(RLIMIT_FSIZE, &size);
                const QProgressBar* bar = window->ui->progressBar_processFolder;
                writeText(report, bar->format().toStdString() + "\n" + bar->toolTip().toStdString() + "\n" +
                                      (debugLog().contains(logLine) ? "logged" : "not logged") + "\n");
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
        return readText(report);
    }
};

// A table that cannot be begun or whose writes fail: the previous one stays byte for byte,
// the notice says so, and the temporary file is gone.
TEST_F(ProcessFolderTable, APreviousTableIsKeptByteForByteWhenTheRunCannotWriteIt)
{
    struct Case {
        const char* name;
        std::function<void()> fault;
        const char* notice;
        const char* details;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"no file descriptor left for the temporary file",
         [] { qInstallMessageHandler(noDescriptorWhileTheTableIsOpened); },
         "results.txt not written", "Cannot create ", "Cannot create results file :  \""},
        {"a write fails past the header (file size limit)",
         [] {
             ::signal(SIGXFSZ, SIG_IGN);
             rlimit limit {};
             ::getrlimit(RLIMIT_FSIZE, &limit);
             limit.rlim_cur = 200;
             ::setrlimit(RLIMIT_FSIZE, &limit);
         },
         "results.txt incomplete", "Error writing ", "Error writing results file :  \""},
    };
    writeFrames(3);
    writeText(table(), previousTable);
    openOnFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string report = faultedRun(c.fault, c.logged + tableName() + "\"");
        EXPECT_EQ(report, std::string(c.notice) + "\n" + c.details + table() + "\nlogged\n");
        EXPECT_EQ(readText(table()), previousTable);
        EXPECT_EQ(temporaries(folder), std::vector<std::string>());
    }
}

// A folder put in the table's place during the run fails the rename at the end: it stays as
// it was, the notice says the table was not written, and no temporary file is left.
TEST_F(ProcessFolderTable, ARenameThatFailsAtTheEndLeavesWhatIsThereAndNoTemporary)
{
    writeFrames(3);
    writeText(table(), previousTable);
    RUMO& w = openOnFolder();
    QTimer::singleShot(0, [&] {
        ASSERT_EQ(::rename(table().c_str(), (folder + "/moved.txt").c_str()), 0);
        ASSERT_EQ(::mkdir(table().c_str(), 0755), 0);
        writeText(table() + "/inside.txt", "inside\n");
    });
    clearLog();
    capturedStdout([&] { w.ui->pushButton_processFolder->click(); });

    EXPECT_EQ(w.ui->progressBar_processFolder->format(), "results.txt not written");
    EXPECT_EQ(w.ui->progressBar_processFolder->toolTip(), "Cannot create " + tableName());
    EXPECT_TRUE(debugLog().contains("Cannot create results file :  \"" + tableName() + "\""));
    EXPECT_EQ(readText(table() + "/inside.txt"), "inside\n");
    EXPECT_EQ(readText(folder + "/moved.txt"), previousTable);
    EXPECT_EQ(temporaries(folder), std::vector<std::string>());
    EXPECT_TRUE(w.ui->pushButton_processFolder->isEnabled());
}

// A complete run replaces the table whole, with a new file's mode; a link in its place is
// replaced by the table and its target keeps its bytes.
TEST_F(ProcessFolderTable, ACompleteRunReplacesTheTableAndNeverWritesThroughALink)
{
    writeFrames(2);
    const std::string victim = dir.file("victim.txt");
    const std::string victimText = "not a results table\n";
    struct Case {
        const char* name;
        std::function<void()> before;
    };
    const std::vector<Case> cases = {
        {"a longer previous table",
         [&] { writeText(table(), previousTable + std::string(5000, 'x') + "\n"); }},
        {"a link to another file", [&] { ASSERT_EQ(::symlink(victim.c_str(), table().c_str()), 0); }},
        {"a link to nothing", [&] { ASSERT_EQ(::symlink((folder + "/gone.txt").c_str(), table().c_str()), 0); }},
    };
    RUMO& w = openOnFolder();
    capturedStdout([&] { w.ui->pushButton_processFolder->click(); });
    const std::string fresh = readText(table());
    ASSERT_EQ(linesOf(fresh).size(), 3u);
    const mode_t mask = ::umask(0);
    ::umask(mask);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(table().c_str());
        writeText(victim, victimText);
        c.before();
        capturedStdout([&] { w.ui->pushButton_processFolder->click(); });
        EXPECT_EQ(w.ui->progressBar_processFolder->format(), "2 frames, results.txt written");
        EXPECT_TRUE(isRegularFile(table()));
        EXPECT_EQ(readText(table()), fresh);
        EXPECT_EQ(readText(victim), victimText);
        EXPECT_FALSE(isRegularFile(folder + "/gone.txt"));
        struct stat info {};
        ASSERT_EQ(::stat(table().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
        EXPECT_EQ(temporaries(folder), std::vector<std::string>());
    }
}

// The slots that run between two files leave results.txt alone, and a second run cannot
// start there, even when its slot is called past the disabled button.
TEST_F(ProcessFolderTable, NothingRunBetweenTwoFilesWritesTheTable)
{
    writeFrames(3);
    writeText(table(), previousTable);
    RUMO& w = openOnFolder();
    std::vector<std::string> seen;
    std::function<void()> between = [&] {
        w.ui->pushButton_saveGraphics->click();
        w.checkBox_azimuthal->toggle();
        w.checkBox_series->toggle();
        QMetaObject::invokeMethod(&w, "on_pushButton_processFolder_clicked");
        seen.push_back(readText(table()));
        if (seen.size() < 3)
            QTimer::singleShot(0, between);
    };
    QTimer::singleShot(0, between);
    clearLog();
    capturedStdout([&] { w.ui->pushButton_processFolder->click(); });

    EXPECT_EQ(seen, std::vector<std::string>(3, previousTable));
    EXPECT_EQ(debugLog().filter("Writing results in").size(), 1);
    EXPECT_EQ(debugLog().filter("First linear Regression").size(), 3);
    const std::vector<std::string> lines = linesOf(readText(table()));
    ASSERT_EQ(lines.size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lines[size_t(i) + 1].rfind("sample_" + std::to_string(i) + " /f" + std::to_string(i) + ".002 Porod ", 0),
                  0u)
            << lines[size_t(i) + 1];
    EXPECT_EQ(temporaries(folder), std::vector<std::string>());
}

// Exit while the third of five files is shown ends the process, and so does any other
// std::exit there (a misuse the numeric code reports); the table then in place holds the
// header and the three lines done, not the previous run's, and no temporary is left.
TEST_F(ProcessFolderTable, ExitDuringTheRunPutsTheLinesDoneInPlace)
{
    struct Case {
        const char* name;
        std::function<void(RUMO&)> end;
        int status;
    };
    const std::vector<Case> cases = {
        {"the Exit button", [](RUMO& w) { w.ui->pushButton_exit->click(); }, 0},
        {"std::exit from elsewhere", [](RUMO&) { std::exit(1); }, 1},
    };
    writeFrames(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(table(), previousTable);
        RUMO& w = openOnFolder();
        QObject::connect(w.ui->progressBar_processFolder, &QProgressBar::valueChanged, [&](int value) {
            if (value == 50)
                QTimer::singleShot(0, [&] { c.end(w); });
        });
        EXPECT_EXIT(
            {
                ::dup2(::open("/dev/null", O_WRONLY), 1);
                w.ui->pushButton_processFolder->click();
                std::_Exit(3);  // not reached: the run ends with the process
            },
            ::testing::ExitedWithCode(c.status), "");

        EXPECT_TRUE(isRegularFile(table()));
        const std::vector<std::string> lines = linesOf(readText(table()));
        ASSERT_EQ(lines.size(), 4u) << readText(table());
        EXPECT_EQ(lines[0].rfind("#samplename filename model chi2 I0(val) ", 0), 0u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(
                lines[size_t(i) + 1].rfind("sample_" + std::to_string(i) + " /f" + std::to_string(i) + ".002 Porod ", 0),
                0u);
        EXPECT_EQ(temporaries(folder), std::vector<std::string>());
        window.reset();
    }
}

// Closing the window lets the run go on to its end, the table complete in place; destroying
// it ends the run at once, the lines done in place. Neither leaves a temporary.
TEST_F(ProcessFolderTable, ClosingOrDestroyingTheWindowDuringTheRunPutsTheLinesDoneInPlace)
{
    struct Case {
        const char* name;
        std::function<void(std::unique_ptr<RUMO>&)> action;
        int files;   // the files processed and in the table
    };
    const std::vector<Case> cases = {
        {"closed", [](std::unique_ptr<RUMO>& w) { w->close(); }, 5},
        {"destroyed", [](std::unique_ptr<RUMO>& w) { w.reset(); }, 3},
    };
    writeFrames(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(table(), previousTable);
        RUMO& w = openOnFolder();
        QObject::connect(w.ui->progressBar_processFolder, &QProgressBar::valueChanged, [&](int value) {
            if (value == 50)
                QTimer::singleShot(0, [&] { c.action(window); });
        });
        clearLog();
        capturedStdout([&] { QMetaObject::invokeMethod(&w, "on_pushButton_processFolder_clicked"); });

        EXPECT_EQ(debugLog().filter("First linear Regression").size(), c.files);
        EXPECT_TRUE(isRegularFile(table()));
        const std::vector<std::string> lines = linesOf(readText(table()));
        ASSERT_EQ(lines.size(), size_t(c.files) + 1) << readText(table());
        const std::string last = "sample_" + std::to_string(c.files - 1) + " /f" + std::to_string(c.files - 1) + ".002 Porod ";
        EXPECT_EQ(lines.back().rfind(last, 0), 0u) << lines.back();
        EXPECT_EQ(temporaries(folder), std::vector<std::string>());
        if (window)
            EXPECT_TRUE(window->ui->pushButton_processFolder->isEnabled());
        window.reset();
    }
}
