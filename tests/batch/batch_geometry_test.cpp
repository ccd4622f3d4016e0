// rumo-batch with the detector's geometry: where the beam centre comes from (command line,
// config, the file's own keys, the pattern, the middle), q from a scale, windows in q, the
// radial profile files, and the mistakes that stop a run before it starts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "batch/json_value.h"
#include "batch/tool_run.h"
#include "common/test_support.h"
#include "fit/porod.h"
#include "geometry/q_scale.h"
#include "io/format_002.h"
#include "io/python_fixture.h"

namespace {

// A 64 x 64 Porod pattern (p 3, isotropy 1.3) around (37.3, 29.6), rounded to counts.
const std::vector<double> truth = {2e5, 3.0, 1.0, 0.5, 1.3, 37.3, 29.6};

detector_frame patternFrame()
{
    detector_frame frame(64, 1.0);
    porod(64).simulate(truth, frame, 0.0, 3);
    for (size_t k = 0; k < frame.counts.size(); ++k) {
        frame.counts[k] = std::round(std::min(frame.counts[k], 1e9));
        frame.errors[k] = std::sqrt(std::max(frame.counts[k], 1.0));
    }
    frame.loaded = true;
    frame.sampleName = "pattern";
    return frame;
}

// The pattern as an EDF image with the given header keys (fabio writes it).
void writeEdf(const std::string& path, const std::vector<std::string>& keys)
{
    const detector_frame frame = patternFrame();
    std::string values = "64 64\n";
    for (double c : frame.counts)
        values += std::to_string(static_cast<long long>(c)) + "\n";
    writeText(path + ".values", values);
    std::vector<std::string> arguments = {"edf-header", path, path + ".values"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    const script_run run = runScript("write_detector_images.py", arguments);
    ASSERT_TRUE(run.ok()) << run.output << " (python3-fabio is needed)";
    std::remove((path + ".values").c_str());
}

// The JSON line of each file, by file name.
std::vector<json_value> jsonRun(const std::vector<std::string>& arguments, tool_run* ran = nullptr)
{
    const tool_run r = runTool(arguments);
    if (ran)
        *ran = r;
    EXPECT_EQ(r.status, 0) << r.err;
    return parseJsonLines(r.out);
}

const json_value& member(const json_value& object, const std::string& path)
{
    return memberAt(object, path, false);
}

class BatchGeometry : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = dir.file("run");
        ::mkdir(folder.c_str(), 0700);
        // The ESRF keys count from the first pixel's corner: the centre (36.5, 30.0).
        writeEdf(folder + "/a_keys.edf", {"Center_1=37.0", "Center_2=30.5"});
        writeEdf(folder + "/b_bare.edf", {});
        write_frame(folder + "/c_frame.002", patternFrame());
    }
    TempDir dir;
    std::string folder;
};

}  // namespace

TEST_F(BatchGeometry, BeamCentreComesFromTheFirstSourceThatHasOne)
{
    writeText(dir.file("centre.conf"), "beamCentreX=33\nbeamCentreY=31\n");
    struct source_case {
        const char* what;
        std::vector<std::string> options;
        const char* sources[3];   // a_keys.edf, b_bare.edf, c_frame.002
    };
    const source_case cases[] = {
        {"by default", {}, {"file", "automatic", "middle"}},
        {"config", {"--config", dir.file("centre.conf")}, {"config", "config", "config"}},
        {"command line over config", {"--config", dir.file("centre.conf"), "--beam-centre", "34:28"},
         {"command line", "command line", "command line"}},
        {"auto", {"--beam-centre", "auto"}, {"file", "automatic", "automatic"}},
        {"middle", {"--beam-centre", "middle"}, {"middle", "middle", "middle"}},
    };
    for (const source_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> arguments = {"--quiet", "--json", "-", "--output", dir.file("t.txt")};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(folder);
        const std::vector<json_value> lines = jsonRun(arguments);
        ASSERT_EQ(lines.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(member(lines[i], "geometry.beamCentreSource").text, c.sources[i]) << i;
            const json_value& centre = member(lines[i], "geometry.beamCentre");
            ASSERT_EQ(centre.items.size(), 2u);
            const std::string source = c.sources[i];
            const double x = centre.items[0].value, y = centre.items[1].value;
            if (source == "file") {
                EXPECT_EQ(x, 36.5);
                EXPECT_EQ(y, 30.0);
            } else if (source == "automatic") {
                EXPECT_NEAR(x, truth[5], 0.3);
                EXPECT_NEAR(y, truth[6], 0.3);
            } else if (source == "middle") {
                EXPECT_EQ(x, 32.0);
                EXPECT_EQ(y, 32.0);
            }
            // Each start puts the fit on the pattern.
            EXPECT_EQ(member(lines[i], "status").text, "ok");
        }
    }
}

// q of the fit window's edges from the file's scale (PSize 1 mm, 1 m, WaveLength 6 Å in
// metres) or one given on the command line, and windows given in q.
TEST_F(BatchGeometry, ScaleFromTheFileOrTheCommandLineGivesQ)
{
    writeEdf(folder + "/d_scale.edf",
             {"Center_1=37.8", "Center_2=30.1", "PSize_1=1e-3", "PSize_2=1e-3", "SampleDistance=1", "WaveLength=6e-10"});
    detector_geometry fileScale;
    fileScale.pixelSize = 1e-3;
    fileScale.distance = 1.0;
    fileScale.wavelength = 6.0;
    std::vector<json_value> lines = jsonRun({"--quiet", "--json", "-", "--output", dir.file("t.txt"), folder});
    ASSERT_EQ(lines.size(), 4u);
    const json_value& d = lines[3];
    EXPECT_EQ(member(d, "geometry.source").text, "file");
    EXPECT_DOUBLE_EQ(member(d, "geometry.wavelength").value, 6.0);
    const json_value& q = member(d, "geometry.qFitWindow");
    ASSERT_EQ(q.items.size(), 2u);
    // 5 and 25 pixels of 1 mm at 1 m with 6 Å (q_scale's hand-checked formula).
    EXPECT_NEAR(q.items[0].value, qOfRadius(fileScale, 5.0), 1e-12);
    EXPECT_NEAR(q.items[1].value, qOfRadius(fileScale, 25.0), 1e-12);
    EXPECT_NEAR(q.items[1].value, 0.02617, 1e-5);
    // With a scale the fit is in q: I0 on the q scale is the fitted I0 itself.
    EXPECT_EQ(member(d, "geometry.I0q").value, member(d, "fit").items[0].value);
    EXPECT_EQ(member(d, "geometry.I0qError").value, member(d, "fitStdErrors").items[0].value);
    EXPECT_EQ(member(d, "parameterUnits").items[0].text, "counts");
    // The frames without a scale of their own have none.
    EXPECT_EQ(member(lines[0], "geometry.source").kind, json_value::null);

    // A scale on the command line wins; the fit window given in q becomes pixels.
    lines = jsonRun({"--quiet", "--json", "-", "--output", dir.file("t.txt"), "--geometry", "2e-3:1:6",
                     "--fit-window-q", "0.01:0.05", folder});
    ASSERT_EQ(lines.size(), 4u);
    detector_geometry given = fileScale;
    given.pixelSize = 2e-3;
    for (const json_value& line : lines) {
        EXPECT_EQ(member(line, "geometry.source").text, "command line");
        const json_value& window = member(line, "geometry.fitWindow");
        ASSERT_EQ(window.items.size(), 2u) << member(line, "file").text;
        EXPECT_NEAR(window.items[0].value, radiusOfQ(given, 0.01), 1e-9);
        EXPECT_NEAR(window.items[1].value, radiusOfQ(given, 0.05), 1e-9);
    }

    // Windows in q without any scale: those frames are not fitted, and say why.
    lines = jsonRun({"--quiet", "--json", "-", "--output", dir.file("t.txt"), "--fit-window-q", "0.01:0.05", folder});
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(member(lines[0], "status").text, "no scale for the q windows");
    EXPECT_EQ(member(lines[3], "status").text, "ok");
}

// --profile writes each frame's profile over the fitted ellipse's radius; for a pattern
// without noise the mean count - bg of a bin follows the model, I0 r^-p averaged over the
// bin, and the errors are the bins' standard errors.
TEST_F(BatchGeometry, ProfileFilesFollowTheModelCurve)
{
    const std::string profiles = dir.file("profiles");
    const tool_run r = runTool({"--quiet", "--output", dir.file("t.txt"), "--profile", profiles, folder});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"a_keys.edf.dat", "b_bare.edf.dat", "c_frame.002.dat"}) {
        SCOPED_TRACE(name);
        const std::string text = readText(profiles + "/" + name);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.rfind("# RUMO radial profile\n", 0), 0u);
        EXPECT_NE(text.find("\n# radius (pixels)  I - bg (counts)  error (counts)\n"), std::string::npos);
        int compared = 0;
        for (const std::string& line : linesOf(text)) {
            if (line.empty() || line[0] == '#')
                continue;
            const std::vector<std::string> columns = wordsOf(line);
            ASSERT_EQ(columns.size(), 3u) << line;
            const double radius = std::stod(columns[0]), mean = std::stod(columns[1]), error = std::stod(columns[2]);
            EXPECT_GT(error, 0.0) << line;
            if (radius < 8 || radius > 25)
                continue;
            // The model's mean over the bin, from its two ends and middle (Simpson).
            const auto model = [](double r) { return truth[0] * std::pow(r, -truth[1]); };
            const double expected = (model(radius - 0.5) + 4 * model(radius) + model(radius + 0.5)) / 6;
            // Counts are rounded and the fitted background is not exactly the true one.
            EXPECT_NEAR(mean, expected, 0.02 * expected + 3 * error + 1.0) << line;
            ++compared;
        }
        EXPECT_GE(compared, 15);
    }
}

TEST_F(BatchGeometry, MistakesStopTheRunWithOneLine)
{
    struct mistake {
        std::vector<std::string> arguments;
        std::string line;
    };
    const mistake cases[] = {
        {{"--beam-centre", "40:600", folder},
         "rumo-batch: --beam-centre 40:600 lies outside the frame of " + folder + "/a_keys.edf (64 x 64)"},
        {{"--beam-centre", "centre", folder},
         "rumo-batch: --beam-centre takes X:Y (pixels of the frame), auto or middle, not 'centre'"},
        {{"--geometry", "0:1:6", folder},
         "rumo-batch: --geometry takes PIXEL_SIZE:DISTANCE:WAVELENGTH, three positive numbers (metres, metres, "
         "ångström), not '0:1:6'"},
        {{"--geometry", "1e-3:-1:6", folder},
         "rumo-batch: --geometry takes PIXEL_SIZE:DISTANCE:WAVELENGTH, three positive numbers (metres, metres, "
         "ångström), not '1e-3:-1:6'"},
        {{"--geometry", "1e-3:1", folder},
         "rumo-batch: --geometry takes PIXEL_SIZE:DISTANCE:WAVELENGTH, three positive numbers (metres, metres, "
         "ångström), not '1e-3:1'"},
        {{"--ellipse-rings", "30:15", folder}, "rumo-batch: --ellipse-rings 30:15: ellipse rings: need 0 < R1 < R2"},
        {{"--fit-window", "5:25", "--fit-window-q", "0.01:0.1", folder},
         "rumo-batch: give --fit-window or --fit-window-q, not both"},
        {{"--fit-window-q", "0.1:0.01", folder}, "rumo-batch: fit window in q: needs 0 <= QMIN < QMAX"},
    };
    for (const mistake& m : cases) {
        std::vector<std::string> arguments = {"--quiet", "--output", dir.file("never.txt")};
        arguments.insert(arguments.end(), m.arguments.begin(), m.arguments.end());
        const tool_run r = runTool(arguments);
        EXPECT_EQ(r.status, 2) << m.line;
        EXPECT_EQ(r.err, m.line + "\n");
        EXPECT_FALSE(std::ifstream(dir.file("never.txt")).good()) << m.line;
    }
}
