#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDebug>
#include <cstdio>
#include <string>
#include <vector>

#include "app/rumo.h"
#include "data/line_reader.h"

namespace {

const char* const configName = "rumogui.conf";

void readNumber(const std::string& line, const char* pattern, double& target)
{
    double value;
    if (std::sscanf(line.c_str(), pattern, &value) == 1)
        target = value;
}

// The value runs to the next quote or, without one, to the end of the line,
// line-end characters included.
void readText(const std::string& line, const char* pattern, QString& target)
{
    std::vector<char> value(line.size() + 1, '\0');
    if (std::sscanf(line.c_str(), pattern, value.data()) == 1)
        target = QString::fromUtf8(value.data());
}

void writeBytes(std::FILE* file, const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), file);
}

// The new file gets the old file's permissions, or those a plain fopen would give.
void copyPermissions(int fd, const char* oldPath)
{
    struct stat old;
    mode_t mode;
    if (::stat(oldPath, &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0) {
    }
}

}  // namespace

void RUMO::readConfig()
{
    minRadius_screen = 5.0;
    maxRadius_screen = 25.0;
    minRadius_chi2 = 5.0;
    maxRadius_chi2 = 25.0;
    workingFolder.clear();
    workingFile.clear();
    loadedFile.clear();

    std::FILE* file = std::fopen(configName, "r");
    if (!file) {
        qDebug() << "Error opening config file (input);";
        return;
    }
    std::string line;
    while (readLine(file, line)) {
        readNumber(line, " minRadius_screen = %lf", minRadius_screen);
        readNumber(line, " maxRadius_screen = %lf", maxRadius_screen);
        readNumber(line, " minRadius_chi2 = %lf", minRadius_chi2);
        readNumber(line, " maxRadius_chi2 = %lf", maxRadius_chi2);
        readText(line, " workingFolder = '%[^']", workingFolder);
        readText(line, " workingFile = '%[^']", workingFile);
    }
    std::fclose(file);
}

// Written to a temporary file beside the old one and renamed over it, so that a
// failed write leaves the previous configuration intact.
void RUMO::writeConfig()
{
    const std::string target = std::string("./") + configName;
    std::string temporary = target + ".XXXXXX";
    const int fd = ::mkstemp(&temporary[0]);
    std::FILE* file = nullptr;
    if (fd >= 0) {
        copyPermissions(fd, target.c_str());
        file = ::fdopen(fd, "w");
        if (!file) {
            ::close(fd);
            ::unlink(temporary.c_str());
        }
    }
    if (!file) {
        qDebug() << "Error opening config file (output);";
        qDebug() << workingFolder;
        return;
    }

    std::fprintf(file, "minRadius_screen=%g\n", minRadius_screen);
    std::fprintf(file, "maxRadius_screen=%g\n", maxRadius_screen);
    std::fprintf(file, "minRadius_chi2=%g\n", minRadius_chi2);
    std::fprintf(file, "maxRadius_chi2=%g\n", maxRadius_chi2);
    qDebug() << workingFolder;
    writeBytes(file, "workingFolder='" + workingFolder.toLocal8Bit() + "'\n");
    writeBytes(file, "workingFile='" + workingFile.toLocal8Bit() + "'\n");

    bool written = std::fflush(file) == 0 && !std::ferror(file) && ::fsync(::fileno(file)) == 0;
    written = std::fclose(file) == 0 && written;
    if (written)
        written = std::rename(temporary.c_str(), target.c_str()) == 0;
    if (!written) {
        ::unlink(temporary.c_str());
        qDebug() << "Error opening config file (output);";
    }
}
