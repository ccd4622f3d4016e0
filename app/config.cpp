#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/rumo.h"
#include "support/colour_limits.h"
#include "pipeline/config_geometry.h"
#include "support/config_lines.h"
#include "io/file_frames.h"

namespace {

const char* const configName = "rumogui.conf";

// The keys the window uses itself, beyond the six; the processing's are applyConfigGeometry's.
const std::vector<std::string> windowKeys = {"maskFile",  "binning",   "maxPixels",   "minRadius_azimuthal",
                                             "maxRadius_azimuthal", "colourMin", "colourMax", "colourScale",
                                             "rowsDown"};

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

// The file to replace: where a link points, so that the link and its target stay in use.
std::string targetPath()
{
    const std::string path = std::string("./") + configName;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return path;
    const std::string target = resolved;
    std::free(resolved);
    return target;
}

bool usedLimit(const QString& text)
{
    colour_limit limit;
    std::string problem;
    return parseColourLimit(text.toStdString(), limit, problem) && limit.kind != colour_limit::extreme;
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
    maskFile.clear();
    binning = 1;
    maxPixels = -1;
    minRadius_azimuthal = -1.0;
    maxRadius_azimuthal = -1.0;
    mask.reset();
    maskProblem.clear();
    const config_settings defaults;
    colourMin = QString::fromStdString(defaults.colourMin);
    colourMax = QString::fromStdString(defaults.colourMax);
    colourScaleLinear = defaults.colourScaleLinear;
    rowsDown = defaults.rowsDown;
    geometryKeys = defaults;

    std::FILE* file = std::fopen(configName, "r");
    if (!file) {
        qDebug() << "Error opening config file (input);";
        showMapSettings();
        showModelSetting();
        return;
    }
    config_settings settings;
    if (!readConfigLines(file, settings)) {
        // An endless or oversized file is no configuration: the defaults, as without one.
        std::fclose(file);
        qDebug() << "Config file" << configName << "holds more than" << maxConfigBytes << "bytes, not read;";
        showMapSettings();
        showModelSetting();
        return;
    }
    minRadius_screen = settings.minRadius_screen;
    maxRadius_screen = settings.maxRadius_screen;
    minRadius_chi2 = settings.minRadius_chi2;
    maxRadius_chi2 = settings.maxRadius_chi2;
    // A value that was set is never empty (the grammar takes at least one character).
    if (!settings.workingFolder.empty())
        workingFolder = QString::fromUtf8(settings.workingFolder.c_str());
    if (!settings.workingFile.empty())
        workingFile = QString::fromUtf8(settings.workingFile.c_str());
    binning = settings.binning;
    maxPixels = settings.maxPixels;
    minRadius_azimuthal = settings.minRadius_azimuthal;
    maxRadius_azimuthal = settings.maxRadius_azimuthal;
    colourMin = QString::fromUtf8(settings.colourMin.c_str());
    colourMax = QString::fromUtf8(settings.colourMax.c_str());
    colourScaleLinear = settings.colourScaleLinear;
    rowsDown = settings.rowsDown;
    geometryKeys = settings;
    showMapSettings();
    showModelSetting();
    if (!binningProblem().empty())
        qDebug() << "Configuration not usable, left out :" << QString::fromStdString(binningProblem());
    // The window's own keys; those of the processing are judged with it.
    for (const config_problem& p : unreadProblems(settings, windowKeys))
        qDebug() << "Configuration not usable, left out :" << QString::fromStdString(p.text);
    if (maxPixels < 1 && settings.maxPixels != config_settings().maxPixels)
        qDebug() << "maxPixels" << maxPixels << "below 1, frames limited to" << defaultMaxFramePixels << "pixels";
    std::fclose(file);
    if (!settings.maskFile.empty()) {
        maskFile = QString::fromUtf8(settings.maskFile.c_str());
        readMaskFile();
    }
}

// Read once: every frame is masked the same way, and a mask file that changes or
// disappears during a run cannot mask half of it differently.
void RUMO::readMaskFile()
{
    auto image = std::make_shared<detector_image>();
    std::string problem;
    const frame_load_options options = loadOptions();
    if (readMask(maskFile.toLocal8Bit().toStdString(), options.read, *image, problem, options.bin, options.maxPixels)) {
        mask = image;
        return;
    }
    maskProblem = QStringLiteral("mask ") + maskFile + QStringLiteral(" not read: ") + QString::fromStdString(problem);
    qDebug() << "Mask not read :" << maskProblem;
}

// The binning key's problem, in the words every front end uses; empty when it can be used.
std::string RUMO::binningProblem() const
{
    frame_load_options options;
    options.bin = binning;
    return loadOptionsProblem(options);
}

frame_load_options RUMO::loadOptions() const
{
    frame_load_options options;
    // A binning that cannot be used bins nothing; the member keeps it for Exit.
    options.bin = binningProblem().empty() ? binning : 1;
    if (maxPixels > 0)
        options.maxPixels = static_cast<uint64_t>(maxPixels);
    options.mask = mask;
    return options;
}

// Written to a temporary file beside the old one and renamed over it, so that a
// failed write leaves the previous configuration intact.
void RUMO::writeConfig()
{
    const std::string target = targetPath();
    std::string temporary = target + ".XXXXXX";
    // A file the user may not write stays as it is, as a plain overwrite would be refused.
    const bool readOnly = ::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0;
    const int fd = readOnly ? -1 : ::mkstemp(&temporary[0]);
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
    // Only when set, so that a configuration without them is written without these keys.
    if (!maskFile.isEmpty())
        writeBytes(file, "maskFile='" + maskFile.toLocal8Bit() + "'\n");
    if (binning != 1)
        std::fprintf(file, "binning=%d\n", binning);
    if (maxPixels > 0 || geometryKeys.holds("maxPixels"))
        std::fprintf(file, "maxPixels=%d\n", static_cast<int>(maxPixels));
    // Each only when set: a key the file did not hold is not written.
    if (minRadius_azimuthal >= 0 || geometryKeys.holds("minRadius_azimuthal"))
        std::fprintf(file, "minRadius_azimuthal=%g\n", minRadius_azimuthal);
    if (maxRadius_azimuthal >= 0 || geometryKeys.holds("maxRadius_azimuthal"))
        std::fprintf(file, "maxRadius_azimuthal=%g\n", maxRadius_azimuthal);
    // A colour limit that is no limit is not kept: it was never used.
    if (usedLimit(colourMin))
        writeBytes(file, "colourMin='" + colourMin.trimmed().toUtf8() + "'\n");
    if (usedLimit(colourMax))
        writeBytes(file, "colourMax='" + colourMax.trimmed().toUtf8() + "'\n");
    if (colourScaleLinear)
        std::fprintf(file, "colourScale='%s'\n", linearColourScale);
    if (rowsDown)
        std::fprintf(file, "rowsDown=1\n");
    writeGeometryKeys(file);
    // A value that could not be read comes back as the file held it; read again, it changes
    // nothing. The map's keys keep only what they can show, as their controls do.
    const auto mapKey = [](const std::string& key) {
        return key == "colourMin" || key == "colourMax" || key == "colourScale" || key == "rowsDown";
    };
    for (const auto& [key, text] : geometryKeys.unread)
        if (!geometryKeys.holds(key) && !mapKey(key))
            writeBytes(file, QByteArray::fromStdString(key + "=" + text + "\n"));

    bool written = std::fflush(file) == 0 && !std::ferror(file) && ::fsync(::fileno(file)) == 0;
    written = std::fclose(file) == 0 && written;
    if (written)
        written = std::rename(temporary.c_str(), target.c_str()) == 0;
    if (!written) {
        ::unlink(temporary.c_str());
        qDebug() << "Error opening config file (output);";
    }
}

namespace {
// The shortest "%g" text that reads back as the same number.
std::string exactText(double value)
{
    char text[40];
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value || std::isnan(value))
            break;
    }
    return text;
}
}  // namespace

// The keys as read, so that a centre or scale comes back as it was; beamCentre as the
// check box has it, model as the selector has it.
void RUMO::writeGeometryKeys(std::FILE* file) const
{
    const config_settings& k = geometryKeys;
    const auto put = [file](const char* key, double value) {
        std::fprintf(file, "%s=%s\n", key, exactText(value).c_str());
    };
    // Each key only when the file set it, so that none comes back that was not there.
    if (k.minRadius_ellipse >= 0 || k.holds("minRadius_ellipse"))
        put("minRadius_ellipse", k.minRadius_ellipse);
    if (k.maxRadius_ellipse >= 0 || k.holds("maxRadius_ellipse"))
        put("maxRadius_ellipse", k.maxRadius_ellipse);
    if (!std::isnan(k.beamCentreX))
        put("beamCentreX", k.beamCentreX);
    if (!std::isnan(k.beamCentreY))
        put("beamCentreY", k.beamCentreY);
    if (checkBox_beamCentre && checkBox_beamCentre->isChecked())
        std::fprintf(file, "beamCentre='auto'\n");
    else if (k.beamCentre == "middle")
        std::fprintf(file, "beamCentre='middle'\n");
    if (!std::isnan(k.pixelSize))
        put("pixelSize", k.pixelSize);
    if (!std::isnan(k.detectorDistance))
        put("detectorDistance", k.detectorDistance);
    if (!std::isnan(k.wavelength))
        put("wavelength", k.wavelength);
    if (!k.poni.empty())
        writeBytes(file, QByteArray::fromStdString("poni='" + k.poni + "'\n"));
    // A name the selector cannot show comes back as the file held it, until one is picked;
    // one without its closing quote holds its line end.
    const auto held = [file](const char* key, const std::string& text) {
        const bool open = !text.empty() && text.back() == '\n';
        writeBytes(file, QByteArray::fromStdString(std::string(key) + "='" + text + (open ? "" : "'\n")));
    };
    if (!k.model.empty() && !modelNameProblem(k.model).empty())
        held("model", k.model);
    // Porod, the model without the key, leaves a default configuration as it was.
    else if (comboBox_model && comboBox_model->currentText().toStdString() != processing_settings().model)
        std::fprintf(file, "model='%s'\n", comboBox_model->currentText().toUtf8().constData());
    if (!k.statistic.empty() && !statisticNameProblem(k.statistic).empty())
        held("statistic", k.statistic);
    // auto, the statistic without the key, likewise.
    else if (comboBox_statistic && comboBox_statistic->currentIndex() > 0)
        std::fprintf(file, "statistic='%s'\n", comboBox_statistic->currentText().toUtf8().constData());
    const size_t boundEnd = k.bound.find_last_not_of(" \t\r\n");
    if (boundEnd != std::string::npos)
        std::fprintf(file, "bound='%s'\n", k.bound.substr(0, boundEnd + 1).c_str());
}

processing_settings RUMO::processingSettings() const
{
    processing_settings settings;
    // Save Graphics writes the radial profile of the frame on screen.
    settings.radialProfile = true;
    settings.fitMinRadius = minRadius_chi2;
    settings.fitMaxRadius = maxRadius_chi2;
    std::string problem = settingsProblem(settings);
    if (!problem.empty()) {
        // The members keep what was read, so that Exit writes the file back as it was.
        qDebug() << "Fit window radii" << minRadius_chi2 << maxRadius_chi2
                 << "not usable, default fit window used :" << QString::fromStdString(problem);
        settings = processing_settings();
        settings.radialProfile = true;
    }
    // The beam centre, rings and scale of the configuration; the check box decides 'auto'.
    config_settings keys = geometryKeys;
    if (checkBox_beamCentre)
        keys.beamCentre = checkBox_beamCentre->isChecked() ? "auto" : (keys.beamCentre == "auto" ? "" : keys.beamCentre);
    // A key that cannot be used is left out alone; the others stay in use.
    for (const config_problem& p : applyConfigGeometry(keys, loadOptions().bin, settings))
        qDebug() << (p.keys == "bound" ? "Bounds not usable, left out :" : "Configuration not usable, left out :")
                 << QString::fromStdString(p.text);
    // A band key that could not be read has been logged; the band is the fit window then.
    if (!unreadProblems(geometryKeys, {"minRadius_azimuthal", "maxRadius_azimuthal"}).empty())
        return settings;
    processing_settings banded = settings;
    config_settings band = geometryKeys;
    band.minRadius_azimuthal = minRadius_azimuthal;
    band.maxRadius_azimuthal = maxRadius_azimuthal;
    configBand(band, banded.azimuthalMinRadius, banded.azimuthalMaxRadius);
    problem = settingsProblem(banded);
    if (problem.empty())
        return banded;
    qDebug() << "Azimuthal band" << minRadius_azimuthal << maxRadius_azimuthal
             << "not usable, the fit window used :" << QString::fromStdString(problem);
    return settings;
}
