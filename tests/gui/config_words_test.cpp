// Each later key of "rumogui.conf" with a value present but unusable: one line in the debug
// log in the words rumo-batch and Python use for the value, the other keys kept, and Exit
// writing back what the file held. The six keys of the first configuration stay silent.
#include <QCheckBox>
#include <QComboBox>
#include <string>
#include <vector>

#include "fit/frame_processing.h"
#include "window_fixture.h"

namespace {

class ConfigWordsTest : public WindowTest {};

// Keys that stay in use beside the bad one: each case's file holds them too.
const std::string kept = "model='broad-peak'\nbeamCentreX=20\nbeamCentreY=30\n";

struct bad_key {
    const char* what;
    std::string line;     // the bad key's line, as the file holds it
    std::string logged;   // the debug line's words; empty: none
};

const bad_key badKeys[] = {
    {"negative inner ring", "minRadius_ellipse=-5", "minRadius_ellipse and maxRadius_ellipse: ellipse rings: need 0 < R1 < R2"},
    {"inner ring not a number", "minRadius_ellipse=wide",
     "minRadius_ellipse: needs a number, not 'wide'"},
    {"negative pixel size", "pixelSize=-1",
     "pixelSize, detectorDistance and wavelength: geometry: needs positive pixel size, distance and wavelength"},
    {"wavelength not a number", "wavelength=six", "wavelength: needs a number, not 'six'"},
    {"model unknown", "model='guinier'", "model: 'guinier' is not one of porod, correlation-length, broad-peak, auto"},
    {"statistic unquoted", "statistic=poisson", "statistic: needs its value in single quotes, not poisson"},
    {"statistic unknown", "statistic='likelihood'", "statistic: 'likelihood' is not one of chi2, poisson, auto"},
    // The value runs to the line end, which the log escapes.
    {"statistic without its closing quote", "statistic='chi2", "statistic: 'chi2\\n' is not one of chi2, poisson, auto"},
    {"binning not whole", "binning=2.5", "binning: needs a whole number from 1 to 1024"},
    {"binning zero", "binning=0", "binning: needs a whole number from 1 to 1024"},
    {"maxPixels not a number", "maxPixels=many", "maxPixels: needs a whole number, not 'many'"},
    {"negative band", "minRadius_azimuthal=-4", ""},
    {"band not a number", "maxRadius_azimuthal=x", "maxRadius_azimuthal: needs a number, not 'x'"},
    {"beamCentre unquoted", "beamCentre=middle", "beamCentre: needs its value in single quotes, not middle"},
    {"bound unquoted", "bound=bg=0:", "bound: needs its value in single quotes, not bg=0:"},
};

}  // namespace

TEST_F(ConfigWordsTest, OneBadValueIsLoggedAndLostAloneAndWrittenBack)
{
    for (const bad_key& c : badKeys) {
        SCOPED_TRACE(c.what);
        clearLog();
        // The bad key last, except where it would replace a kept one.
        const std::string config = c.line.rfind("model=", 0) == 0 ? c.line + "\n" : kept + c.line + "\n";
        writeConfigFile(config);
        RUMO& w = openWindow();
        const processing_settings s = w.processingSettings();
        if (c.line.rfind("model=", 0) != 0) {
            EXPECT_EQ(w.comboBox_model->currentText(), "broad-peak");
            EXPECT_EQ(s.model, "broad-peak");
            EXPECT_EQ(s.beamCentre, beam_centre_rule::given);
            EXPECT_EQ(s.beamCentreX, 20.0);
        } else {
            EXPECT_EQ(s.model, "porod");
        }
        // The bad key's own default.
        EXPECT_EQ(s.ellipseInnerRing, processing_settings().ellipseInnerRing);
        EXPECT_FALSE(s.scale.hasScale());
        EXPECT_EQ(s.statistic, statistic_rule::automatic);
        EXPECT_EQ(w.loadOptions().bin, 1);
        EXPECT_TRUE(s.parameterBounds.empty());
        EXPECT_EQ(s.azimuthalMinRadius, -1.0);
        if (!c.logged.empty())
            EXPECT_FALSE(debugLog()
                             .filter("not usable, left out : \"" + QString::fromStdString(c.logged) + "\"")
                             .isEmpty())
                << debugLog().join("\n").toStdString();
        else
            EXPECT_FALSE(debugLog().filter("azimuthal band: needs 0 <= RMIN < RMAX").isEmpty())
                << debugLog().join("\n").toStdString();
        capturedStdout([&] { w.writeConfig(); });
        const std::string written = readText(dir.file("rumogui.conf"));
        for (const std::string& line : linesOf(config))
            EXPECT_NE(written.find(line + "\n"), std::string::npos) << line << " in\n" << written;
        window.reset();
        // Read again, the file gives the same settings.
        RUMO& again = openWindow();
        EXPECT_EQ(again.processingSettings().model, s.model);
        EXPECT_EQ(again.processingSettings().beamCentre, s.beamCentre);
        window.reset();
    }
}

// The six keys of the first configuration: a number that does not convert is no line, and
// nothing is logged.
TEST_F(ConfigWordsTest, TheSixKeysIgnoreANumberThatDoesNotConvertSilently)
{
    clearLog();
    writeConfigFile("minRadius_screen=wide\nmaxRadius_screen=\nminRadius_chi2=x\nmaxRadius_chi2=30\n"
                    "workingFolder=nowhere\n");
    RUMO& w = openWindow();
    EXPECT_EQ(w.minRadius_screen, 5.0);
    EXPECT_EQ(w.maxRadius_screen, 25.0);
    EXPECT_EQ(w.minRadius_chi2, 5.0);
    EXPECT_EQ(w.maxRadius_chi2, 30.0);
    EXPECT_TRUE(debugLog().filter("left out").isEmpty()) << debugLog().join("\n").toStdString();
    capturedStdout([&] { w.writeConfig(); });
    const std::string written = readText(dir.file("rumogui.conf"));
    EXPECT_EQ(written.rfind("minRadius_screen=5\nmaxRadius_screen=25\nminRadius_chi2=5\nmaxRadius_chi2=30\n", 0), 0u)
        << written;
    EXPECT_EQ(written.find("wide"), std::string::npos) << written;
}
