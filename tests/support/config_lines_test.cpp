// The detector map's keys of "rumogui.conf".
#include "support/config_lines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

TEST(MapConfigLines, LimitsScaleAndRowDirectionAreRead)
{
    struct Case {
        const char* line;
        const char* colourMin;
        const char* colourMax;
        bool linear;
        bool rowsDown;
    };
    for (const Case& c : std::vector<Case>{
             {"colourMin='1%'", "1%", "", false, false},
             {"  colourMax = '99.5%'", "", "99.5%", false, false},
             {"colourMin='not checked here'", "not checked here", "", false, false},
             {"colourMin=''", "", "", false, false},
             {"colourScale='linear'", "", "", true, false},
             {" colourScale = 'log'", "", "", false, false},
             {"colourScale='Linear'", "", "", false, false},
             {"colourScale=linear", "", "", false, false},
             // Without the closing quote the value takes the line end with it.
             {"colourScale='linear\n", "", "", false, false},
             {"colourScale='linear'\r\n", "", "", true, false},
             {"rowsDown=1", "", "", false, true},
             {" rowsDown = 1 ", "", "", false, true},
             {"rowsDown=0", "", "", false, false},
             {"rowsDown=2", "", "", false, false},
             {"rowsDown=yes", "", "", false, false},
             {"workingFile='colourScale=linear'", "", "", false, false},
         }) {
        SCOPED_TRACE(c.line);
        config_settings settings;
        readConfigLine(c.line, settings);
        EXPECT_EQ(settings.colourMin, c.colourMin);
        EXPECT_EQ(settings.colourMax, c.colourMax);
        EXPECT_EQ(settings.colourScaleLinear, c.linear);
        EXPECT_EQ(settings.rowsDown, c.rowsDown);
    }
}

// A later line switches a flag back only with a value it knows.
TEST(MapConfigLines, LaterLinesSwitchBackOnlyWithKnownValues)
{
    const std::string text = "colourScale='linear'\nrowsDown=1\ncolourScale='lin'\nrowsDown=5\ncolourMin='2'\n"
                             "colourMin='3%'\n";
    std::FILE* stream = ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    ASSERT_NE(stream, nullptr);
    config_settings settings;
    readConfigLines(stream, settings);
    std::fclose(stream);
    EXPECT_TRUE(settings.colourScaleLinear);
    EXPECT_TRUE(settings.rowsDown);
    EXPECT_EQ(settings.colourMin, "3%");

    readConfigLine("colourScale='log'", settings);
    readConfigLine("rowsDown=0", settings);
    EXPECT_FALSE(settings.colourScaleLinear);
    EXPECT_FALSE(settings.rowsDown);
}

// An endless or oversized file is no configuration: refused whole at the limit, the settings
// as they were; one just under it is read.
TEST(ConfigFileSize, EndlessOrOversizedFilesAreRefusedAtTheLimit)
{
    config_settings settings;
    settings.binning = 3;
    std::FILE* zero = std::fopen("/dev/zero", "r");
    ASSERT_NE(zero, nullptr);
    EXPECT_FALSE(readConfigLines(zero, settings));
    std::fclose(zero);
    EXPECT_EQ(settings.binning, 3);

    const std::string keys = "binning=2\nmaxPixels=1000\n";
    for (const bool over : {false, true}) {
        std::string text = keys + std::string(maxConfigBytes - keys.size() - 1, ' ') + "\n";
        if (over)
            text += "\n";
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        std::fwrite(text.data(), 1, text.size(), file);
        std::rewind(file);
        config_settings read;
        EXPECT_EQ(readConfigLines(file, read), !over);
        std::fclose(file);
        EXPECT_EQ(read.binning, over ? 1 : 2);
        EXPECT_EQ(read.maxPixels, over ? -1 : 1000);
    }
}

// The later keys: a value that converts is given whatever it is, one that cannot be read is
// kept as held and changes nothing; a later readable line clears it. The six keys of the
// first configuration take no part.
TEST(LaterConfigKeys, GivenOrUnreadAsHeld)
{
    struct Case {
        const char* line;
        const char* given;    // the key given, or ""
        const char* unread;   // the key unread, or ""
        const char* held;     // its text as held
    };
    for (const Case& c : std::vector<Case>{
             {"minRadius_ellipse=-5", "minRadius_ellipse", "", ""},
             {" maxRadius_ellipse = 0 ", "maxRadius_ellipse", "", ""},
             {"minRadius_ellipse=wide\r\n", "", "minRadius_ellipse", "wide"},
             {"minRadius_ellipse=", "", "minRadius_ellipse", ""},
             {"beamCentreX=nan", "", "beamCentreX", "nan"},
             {"pixelSize = 1e-3 metres", "pixelSize", "", ""},
             {"binning=2.5", "", "binning", "2.5"},
             {"binning=-3", "binning", "", ""},
             {"maxPixels=9e99", "", "maxPixels", "9e99"},
             {"rowsDown=yes", "", "rowsDown", "yes"},
             {"colourScale='sideways'", "", "colourScale", "'sideways'"},
             {"colourScale=''", "", "", ""},
             {"model=porod", "", "model", "porod"},
             {"model='spline'", "model", "", ""},
             {"model=''", "", "", ""},
             {"beamCentreXY=3", "", "", ""},
             {"minRadius_chi2=wide", "", "", ""},
             {"workingFolder=nowhere", "", "", ""},
         }) {
        SCOPED_TRACE(c.line);
        config_settings settings;
        readConfigLine(c.line, settings);
        EXPECT_EQ(settings.given.size(), std::string(c.given).empty() ? 0u : 1u);
        if (*c.given)
            EXPECT_TRUE(settings.holds(c.given));
        ASSERT_EQ(settings.unread.size(), std::string(c.unread).empty() ? 0u : 1u);
        if (*c.unread)
            EXPECT_EQ(settings.unread.at(c.unread), c.held);
    }

    config_settings settings;
    readConfigLine("binning=x", settings);
    EXPECT_EQ(settings.binning, 1);
    readConfigLine("binning=3", settings);
    EXPECT_TRUE(settings.unread.empty());
    readConfigLine("binning=y", settings);
    EXPECT_EQ(settings.binning, 3);
    EXPECT_TRUE(settings.holds("binning"));
    EXPECT_EQ(settings.unread.at("binning"), "y");
}
