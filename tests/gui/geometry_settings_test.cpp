// The window's beam centre, rings and scale: from "rumogui.conf" into the processing, the
// "Find beam centre" box, and Exit writing back what the file set (and the box).
#include <QCheckBox>
#include <QPalette>
#include <cmath>
#include <string>

#include "common/test_support.h"
#include "gui/window_fixture.h"

namespace {

class GeometrySettingsTest : public WindowTest {};

}  // namespace

TEST_F(GeometrySettingsTest, ConfigurationKeysReachTheProcessingAndAreWrittenBack)
{
    struct keys_case {
        const char* what;
        std::string config;
        beam_centre_rule rule;
        bool boxChecked;
        double inner, outer;        // the ellipse rings
        double pixelSize;           // the scale's pixel size; NaN: none
        std::string writtenBack;    // "" : no key of these is written
        bool loggedProblem;
    };
    const double nan = std::nan("");
    const keys_case cases[] = {
        {"none", "", beam_centre_rule::standard, false, 15, 30, nan, "", false},
        {"centre and rings", "beamCentreX=40.5\nbeamCentreY=20\nminRadius_ellipse=10\nmaxRadius_ellipse=40\n",
         beam_centre_rule::given, false, 10, 40, nan,
         "minRadius_ellipse=10\nmaxRadius_ellipse=40\nbeamCentreX=40.5\nbeamCentreY=20\n", false},
        {"auto", "beamCentre='auto'\n", beam_centre_rule::automatic, true, 15, 30, nan, "beamCentre='auto'\n", false},
        {"middle", "beamCentre='middle'\n", beam_centre_rule::middle, false, 15, 30, nan, "beamCentre='middle'\n",
         false},
        {"scale", "pixelSize=0.000172\ndetectorDistance=2.5\nwavelength=6\n", beam_centre_rule::standard, false, 15,
         30, 0.000172, "pixelSize=0.000172\ndetectorDistance=2.5\nwavelength=6\n", false},
        {"scale with a zero distance", "pixelSize=0.000172\ndetectorDistance=0\nwavelength=6\n",
         beam_centre_rule::standard, false, 15, 30, nan, "pixelSize=0.000172\ndetectorDistance=0\nwavelength=6\n",
         true},
    };
    for (const keys_case& c : cases) {
        SCOPED_TRACE(c.what);
        loggedMessages().clear();
        writeConfigFile(c.config);
        RUMO& w = openWindow();
        EXPECT_EQ(w.checkBox_beamCentre->isChecked(), c.boxChecked);
        const processing_settings s = w.processingSettings();
        EXPECT_EQ(s.beamCentre, c.rule);
        if (c.rule == beam_centre_rule::given) {
            EXPECT_EQ(s.beamCentreX, 40.5);
            EXPECT_EQ(s.beamCentreY, 20.0);
            EXPECT_EQ(s.beamCentreGivenBy, "config");
        }
        EXPECT_EQ(s.ellipseInnerRing, c.inner);
        EXPECT_EQ(s.ellipseOuterRing, c.outer);
        if (std::isnan(c.pixelSize))
            EXPECT_FALSE(s.scale.hasScale());
        else
            EXPECT_EQ(s.scale.pixelSize, c.pixelSize);
        EXPECT_EQ(debugLog().filter("Configuration not usable").size() > 0, c.loggedProblem)
            << debugLog().join("\n").toStdString();
        capturedStdout([&] { w.writeConfig(); });
        const std::string written = readText(dir.file("rumogui.conf"));
        if (c.writtenBack.empty()) {
            for (const char* key : {"beamCentre", "Radius_ellipse", "pixelSize", "wavelength"})
                EXPECT_EQ(written.find(key), std::string::npos) << written;
        } else {
            EXPECT_NE(written.find(c.writtenBack), std::string::npos) << written;
        }
        window.reset();
    }
}

// The box is one click from the pattern's centre: checked, the processing finds the beam;
// unchecked again, the middle; Exit keeps what the box shows.
TEST_F(GeometrySettingsTest, FindBeamCentreBoxSwitchesTheRule)
{
    RUMO& w = openWindow();
    EXPECT_FALSE(w.checkBox_beamCentre->isChecked());
    EXPECT_EQ(w.processingSettings().beamCentre, beam_centre_rule::standard);
    w.checkBox_beamCentre->setChecked(true);
    EXPECT_EQ(w.processingSettings().beamCentre, beam_centre_rule::automatic);
    capturedStdout([&] { w.writeConfig(); });
    EXPECT_NE(readText(dir.file("rumogui.conf")).find("beamCentre='auto'\n"), std::string::npos);
    w.checkBox_beamCentre->setChecked(false);
    EXPECT_EQ(w.processingSettings().beamCentre, beam_centre_rule::standard);
    capturedStdout([&] { w.writeConfig(); });
    EXPECT_EQ(readText(dir.file("rumogui.conf")).find("beamCentre="), std::string::npos);
}

// The config's poni key: the PONI file's scale, tilt and beam centre in the processing, the
// "Find beam centre" box choosing the rings' centre over it, the key written back at Exit,
// and a file that cannot be used logged and left out.
TEST_F(GeometrySettingsTest, PoniKeyGivesTheFilesGeometry)
{
    const std::string poni = dir.file("g.poni");
    writeText(poni, "poni_version: 2\nDetector: Detector\nDetector_config: {\"pixel1\": 1e-4, \"pixel2\": 1e-4}\n"
                    "Distance: 2\nPoni1: 0.00205\nPoni2: 0.00405\nRot1: 0.001\nRot2: 0\nRot3: 0\nWavelength: 5e-10\n");
    writeConfigFile("poni='" + poni + "'\n");
    RUMO& w = openWindow();
    processing_settings s = w.processingSettings();
    EXPECT_EQ(s.scaleGivenBy, "poni " + poni);
    EXPECT_EQ(s.scale.pixelSize, 1e-4);
    EXPECT_DOUBLE_EQ(s.scale.wavelength, 5.0);
    EXPECT_EQ(s.scale.rot1, 0.001);
    EXPECT_EQ(s.beamCentre, beam_centre_rule::given);
    EXPECT_EQ(s.beamCentreGivenBy, "poni " + poni);
    EXPECT_NEAR(s.beamCentreX, 40.0 - 2.0 * std::tan(0.001) / 1e-4, 1e-9);
    EXPECT_NEAR(s.beamCentreY, 20.0, 1e-9);
    w.checkBox_beamCentre->setChecked(true);
    s = w.processingSettings();
    EXPECT_EQ(s.beamCentre, beam_centre_rule::automatic);
    EXPECT_EQ(s.scaleGivenBy, "poni " + poni);
    capturedStdout([&] { w.writeConfig(); });
    EXPECT_NE(readText(dir.file("rumogui.conf")).find("poni='" + poni + "'\n"), std::string::npos);
    window.reset();

    loggedMessages().clear();
    writeText(poni, "Distance: 2\n");
    writeConfigFile("poni='" + poni + "'\n");
    RUMO& again = openWindow();
    s = again.processingSettings();
    EXPECT_FALSE(s.scale.hasScale());
    EXPECT_EQ(s.beamCentre, beam_centre_rule::standard);
    EXPECT_EQ(debugLog().filter(QString::fromStdString("poni: " + poni + ": no PixelSize1")).size(), 1)
        << debugLog().join("\n").toStdString();
    capturedStdout([&] { again.writeConfig(); });
    EXPECT_NE(readText(dir.file("rumogui.conf")).find("poni='" + poni + "'\n"), std::string::npos);
}
