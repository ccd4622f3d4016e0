// Broken, odd and unusable configuration files: the window starts with what can be read
// and never loses the file of the last run.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "support/config_lines.h"
#include "window_fixture.h"

namespace {

const std::string configCorpus = std::string(RUMO_SOURCE_DIR) + "/tests/corpus/config/";
const double nan = std::nan("");
const double inf = HUGE_VAL;

struct Settings {
    double minScreen, maxScreen, minChi2, maxChi2;
    QString folder, file;
};

// Equal numbers, or both NaN.
void expectSame(double actual, double expected, const char* name)
{
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << name << " = " << actual;
    else
        EXPECT_DOUBLE_EQ(actual, expected) << name;
}

void expectSettings(const RUMO& w, const Settings& expected)
{
    expectSame(w.minRadius_screen, expected.minScreen, "minRadius_screen");
    expectSame(w.maxRadius_screen, expected.maxScreen, "maxRadius_screen");
    expectSame(w.minRadius_chi2, expected.minChi2, "minRadius_chi2");
    expectSame(w.maxRadius_chi2, expected.maxChi2, "maxRadius_chi2");
    EXPECT_EQ(w.workingFolder, expected.folder);
    EXPECT_EQ(w.workingFile, expected.file);
}

struct config_file_case {
    const char* file;
    Settings expected;
};

void PrintTo(const config_file_case& c, std::ostream* os) { *os << c.file; }

const config_file_case configFileCases[] = {
    {"written_by_exit.conf", {5, 25, 5, 25, "/data/run1", "/data/run1/sample_A.002"}},
    {"empty.conf", {5, 25, 5, 25, "", ""}},
    // Junk lines match nothing; the line that starts with a NUL byte is empty to the reader.
    {"binary_junk.conf", {5, 25, 5, 30, "", ""}},
    // A path without quotes is no value; without its closing quote it keeps the line end.
    {"missing_quotes.conf", {5, 30, 5, 25, "", "/data/run1/a.002\n"}},
    {"crlf_line_ends.conf", {6, 25, 5, 25, "/data/run1", "/data/run1/a.002"}},
    // Whatever the C library converts is taken, out-of-range numbers as infinity.
    {"odd_numbers.conf", {nan, inf, inf, 16, "", ""}},
    // A NUL byte ends the line's text: "/a", and nothing at all for the file.
    {"nul_in_path.conf", {5, 25, 5, 25, "/a", ""}},
    {"invalid_utf8.conf", {5, 25, 5, 25, QString("/") + QChar(0xFFFD) + QChar(0xFFFD) + QChar(0xFFFD), ""}},
    {"keys_repeated.conf", {2, 25, 5, 25, "", "/b"}},
    // A byte order mark is no blank: the first line's key is not at its start.
    {"utf8_byte_order_mark.conf", {5, 25, 5, 25, "/x", ""}},
};

// Which user may not write where a root test process would: nobody.
const uid_t unprivileged = 65534;

// Runs the check as an ordinary user in a child process (as root, as nobody owning the
// test folder), because root may write any file whatever its permissions.
template <typename Check>
void expectAsUser(const std::string& dir, Check check)
{
    const bool root = ::geteuid() == 0;
    if (root)
        ASSERT_EQ(::system(("chown -R 65534:65534 '" + dir + "'").c_str()), 0);
    EXPECT_EXIT(
        {
            if (root && (::setgid(unprivileged) != 0 || ::setuid(unprivileged) != 0))
                std::_Exit(4);
            std::_Exit(check() ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

std::vector<std::string> entriesOf(const std::string& path)
{
    std::vector<std::string> names;
    DIR* listing = ::opendir(path.c_str());
    if (!listing)
        return names;
    while (dirent* entry = ::readdir(listing))
        if (entry->d_name[0] != '.')
            names.push_back(entry->d_name);
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

class ConfigCorpus : public WindowTest, public ::testing::WithParamInterface<config_file_case> {};

TEST_P(ConfigCorpus, ReadsWhatItCanWithoutHarm)
{
    RUMO& w = openWindow();
    writeConfigFile(readText(configCorpus + GetParam().file));
    clearLog();
    w.readConfig();
    expectSettings(w, GetParam().expected);
    EXPECT_TRUE(debugLog().isEmpty()) << debugLog().join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Files, ConfigCorpus, ::testing::ValuesIn(configFileCases),
                         [](const ::testing::TestParamInfo<config_file_case>& info) {
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

TEST(ConfigCorpusFiles, EveryFileHasACase)
{
    std::vector<std::string> listed;
    for (const config_file_case& c : configFileCases)
        listed.push_back(c.file);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(entriesOf(configCorpus), listed);
}

// The lines without the window give the same settings, bytes undecoded.
TEST(ConfigLines, ReadFromAStreamWithoutTheWindow)
{
    const std::string text = "minRadius_screen = 7.5\nworkingFolder='/donn\xC3\xA9" "es'\nworkingFile='/x\r\n";
    std::FILE* stream = ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    ASSERT_NE(stream, nullptr);
    config_settings settings;
    readConfigLines(stream, settings);
    std::fclose(stream);
    EXPECT_EQ(settings.minRadius_screen, 7.5);
    EXPECT_EQ(settings.maxRadius_screen, 25);
    EXPECT_EQ(settings.minRadius_chi2, 5);
    EXPECT_EQ(settings.maxRadius_chi2, 25);
    EXPECT_EQ(settings.workingFolder, "/donn\xC3\xA9" "es");
    EXPECT_EQ(settings.workingFile, "/x\r\n");
}

using ConfigRobustness = WindowTest;

// Lines far beyond any buffer, made here rather than kept in the repository.
TEST_F(ConfigRobustness, HugeLinesAreReadWhole)
{
    const std::string folder = "/" + std::string(8 << 20, 'd');
    writeConfigFile(std::string(1 << 20, '#') + "\nworkingFolder='" + folder + "'\nminRadius_screen=" +
                    std::string(5000, '9') + "\n" + std::string(1 << 20, ' ') + "maxRadius_chi2=30");
    RUMO& w = openWindow();
    EXPECT_EQ(w.workingFolder.size(), static_cast<int>(folder.size()));
    EXPECT_TRUE(std::isinf(w.minRadius_screen));
    EXPECT_EQ(w.maxRadius_chi2, 30);
}

// A folder in place of the file: it opens but holds no line; the defaults stand, and
// Exit cannot replace it.
TEST_F(ConfigRobustness, FolderNamedLikeTheFileIsNeitherReadNorReplaced)
{
    ASSERT_EQ(::mkdir(dir.file("rumogui.conf").c_str(), 0755), 0);
    writeText(dir.file("rumogui.conf/keep"), "x");
    RUMO& w = openWindow();
    expectSettings(w, {5, 25, 5, 25, "", ""});
    w.workingFolder = "/data";
    clearLog();
    w.writeConfig();
    EXPECT_TRUE(debugLog().contains("Error opening config file (output);")) << debugLog().join("\n").toStdString();
    EXPECT_EQ(readText(dir.file("rumogui.conf/keep")), "x");
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>({"rumogui.conf"}));
}

TEST_F(ConfigRobustness, UnreadableFileGivesTheDefaultsAndIsKept)
{
    const std::string old = "minRadius_screen=7.5\nworkingFolder='/data/old'\n";
    writeConfigFile(old);
    ASSERT_EQ(::chmod(dir.file("rumogui.conf").c_str(), 0200), 0);
    RUMO& w = openWindow();
    expectAsUser(dir.path(), [&] {
        clearLog();
        w.minRadius_screen = 1;
        w.readConfig();
        return w.minRadius_screen == 5 && w.workingFolder.isEmpty() &&
               debugLog() == QStringList({"Error opening config file (input);"});
    });
    ASSERT_EQ(::chmod(dir.file("rumogui.conf").c_str(), 0600), 0);
    EXPECT_EQ(readText(dir.file("rumogui.conf")), old);
}

// A file the user made read-only is not replaced at Exit, just as a plain overwrite
// would have been refused.
TEST_F(ConfigRobustness, ReadOnlyFileIsNotReplaced)
{
    const std::string old = "minRadius_screen=7.5\nworkingFolder='/data/old'\n";
    writeConfigFile(old);
    ASSERT_EQ(::chmod(dir.file("rumogui.conf").c_str(), 0444), 0);
    RUMO& w = openWindow();
    w.workingFolder = "/data/new";
    expectAsUser(dir.path(), [&] {
        clearLog();
        w.writeConfig();
        return debugLog().contains("Error opening config file (output);");
    });
    EXPECT_EQ(readText(dir.file("rumogui.conf")), old);
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>({"rumogui.conf"}));
    struct stat info;
    ASSERT_EQ(::stat(dir.file("rumogui.conf").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
}

TEST_F(ConfigRobustness, UnwritableFolderKeepsTheOldFile)
{
    const std::string old = "minRadius_screen=7.5\n";
    writeConfigFile(old);
    RUMO& w = openWindow();
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    expectAsUser(dir.path(), [&] {
        clearLog();
        w.writeConfig();
        return debugLog().contains("Error opening config file (output);");
    });
    ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
    EXPECT_EQ(readText(dir.file("rumogui.conf")), old);
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>({"rumogui.conf"}));
}

// A configuration kept elsewhere and linked in: Exit updates the file the link points
// to, and the link stays a link.
TEST_F(ConfigRobustness, LinkedFileIsUpdatedThroughTheLink)
{
    const std::string shared = dir.file("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    writeText(shared + "/rumo.conf", "maxRadius_chi2=30\n");
    ASSERT_EQ(::symlink((shared + "/rumo.conf").c_str(), dir.file("rumogui.conf").c_str()), 0);
    RUMO& w = openWindow();
    ASSERT_EQ(w.maxRadius_chi2, 30);
    w.workingFolder = "/data/new";
    w.writeConfig();

    struct stat info;
    ASSERT_EQ(::lstat(dir.file("rumogui.conf").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    const std::string written = readText(shared + "/rumo.conf");
    EXPECT_NE(written.find("maxRadius_chi2=30\n"), std::string::npos) << written;
    EXPECT_NE(written.find("workingFolder='/data/new'\n"), std::string::npos) << written;
    EXPECT_EQ(entriesOf(shared), std::vector<std::string>({"rumo.conf"}));
}

// A file-size limit as "ulimit -f" sets it: the write is stopped by SIGXFSZ part-way, the
// process dies, and the configuration of the last run is still there.
TEST_F(ConfigRobustness, ProcessKilledPartWayThroughTheWriteKeepsTheOldFile)
{
    const std::string old = "minRadius_screen=7.5\nworkingFolder='/data/old'\n";
    writeConfigFile(old);
    RUMO& w = openWindow();
    w.workingFolder = QString::fromStdString("/" + std::string(5000, 'n'));
    EXPECT_EXIT(
        {
            ::signal(SIGXFSZ, SIG_DFL);
            struct rlimit small;
            small.rlim_cur = small.rlim_max = 40;
            ::setrlimit(RLIMIT_FSIZE, &small);
            w.writeConfig();
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGXFSZ), "");
    EXPECT_EQ(readText(dir.file("rumogui.conf")), old);
    RUMO& again = openWindow();
    EXPECT_EQ(again.minRadius_screen, 7.5);
    EXPECT_EQ(again.workingFolder, "/data/old");
}
