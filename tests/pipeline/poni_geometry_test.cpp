// PONI files written by pyFAI, read by RUMO: the direct beam's point against pyFAI's getFit2D
// and the q of every pixel against pyFAI's qFunction, tilted and not, versions 1 and 2, binned.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "common/test_support.h"
#include "geometry/lab_frame.h"
#include "io/python_fixture.h"
#include "pipeline/config_geometry.h"

namespace {

struct poni_case {
    const char* what;
    int version;
    double dist, poni1, poni2, rot1, rot2, rot3, pixel, wavelength;
    int rows, columns, bin;
};

std::string number(double v)
{
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

TEST(PoniGeometry, AgreesWithPyFai)
{
    const poni_case cases[] = {
        {"version 2, normal to the beam", 2, 2.0, 0.003, 0.004, 0, 0, 0, 1e-4, 1e-10, 60, 80, 1},
        {"version 1, normal to the beam", 1, 1.5, 0.0021, 0.0043, 0, 0, 0, 75e-6, 1.54e-10, 64, 64, 1},
        // The tilt: the direct beam 35 pixels from the normal's foot, off this frame.
        {"version 2, tilted, the beam off the frame", 2, 2.0, 0.05, 0.06, 0.003, -0.002, 0, 172e-6, 1e-10, 48, 40, 1},
        {"version 2, tilted, the beam on the frame", 2, 2.0, 0.0093, 0.0117, 0.003, -0.002, 0, 172e-6, 1e-10, 64, 72, 1},
        {"version 1, tilted and turned about the beam", 1, 0.8, 0.004, 0.0055, -0.02, 0.015, 0.3, 1e-4, 6e-10, 50, 60,
         1},
        {"version 2, tilted, binned 2", 2, 2.0, 0.0093, 0.0117, 0.003, -0.002, 0.01, 172e-6, 1e-10, 64, 72, 2},
        {"version 1, tilted, binned 3", 1, 1.0, 0.003, 0.0045, 0.01, 0.02, 0, 1e-4, 1e-10, 60, 63, 3},
    };
    for (const poni_case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const script_run run = runScript(
            "write_poni.py", {dir.path(), std::to_string(c.version), number(c.dist), number(c.poni1), number(c.poni2),
                              number(c.rot1), number(c.rot2), number(c.rot3), number(c.pixel), number(c.pixel),
                              number(c.wavelength), std::to_string(c.rows), std::to_string(c.columns),
                              std::to_string(c.bin)});
        ASSERT_TRUE(run.ok()) << run.output;
        std::ifstream reference(dir.path() + "/reference.txt");
        double fitX = 0, fitY = 0;
        ASSERT_TRUE(reference >> fitX >> fitY);

        processing_settings settings;
        const std::string path = dir.path() + "/geometry.poni";
        ASSERT_EQ(applyPoniFile(path, c.bin, settings), "");
        const detector_geometry& g = settings.scale;
        EXPECT_EQ(settings.scaleGivenBy, "poni " + path);
        EXPECT_EQ(settings.beamCentreGivenBy, "poni " + path);
        EXPECT_EQ(settings.beamCentre, beam_centre_rule::given);
        EXPECT_DOUBLE_EQ(g.pixelSize, c.pixel * c.bin);
        EXPECT_EQ(g.distance, c.dist);
        EXPECT_DOUBLE_EQ(g.wavelength, c.wavelength * 1e10);
        EXPECT_EQ(g.rot1, c.rot1);
        EXPECT_EQ(g.rot2, c.rot2);
        EXPECT_EQ(g.rot3, c.rot3);
        // pyFAI's centre in image pixels, mapped as a binned frame maps the image.
        const double x = (fitX - (c.bin - 1) * 0.5) / c.bin, y = (fitY - (c.bin - 1) * 0.5) / c.bin;
        EXPECT_NEAR(g.beamCentreX, x, 1e-9);
        EXPECT_NEAR(g.beamCentreY, y, 1e-9);
        EXPECT_EQ(settings.beamCentreX, g.beamCentreX);
        EXPECT_EQ(settings.beamCentreY, g.beamCentreY);

        lab_frame f;
        ASSERT_TRUE(labFrameOf(g, f));
        double worst = 0;
        int count = 0;
        for (int row = 0; row < c.rows / c.bin; ++row)
            for (int column = 0; column < c.columns / c.bin; ++column) {
                double q = 0;
                ASSERT_TRUE(reference >> q);
                const double rumo = qOfOffset(f, column - g.beamCentreX, row - g.beamCentreY);
                worst = std::max(worst, std::fabs(rumo - q) / q);
                ++count;
            }
        EXPECT_EQ(count, (c.rows / c.bin) * (c.columns / c.bin));
        EXPECT_LT(worst, 1e-12) << "worst relative difference of q";
    }
}

// The config's poni key: the file's geometry beside the other keys, and the keys it cannot
// go with.
TEST(PoniGeometry, ConfigKey)
{
    TempDir dir;
    const std::string path = dir.path() + "/g.poni";
    writeText(path, "poni_version: 2\nDetector: Detector\nDetector_config: {\"pixel1\": 1e-4, \"pixel2\": 1e-4}\n"
                    "Distance: 2\nPoni1: 0.00305\nPoni2: 0.00405\nRot1: 0\nRot2: 0\nRot3: 0\nWavelength: 5e-10\n");
    const auto apply = [&](const std::string& lines, int bin, processing_settings& s) {
        config_settings config;
        std::istringstream in(lines);
        for (std::string line; std::getline(in, line);)
            readConfigLine(line + "\n", config);
        return applyConfigGeometry(config, bin, s);
    };
    {
        processing_settings s;
        EXPECT_TRUE(apply("poni='" + path + "'", 2, s).empty());
        EXPECT_EQ(s.scaleGivenBy, "poni " + path);
        EXPECT_DOUBLE_EQ(s.scale.pixelSize, 2e-4);
        EXPECT_DOUBLE_EQ(s.scale.wavelength, 5.0);
        // Image pixel 40 (its centre 40.5 pixels from the corner) is frame pixel 19.75 at bin 2,
        // image row 30 frame row 14.75.
        EXPECT_NEAR(s.beamCentreX, 19.75, 1e-9);
        EXPECT_NEAR(s.beamCentreY, 14.75, 1e-9);
        EXPECT_EQ(s.beamCentre, beam_centre_rule::given);
    }
    {
        // The config's own centre keys choose the rings' centre; the scale stays the file's.
        processing_settings s;
        EXPECT_TRUE(apply("poni='" + path + "'\nbeamCentreX=12\nbeamCentreY=13", 1, s).empty());
        EXPECT_EQ(s.beamCentreX, 12.0);
        EXPECT_EQ(s.beamCentreGivenBy, "config");
        EXPECT_EQ(s.scaleGivenBy, "poni " + path);
        EXPECT_NEAR(s.scale.beamCentreX, 40.0, 1e-9);
        processing_settings a;
        EXPECT_TRUE(apply("poni='" + path + "'\nbeamCentre='auto'", 1, a).empty());
        EXPECT_EQ(a.beamCentre, beam_centre_rule::automatic);
    }
    {
        // With the scale's keys: the poni key is left out, the keys apply.
        processing_settings s;
        const auto problems = apply("poni='" + path + "'\npixelSize=1e-4\ndetectorDistance=1\nwavelength=1", 1, s);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].keys, "poni");
        EXPECT_EQ(problems[0].text, "poni: give poni or pixelSize, detectorDistance and wavelength, not both");
        EXPECT_EQ(s.scaleGivenBy, "config");
        EXPECT_EQ(s.scale.distance, 1.0);
    }
    {
        processing_settings s;
        const auto problems = apply("poni='" + dir.path() + "/none.poni'", 1, s);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].text, "poni: " + dir.path() + "/none.poni: cannot be read: No such file or directory");
        EXPECT_FALSE(s.scale.hasScale());
        EXPECT_EQ(s.beamCentre, beam_centre_rule::standard);
    }
}

// A geometry RUMO's frames cannot carry is refused in words naming the file.
TEST(PoniGeometry, RefusesWhatAFrameCannotCarry)
{
    poni_file p;
    p.pixel1 = 75e-6;
    p.pixel2 = 172e-6;
    p.distance = 1.0;
    p.wavelength = 1e-10;
    detector_geometry g;
    EXPECT_EQ(poniGeometry(p, "a.poni", 1, g),
              "a.poni: pixels of 7.5e-05 x 0.000172 m (PixelSize1 x PixelSize2) are not square; only square pixels "
              "are supported");
    p.pixel2 = 75e-6;
    p.rot1 = 1.6;
    EXPECT_EQ(poniGeometry(p, "a.poni", 1, g), "a.poni: Rot1 1.6 and Rot2 0 turn the detector to or past the beam");
    EXPECT_FALSE(g.hasScale());
    p.rot1 = 0.0;
    EXPECT_EQ(poniGeometry(p, "a.poni", 1, g), "");
    EXPECT_TRUE(g.hasScale());
}

}  // namespace
