// bound='NAME=LO:HI ...' from "rumogui.conf" into the window's processing, written back as it
// was; bounds the model in use cannot take are left out on their own, the other keys kept.
#include <QComboBox>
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
        {"a name Porod lacks", "bound='rho0=1:5'\n", {}, true},
        {"the broad peak's own", "model='broad-peak'\nbound='rho0=1:5'\n", {"rho0"}, false},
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
