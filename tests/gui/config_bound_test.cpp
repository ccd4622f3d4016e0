// bound='NAME=LO:HI ...' from "rumogui.conf" into the window's processing, written back as it
// was; bounds the model in use cannot take are left out on their own, the other keys kept.
#include <QComboBox>
#include <functional>
#include <string>
#include <vector>

#include "fit/frame_processing.h"
#include "window_fixture.h"

namespace {

class ConfigBoundTest : public WindowTest {};

}  // namespace

TEST_F(ConfigBoundTest, KeyIsReadIntoTheProcessingAndWrittenBack)
{
    struct bound_case {
        const char* what;
        std::string config;
        std::vector<std::string> names;   // the processing's bounds, by name
        bool leftOut;                     // "Bounds not usable, left out" reported
    };
    const bound_case cases[] = {
        {"none", "", {}, false},
        {"two", "bound='bg=0: p=2:4'\n", {"bg", "p"}, false},
        {"a name Porod lacks", "bound='peak_pos=1:5'\n", {}, true},
        {"the broad peak's own", "model='broad-peak'\nbound='peak_pos=1:5'\n", {"peak_pos"}, false},
        {"outside the range", "bound='p=-1:'\n", {}, true},
    };
    for (const bound_case& c : cases) {
        SCOPED_TRACE(c.what);
        clearLog();
        writeConfigFile(c.config + "beamCentre='middle'\n");
        RUMO& w = openWindow();
        const processing_settings settings = w.processingSettings();
        std::vector<std::string> names;
        for (const parameter_bound& b : settings.parameterBounds)
            names.push_back(b.name);
        EXPECT_EQ(names, c.names);
        // The other keys stay in use.
        EXPECT_EQ(settings.beamCentre, beam_centre_rule::middle);
        EXPECT_EQ(debugLog().filter("Bounds not usable, left out").isEmpty(), !c.leftOut)
            << debugLog().join("\n").toStdString();
        capturedStdout([&] { w.writeConfig(); });
        const std::string written = readText(dir.file("rumogui.conf"));
        const size_t at = c.config.find("bound=");
        if (at == std::string::npos)
            EXPECT_EQ(written.find("bound="), std::string::npos) << written;
        else
            EXPECT_NE(written.find(c.config.substr(at)), std::string::npos) << written;
        window.reset();
    }
}

// One key that cannot be used is left out alone, with one line in the words rumo-batch
// --config gives for it; the other keys stay in use, and Exit writes back the keys the file
// held and no other.
TEST_F(ConfigBoundTest, OneBadKeyLosesOnlyThatKey)
{
    struct key_case {
        const char* what;
        std::string config;
        std::function<void(const RUMO&, const processing_settings&)> kept;
        std::string logged;                  // the line's words
        std::vector<std::string> absent;     // keys Exit must not write
    };
    const key_case cases[] = {
        {"a bad pixel size keeps the model", "model='broad-peak'\npixelSize=-1\n",
         [](const RUMO& w, const processing_settings& s) {
             EXPECT_EQ(w.comboBox_model->currentText(), "broad-peak");
             EXPECT_EQ(s.model, "broad-peak");
             EXPECT_FALSE(s.scale.hasScale());
         },
         "pixelSize, detectorDistance and wavelength: geometry: needs positive pixel size, distance and wavelength",
         {"detectorDistance", "wavelength"}},
        {"reversed rings keep the centre", "minRadius_ellipse=30\nmaxRadius_ellipse=15\nbeamCentreX=20\nbeamCentreY=30\n",
         [](const RUMO&, const processing_settings& s) {
             EXPECT_EQ(s.ellipseInnerRing, processing_settings().ellipseInnerRing);
             EXPECT_EQ(s.beamCentre, beam_centre_rule::given);
             EXPECT_EQ(s.beamCentreX, 20.0);
             EXPECT_EQ(s.beamCentreY, 30.0);
         },
         "minRadius_ellipse and maxRadius_ellipse: ellipse rings: need 0 < R1 < R2", {}},
        {"a lone centre coordinate keeps the statistic", "beamCentreX=20\nstatistic='poisson'\n",
         [](const RUMO&, const processing_settings& s) {
             EXPECT_EQ(s.statistic, statistic_rule::poisson);
             EXPECT_EQ(s.beamCentre, beam_centre_rule::standard);
         },
         "beamCentreX and beamCentreY: beam centre: needs two finite numbers", {"beamCentreY"}},
        {"binning zero keeps the bound", "binning=0\nbound='bg=0:'\n",
         [](const RUMO& w, const processing_settings& s) {
             EXPECT_EQ(w.loadOptions().bin, 1);
             ASSERT_EQ(s.parameterBounds.size(), 1u);
             EXPECT_EQ(s.parameterBounds[0].name, "bg");
         },
         "binning: needs a whole number from 1 to 1024", {}},
        {"one end of the azimuthal band", "minRadius_azimuthal=3\nmodel='auto'\n",
         [](const RUMO&, const processing_settings& s) {
             EXPECT_EQ(s.model, "auto");
             EXPECT_EQ(s.azimuthalMinRadius, -1.0);
         },
         "", {"maxRadius_azimuthal"}},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.what);
        clearLog();
        writeConfigFile(c.config);
        RUMO& w = openWindow();
        c.kept(w, w.processingSettings());
        if (!c.logged.empty())
            EXPECT_FALSE(debugLog()
                             .filter("Configuration not usable, left out : \"" + QString::fromStdString(c.logged) + "\"")
                             .isEmpty())
                << debugLog().join("\n").toStdString();
        capturedStdout([&] { w.writeConfig(); });
        const std::string written = readText(dir.file("rumogui.conf"));
        // Every line of the file comes back as it was.
        for (const std::string& line : linesOf(c.config))
            EXPECT_NE(written.find(line + "\n"), std::string::npos) << line << " in\n" << written;
        for (const std::string& key : c.absent)
            EXPECT_EQ(written.find(key + "="), std::string::npos) << written;
        EXPECT_EQ(written.find("nan"), std::string::npos) << written;
        window.reset();
    }
}
