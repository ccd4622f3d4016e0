#pragma once
// Window tests run in a fresh current directory, because the configuration lives
// there, and see every message the window logs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <memory>
#include <string>
#include <vector>

#include "app/rumo.h"
#include "app/ui_rumo.h"
#include "common/test_support.h"

struct LoggedMessage {
    QtMsgType type;
    QString category;
    QString text;
};

inline std::vector<LoggedMessage>& loggedMessages()
{
    static std::vector<LoggedMessage> messages;
    return messages;
}

inline void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    loggedMessages().push_back({type, QString::fromUtf8(context.category ? context.category : ""), text});
}

// A 4 x 4 frame file; counts are 1..16 unless given.
inline std::string frameText(const std::vector<double>& counts = {})
{
    std::string text = "DataSize=16\nSampleName= sample_A\n%Counts\n";
    for (int k = 0; k < 16; ++k) {
        const double v = counts.empty() ? k + 1 : counts[k];
        text += std::to_string(v) + (k % 8 == 7 ? "\n" : " ");
    }
    text += "%Errors\n";
    for (int k = 0; k < 16; ++k)
        text += std::string("1") + (k % 8 == 7 ? "\n" : " ");
    return text;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char buffer[4096];
        ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
        savedDirectory_ = buffer;
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
        loggedMessages().clear();
        previousHandler_ = qInstallMessageHandler(captureMessage);
    }

    void TearDown() override
    {
        window.reset();
        qInstallMessageHandler(previousHandler_);
        ASSERT_EQ(::chdir(savedDirectory_.c_str()), 0);
    }

    void writeConfigFile(const std::string& text) { writeText(dir.file("rumogui.conf"), text); }

    RUMO& openWindow()
    {
        window.reset(new RUMO);
        return *window;
    }

    // Debug messages of the default category, as the stream printed them.
    static QStringList debugLog()
    {
        QStringList lines;
        for (const LoggedMessage& m : loggedMessages())
            if (m.type == QtDebugMsg && m.category == QLatin1String("default"))
                lines << m.text;
        return lines;
    }

    static QStringList warnings()
    {
        QStringList lines;
        for (const LoggedMessage& m : loggedMessages())
            if (m.type != QtDebugMsg && m.type != QtInfoMsg)
                lines << m.text;
        return lines;
    }

    static void clearLog() { loggedMessages().clear(); }

    TempDir dir;
    std::unique_ptr<RUMO> window;

private:
    std::string savedDirectory_;
    QtMessageHandler previousHandler_ = nullptr;
};

// A window started on an empty folder "frames" of the test's directory.
class FolderWindowTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        folder = dir.file("frames");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    }

    RUMO& openOnFolder()
    {
        writeConfigFile("workingFolder='" + folder + "'\n");
        return openWindow();
    }

    std::vector<std::string> results() const { return linesOf(readText(folder + "/results.txt")); }

    std::string folder;
};

// The picture a label shows; null when it has none.
inline QImage labelImage(const QLabel* label) { return label->pixmap(Qt::ReturnByValue).toImage(); }
