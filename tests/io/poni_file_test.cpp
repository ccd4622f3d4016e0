#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "io/poni_file.h"

namespace {

const std::string v2Body =
    "# Nota: C-Order, 1 refers to the Y axis, 2 to the X axis \n"
    "# Calibration done at Tue Jan  5 03:57:08 2027\n"
    "poni_version: 2\n"
    "Detector: Detector\n"
    "Detector_config: {\"pixel1\": 7.5e-05, \"pixel2\": 7.5e-05, \"max_shape\": [600, 500]}\n"
    "Distance: 2.0\n"
    "Poni1: 0.03\n"
    "Poni2: 0.04\n"
    "Rot1: 0.003\n"
    "Rot2: -0.002\n"
    "Rot3: 0.0\n"
    "Wavelength: 1e-10\n";

const std::string v1Body =
    "PixelSize1: 0.00015\n"
    "PixelSize2: 0.00016\n"
    "Distance: 0.446642915189\n"
    "Poni1: 0.228413453499\n"
    "Poni2: 0.272291324302\n"
    "Rot1: 0.0233130647508\n"
    "Rot2: 0.0011735285628\n"
    "Rot3: -7.22446379865e-08\n"
    "SplineFile: None\n"
    "Wavelength: 7e-11\n";

// The geometry keys after the detector's, for files that vary only the detector.
const std::string tail = "Distance: 1\nPoni1: 0\nPoni2: 0\nRot1: 0\nRot2: 0\nRot3: 0\nWavelength: 1e-10\n";

struct accepted_case {
    const char* what;
    std::string text;
    int version;
    double pixel1, pixel2, distance, poni1, poni2, rot1, rot2, rot3, wavelength;
    int64_t rows, columns;
};

// Files as pyFAI writes or reads them, and what each number must come out as.
TEST(PoniFile, ReadsWhatPyFaiReads)
{
    const std::vector<accepted_case> cases = {
        {"version 2 as pyFAI writes it", v2Body, 2, 7.5e-5, 7.5e-5, 2.0, 0.03, 0.04, 0.003, -0.002, 0.0, 1e-10, 600,
         500},
        {"version 1, no poni_version", v1Body, 1, 0.00015, 0.00016, 0.446642915189, 0.228413453499, 0.272291324302,
         0.0233130647508, 0.0011735285628, -7.22446379865e-08, 7e-11, 0, 0},
        {"keys in any case, CRLF, blanks, Dist, the last line of a key",
         "poni_version:1\r\n  pixelsize1 :  1e-4 \r\nPIXELSIZE2: 1e-4\r\nDist: 3\r\nPoni1: 9\r\nPoni1: 0.01\r\n"
         "poni2: 0.02\r\nrot1: 0\r\nROT2: 0\r\nRot3: 0.5\r\nwavelength: 1.5e-10\r\n",
         1, 1e-4, 1e-4, 3.0, 0.01, 0.02, 0.0, 0.0, 0.5, 1.5e-10, 0, 0},
        {"a named Pilatus, version 1, its family's pixel", "Detector: Pilatus1M\n" + tail, 1, 172e-6, 172e-6, 1, 0, 0,
         0, 0, 0, 1e-10, 0, 0},
        {"a named Eiger, version 2, empty Detector_config",
         "poni_version: 2\nDetector: Eiger4M\nDetector_config: {}\n" + tail, 2, 75e-6, 75e-6, 1, 0, 0, 0, 0, 0, 1e-10,
         0, 0},
        {"Detector_config with members it does not use",
         "poni_version: 2\nDetector: Detector\nDetector_config: {\"pixel2\": 2e-4, \"x\": [1, {\"a\": null}], "
         "\"s\": \"a \\\"q\\\" b\", \"t\": true, \"pixel1\": 1e-4, \"max_shape\": null}\n" + tail,
         2, 1e-4, 2e-4, 1, 0, 0, 0, 0, 0, 1e-10, 0, 0},
        {"a comment that holds a key", "# Distance: 5\n" + tail + "#Wavelength: 9\nPixelSize1: 1\nPixelSize2: 1\n", 1,
         1, 1, 1, 0, 0, 0, 0, 0, 1e-10, 0, 0},
    };
    for (const accepted_case& c : cases) {
        SCOPED_TRACE(c.what);
        poni_file p;
        ASSERT_EQ(parsePoniText(c.text, "a.poni", p), "");
        EXPECT_EQ(p.version, c.version);
        EXPECT_EQ(p.pixel1, c.pixel1);
        EXPECT_EQ(p.pixel2, c.pixel2);
        EXPECT_EQ(p.distance, c.distance);
        EXPECT_EQ(p.poni1, c.poni1);
        EXPECT_EQ(p.poni2, c.poni2);
        EXPECT_EQ(p.rot1, c.rot1);
        EXPECT_EQ(p.rot2, c.rot2);
        EXPECT_EQ(p.rot3, c.rot3);
        EXPECT_EQ(p.wavelength, c.wavelength);
        EXPECT_EQ(p.maxRows, c.rows);
        EXPECT_EQ(p.maxColumns, c.columns);
    }
}

// An executable's first bytes, NUL bytes and a ':' among them.
const char elfJunk[] = "\x7f" "ELF\x02\x01\x01\0\0\0:\xff\xfe";

std::string without(std::string text, const std::string& line)
{
    const size_t at = text.find(line);
    if (at != std::string::npos)
        text.erase(at, line.size());
    return text;
}

std::string replaced(std::string text, const std::string& line, const std::string& by)
{
    const size_t at = text.find(line);
    if (at != std::string::npos)
        text.replace(at, line.size(), by);
    return text;
}

// Every file that cannot give a whole geometry is refused in words naming the file and the key.
TEST(PoniFile, RefusesWhatCannotGiveAGeometry)
{
    const std::string generic = "poni_version: 2\nDetector: Detector\nDetector_config: ";
    const struct {
        const char* what;
        std::string text;
        std::string problem;
    } cases[] = {
        {"empty", "", "a.poni: no PixelSize1"},
        {"no Distance", without(v2Body, "Distance: 2.0\n"), "a.poni: no Distance"},
        {"no Poni1", without(v2Body, "Poni1: 0.03\n"), "a.poni: no Poni1"},
        {"no Rot3", without(v2Body, "Rot3: 0.0\n"), "a.poni: no Rot3"},
        {"no Wavelength", without(v1Body, "Wavelength: 7e-11\n"), "a.poni: no Wavelength"},
        {"no PixelSize2", without(v1Body, "PixelSize2: 0.00016\n"), "a.poni: no PixelSize2"},
        {"Distance no number", replaced(v2Body, "Distance: 2.0", "Distance: two"),
         "a.poni: Distance: needs a positive number, not 'two'"},
        {"Distance with a unit", replaced(v2Body, "Distance: 2.0", "Distance: 2.0 m"),
         "a.poni: Distance: needs a positive number, not '2.0 m'"},
        {"Distance zero", replaced(v2Body, "Distance: 2.0", "Distance: 0"), "a.poni: Distance: needs a positive"},
        {"Wavelength negative", replaced(v1Body, "Wavelength: 7e-11", "Wavelength: -7e-11"),
         "a.poni: Wavelength: needs a positive number"},
        {"Poni1 nan", replaced(v2Body, "Poni1: 0.03", "Poni1: nan"), "a.poni: Poni1: needs a finite number, not 'nan'"},
        {"Rot2 infinite", replaced(v2Body, "Rot2: -0.002", "Rot2: inf"), "a.poni: Rot2: needs a finite number"},
        {"Rot1 hexadecimal", replaced(v2Body, "Rot1: 0.003", "Rot1: 0x1p-3"), "a.poni: Rot1: needs a finite number"},
        {"version 3", replaced(v2Body, "poni_version: 2", "poni_version: 3"), "a.poni: poni_version 3 is not 1 or 2"},
        {"version 2.0", replaced(v2Body, "poni_version: 2", "poni_version: 2.0"), "poni_version 2.0 is not 1 or 2"},
        {"version 2 without Detector_config",
         without(v2Body, "Detector_config: {\"pixel1\": 7.5e-05, \"pixel2\": 7.5e-05, \"max_shape\": [600, 500]}\n"),
         "a.poni: no Detector_config"},
        {"version 2 without Detector", without(v2Body, "Detector: Detector\n"), "a.poni: no Detector"},
        {"Detector_config garbage", generic + "pixel1=1e-4\n" + tail, "a.poni: Detector_config: not a JSON object"},
        {"Detector_config open", generic + "{\"pixel1\": 1e-4\n" + tail, "a.poni: Detector_config: ',' or '}'"},
        {"Detector_config text after it", generic + "{} {}\n" + tail, "a.poni: Detector_config: text after the object"},
        {"Detector_config deep", generic + "{\"a\": " + std::string(100000, '[') + "\n" + tail,
         "a.poni: Detector_config: nested deeper than"},
        {"Detector_config unterminated text", generic + "{\"pixel1\n" + tail, "a text without its closing quote"},
        {"generic detector without pixel1", generic + "{\"pixel2\": 1e-4}\n" + tail,
         "a.poni: Detector_config: no pixel1 (the detector 'Detector' gives no pixel size)"},
        {"named detector unknown", "poni_version: 2\nDetector: Mar345\nDetector_config: {}\n" + tail,
         "Detector_config: no pixel1 (the detector 'Mar345' gives no pixel size)"},
        {"version 1 named detector unknown", "Detector: Mar345\n" + tail, "a.poni: no PixelSize1"},
        {"pixel1 a text", generic + "{\"pixel1\": \"1e-4\", \"pixel2\": 1e-4}\n" + tail,
         "a.poni: Detector_config: pixel1 needs a positive number"},
        {"pixel2 NaN", generic + "{\"pixel1\": 1e-4, \"pixel2\": NaN}\n" + tail, "pixel2 needs a positive number"},
        {"pixel1 negative", generic + "{\"pixel1\": -1e-4, \"pixel2\": 1e-4}\n" + tail, "pixel1 needs a positive"},
        {"spline, version 1", replaced(v1Body, "SplineFile: None", "SplineFile: /data/frelon.spline"),
         "a.poni: SplineFile: a distortion spline ('/data/frelon.spline') is not supported"},
        {"spline, version 2", generic + "{\"pixel1\": 1e-4, \"pixel2\": 1e-4, \"splineFile\": \"a.spline\"}\n" + tail,
         "a.poni: Detector_config: splineFile: a distortion spline is not supported"},
        {"orientation flipped", generic + "{\"pixel1\": 1e-4, \"pixel2\": 1e-4, \"orientation\": 2}\n" + tail,
         "Detector_config: orientation: only 3"},
        {"max_shape of one number", generic + "{\"pixel1\": 1e-4, \"pixel2\": 1e-4, \"max_shape\": [5]}\n" + tail,
         "Detector_config: max_shape needs two whole numbers"},
        {"binary junk", std::string(elfJunk, sizeof elfJunk - 1), "a.poni: no PixelSize1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        poni_file p;
        p.distance = 42.0;
        const std::string problem = parsePoniText(c.text, "a.poni", p);
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_EQ(p.distance, 42.0) << "a refused file changes nothing";
    }
}

TEST(PoniFile, ReadsAFileAndRefusesWhatIsNone)
{
    TempDir dir;
    const std::string path = dir.path() + "/a.poni";
    writeText(path, v2Body);
    poni_file p;
    EXPECT_EQ(readPoniFile(path, p), "");
    EXPECT_EQ(p.distance, 2.0);

    EXPECT_EQ(readPoniFile(dir.path() + "/none.poni", p), dir.path() + "/none.poni: cannot be read: No such file or directory");
    EXPECT_EQ(readPoniFile(dir.path(), p), dir.path() + ": cannot be read: Is a directory");
    // An endless input and a file of comments beyond the limit stop at it.
    EXPECT_EQ(readPoniFile("/dev/zero", p), "/dev/zero: holds more than 16777216 bytes, not a PONI file");
    {
        std::ofstream out(dir.path() + "/huge.poni", std::ios::binary);
        out << v2Body;
        const std::string comment = "#" + std::string(1023, 'c') + "\n";
        for (int i = 0; i < 16 * 1024 + 1; ++i)
            out << comment;
    }
    EXPECT_NE(readPoniFile(dir.path() + "/huge.poni", p).find("holds more than 16777216 bytes"), std::string::npos);
}

}  // namespace

namespace {

// The fuzzer's seeds are PONI files the reader takes.
TEST(PoniFile, ReadsEverySeedOfTheCorpus)
{
    for (const char* name : {"v1_legacy.poni", "v2_generic.poni", "v2_named.poni", "v2_crlf_members.poni"}) {
        SCOPED_TRACE(name);
        poni_file p;
        EXPECT_EQ(readPoniFile(std::string(RUMO_SOURCE_DIR) + "/tests/corpus/poni/" + name, p), "");
        EXPECT_GT(p.pixel1, 0.0);
    }
}

}  // namespace
