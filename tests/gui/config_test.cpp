/*
 * Checks how the window reads "rumogui.conf" and writes it back, using a real file in the test's
 * own folder. The table-driven tests write a text, call readConfig() and compare the window's six
 * settings with the expected ones; a key that is absent or unusable must give its default, 5 and
 * 25 for both radius pairs and empty paths. The other tests cover a missing file, the exact text
 * written and its round trip, and what happens to the existing file when it is replaced or the
 * write fails. The log is part of the result in several of them, so it is cleared just before the
 * call under test.
 */
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "window_fixture.h"

namespace {

// The tables and tests fill this by position: screen radii, chi2 radii, then the two paths.
struct Settings {
    double minScreen, maxScreen, minChi2, maxChi2;
    QString folder, file;
};

// Returns copies, so the result still holds the old values after readConfig() has overwritten the
// window's. The order must match the fields of Settings.
Settings settingsOf(const RUMO& w)
{
    return {w.minRadius_screen, w.maxRadius_screen, w.minRadius_chi2, w.maxRadius_chi2, w.workingFolder,
            w.workingFile};
}

void expectSettings(const RUMO& w, const Settings& expected)
{
    EXPECT_DOUBLE_EQ(w.minRadius_screen, expected.minScreen);
    EXPECT_DOUBLE_EQ(w.maxRadius_screen, expected.maxScreen);
    EXPECT_DOUBLE_EQ(w.minRadius_chi2, expected.minChi2);
    EXPECT_DOUBLE_EQ(w.maxRadius_chi2, expected.maxChi2);
    EXPECT_EQ(w.workingFolder, expected.folder);
    EXPECT_EQ(w.workingFile, expected.file);
}

struct ConfigCase {
    const char* title;
    std::string text;
    Settings expected;
};

// 1501 characters, so the line with its key and quotes is well over 1023.
const std::string longFolder = "/" + std::string(1500, 'd');

// Every row names all six settings, so it also shows that the keys it leaves out come back as
// defaults. A text value ends at the first closing quote, which turns '/data/it's here' into
// "/data/it". Key names must match whole and in case: minRadius_screen2 and MinRadius_chi2 are
// both ignored.
const ConfigCase configCases[] = {
    {"blanks around the equals sign", "  minRadius_screen = 7.5\n", {7.5, 25, 5, 25, "", ""}},
    {"no blanks", "minRadius_screen=7.5\nmaxRadius_screen=30\nminRadius_chi2=6\nmaxRadius_chi2=40\n",
     {7.5, 30, 6, 40, "", ""}},
    {"tabs and text after the number", "\tmaxRadius_screen\t=\t12.5 pixels\n", {5, 12.5, 5, 25, "", ""}},
    {"only one key", "maxRadius_chi2=40\n", {5, 25, 5, 40, "", ""}},
    {"last occurrence wins", "minRadius_chi2=1\nminRadius_chi2=2\nworkingFolder='/a'\nworkingFolder='/b'\n",
     {5, 25, 2, 25, "/b", ""}},
    {"empty quotes", "workingFolder=''\nworkingFile=''\n", {5, 25, 5, 25, "", ""}},
    {"blanks around a text key", "  workingFolder = '/data/run 1'\n", {5, 25, 5, 25, "/data/run 1", ""}},
    {"missing closing quote keeps the line end", "workingFile='/data/a.002\n", {5, 25, 5, 25, "", "/data/a.002\n"}},
    {"missing closing quote, CRLF", "workingFile='/data/a.002\r\nmaxRadius_chi2=30\r\n",
     {5, 25, 5, 30, "", "/data/a.002\r\n"}},
    {"quote inside a path", "workingFolder='/data/it's here'\n", {5, 25, 5, 25, "/data/it", ""}},
    {"unknown keys, comments and blank lines",
     "\n# minRadius_screen=1\nfoo=3\n   \nx maxRadius_screen=2\nMinRadius_chi2=3\nminRadius_screen2=4\n\n",
     {5, 25, 5, 25, "", ""}},
    {"number that does not convert", "minRadius_screen=abc\nmaxRadius_screen=\n", {5, 25, 5, 25, "", ""}},
    {"UTF-8 path", "workingFolder='/donn\xC3\xA9" "es'\n", {5, 25, 5, 25, QString::fromUtf8("/donn\xC3\xA9" "es"), ""}},
    {"line longer than 1023 characters", "workingFolder='" + longFolder + "'\nminRadius_chi2=3\n",
     {5, 25, 3, 25, QString::fromStdString(longFolder), ""}},
    {"last line without line end", "maxRadius_screen=20", {5, 20, 5, 25, "", ""}},
};

}  // namespace

class ConfigReadTest : public WindowTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigReadTest, ReadsTheSettings)
{
    // Opened before the file is written, so the values checked come from the explicit readConfig()
    // call and not from the start of the window.
    RUMO& w = openWindow();
    writeConfigFile(GetParam().text);
    clearLog();
    w.readConfig();
    expectSettings(w, GetParam().expected);
    EXPECT_TRUE(w.loadedFile.isEmpty());
    EXPECT_TRUE(debugLog().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Lines, ConfigReadTest, ::testing::ValuesIn(configCases),
                         [](const ::testing::TestParamInfo<ConfigCase>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, and the titles contain blanks and commas, so the index is
                             // used.
                             return "case" + std::to_string(info.index);
                         });

using ConfigTest = WindowTest;

TEST_F(ConfigTest, MissingFileLogsAndResetsToDefaults)
{
    RUMO& w = openWindow();
    // Values unlike the defaults, so the check fails if readConfig() returns early without
    // resetting them.
    w.minRadius_screen = 1;
    w.maxRadius_chi2 = 2;
    w.workingFolder = "/x";
    w.workingFile = "/x/a.002";
    w.loadedFile = "/a.002";
    clearLog();
    w.readConfig();
    expectSettings(w, {5, 25, 5, 25, "", ""});
    EXPECT_TRUE(w.loadedFile.isEmpty());
    EXPECT_EQ(debugLog(), QStringList({"Error opening config file (input);"}));
}

TEST_F(ConfigTest, WrittenFileHasTheSixLinesAndReadsBack)
{
    RUMO& w = openWindow();
    w.minRadius_screen = 5;
    w.maxRadius_screen = 12.5;
    // Numbers are written with six significant digits, so this one becomes 1.23457e+06 and reads
    // back as 1234570, and 3.14159265 comes back as 3.14159.
    w.minRadius_chi2 = 1234567;
    w.maxRadius_chi2 = 3.14159265;
    // The literal is split because a hex escape takes in every hex digit that follows, and the "e"
    // of "es" is one.
    w.workingFolder = QString::fromUtf8("/data/run 1/donn\xC3\xA9" "es");
    w.workingFile = w.workingFolder + "/sample_A.002";
    clearLog();
    w.writeConfig();

    EXPECT_EQ(readText(dir.file("rumogui.conf")),
              "minRadius_screen=5\nmaxRadius_screen=12.5\nminRadius_chi2=1.23457e+06\nmaxRadius_chi2=3.14159\n"
              "workingFolder='/data/run 1/donn\xC3\xA9" "es'\n"
              "workingFile='/data/run 1/donn\xC3\xA9" "es/sample_A.002'\n");
    // The only message is the folder, in the quotes that qDebug puts around a QString.
    EXPECT_EQ(debugLog(), QStringList({"\"/data/run 1/donn\xC3\xA9" "es\""}));

    // Taken before reading back. Only the paths are compared with it, since the radii return
    // rounded.
    const Settings written = settingsOf(w);
    w.readConfig();
    expectSettings(w, {5, 12.5, 1234570, 3.14159, written.folder, written.file});
}

TEST_F(ConfigTest, EmptyFolderIsWrittenAsEmptyQuotesAndReadsBackEmpty)
{
    RUMO& w = openWindow();
    w.writeConfig();
    EXPECT_EQ(readText(dir.file("rumogui.conf")),
              "minRadius_screen=5\nmaxRadius_screen=25\nminRadius_chi2=5\nmaxRadius_chi2=25\n"
              "workingFolder=''\nworkingFile=''\n");
    // A leftover value, so that an empty folder afterwards proves the empty quotes were read.
    w.workingFolder = "/stale";
    w.readConfig();
    expectSettings(w, {5, 25, 5, 25, "", ""});
}

TEST_F(ConfigTest, RewritingKeepsThePermissionsAndLeavesNoTemporaryFile)
{
    // Written before the window opens, so the window starts with 30 and must write it out again.
    writeConfigFile("maxRadius_chi2=30\n");
    ASSERT_EQ(::chmod(dir.file("rumogui.conf").c_str(), 0640), 0);
    RUMO& w = openWindow();
    w.writeConfig();

    struct stat info;
    ASSERT_EQ(::stat(dir.file("rumogui.conf").c_str(), &info), 0);
    // The mask removes the file type from st_mode and leaves the permission bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_NE(readText(dir.file("rumogui.conf")).find("maxRadius_chi2=30\n"), std::string::npos);

    std::vector<std::string> names;
    DIR* listing = ::opendir(dir.path().c_str());
    ASSERT_NE(listing, nullptr);
    while (dirent* entry = ::readdir(listing))
        if (entry->d_name[0] != '.')
            names.push_back(entry->d_name);
    ::closedir(listing);
    EXPECT_EQ(names, std::vector<std::string>({"rumogui.conf"}));
}

// A write that fails half-way must not damage the configuration of the last run.
TEST_F(ConfigTest, FailedWriteLeavesTheOldFileUntouched)
{
    const std::string old = "minRadius_screen=7.5\nworkingFolder='/data/old'\n";
    writeConfigFile(old);
    RUMO& w = openWindow();
    // Makes the new text more than 5000 bytes long, far beyond the 40 bytes allowed below.
    w.workingFolder = QString::fromStdString("/" + std::string(5000, 'n'));

    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // Only the soft limit is lowered; the hard limit stays, so an ordinary user may raise the soft
    // one again.
    small.rlim_cur = 40;
    // Exceeding the limit raises SIGXFSZ, which would end the test process. With the signal
    // ignored, the write fails with an error instead, so this has to come before the limit is set.
    void (*previous)(int) = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    clearLog();
    // The limit holds for every file the process writes, so it is lifted right after this call and
    // before any check can report.
    w.writeConfig();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);

    EXPECT_EQ(readText(dir.file("rumogui.conf")), old);
    EXPECT_TRUE(debugLog().contains("Error opening config file (output);")) << debugLog().join("\n").toStdString();

    DIR* listing = ::opendir(dir.path().c_str());
    ASSERT_NE(listing, nullptr);
    int files = 0;
    while (dirent* entry = ::readdir(listing))
        if (entry->d_name[0] != '.')
            ++files;
    ::closedir(listing);
    // Just the configuration itself: the failed attempt must not leave a partial file beside it.
    EXPECT_EQ(files, 1);
}
