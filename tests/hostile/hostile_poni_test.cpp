// PONI files that are missing, endless, oversized, garbled or not a geometry RUMO can use:
// refused before the run with one line naming the file and the key; the file stays as it was.
#include <sys/stat.h>

#include <fstream>

#include "hostile/hostile_case.h"

namespace {

const std::string goodPoni =
    "poni_version: 2\nDetector: Detector\nDetector_config: {\"pixel1\": 1e-4, \"pixel2\": 1e-4}\n"
    "Distance: 2.0\nPoni1: 0.05\nPoni2: 0.06\nRot1: 0.003\nRot2: -0.002\nRot3: 0.0\nWavelength: 1e-10\n";

std::function<void(const std::string&)> poniFile(const std::string& text)
{
    return [text](const std::string& dir) {
        writeText(dir + "/a.poni", text);
        ::mkdir((dir + "/in").c_str(), 0755);
    };
}

// A PNG's first bytes, NUL bytes and a ':' among them.
const char pngJunk[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR:\xff\xfe\0";

std::string replaced(std::string text, const std::string& what, const std::string& by)
{
    text.replace(text.find(what), what.size(), by);
    return text;
}

const std::vector<std::string> poniRun = {"--poni", "{dir}/a.poni", "--output", "{dir}/r.txt", "{dir}/in"};

const std::vector<hostile_case> poniCases = {
    {"poni_missing", poniFile(goodPoni), RUMO_BATCH, {"--poni", "{dir}/none.poni", "{dir}/in"}, 2,
     "rumo-batch: --poni {dir}/none.poni: cannot be read: No such file or directory", {}, {}},
    {"poni_folder", poniFile(goodPoni), RUMO_BATCH, {"--poni", "{dir}/in", "{dir}/in"}, 2,
     "rumo-batch: --poni {dir}/in: cannot be read: Is a directory", {}, {}},
    {"poni_dev_zero", poniFile(goodPoni), RUMO_BATCH, {"--poni", "/dev/zero", "{dir}/in"}, 2,
     "rumo-batch: --poni /dev/zero: holds more than 16777216 bytes, not a PONI file", {}, {}},
    {"poni_huge",
     [](const std::string& dir) {
         ::mkdir((dir + "/in").c_str(), 0755);
         std::ofstream out(dir + "/a.poni", std::ios::binary);
         out << goodPoni;
         const std::string line(1 << 20, '#');
         for (int i = 0; i < 17; ++i)
             out << line;
     },
     RUMO_BATCH, poniRun, 2, "rumo-batch: --poni {dir}/a.poni: holds more than 16777216 bytes", {"a.poni"}, {}},
    {"poni_binary_junk", poniFile(std::string(pngJunk, sizeof pngJunk - 1)), RUMO_BATCH, poniRun, 2,
     "rumo-batch: --poni {dir}/a.poni: no PixelSize1", {"a.poni", "r.txt"}, {}},
    {"poni_no_distance", poniFile(replaced(goodPoni, "Distance: 2.0\n", "")), RUMO_BATCH, poniRun, 2,
     "rumo-batch: --poni {dir}/a.poni: no Distance", {"a.poni", "r.txt"}, {}},
    {"poni_no_wavelength", poniFile(replaced(goodPoni, "Wavelength: 1e-10\n", "")), RUMO_BATCH, poniRun, 2,
     "rumo-batch: --poni {dir}/a.poni: no Wavelength", {"a.poni"}, {}},
    {"poni_distance_garbage", poniFile(replaced(goodPoni, "Distance: 2.0", "Distance: 2.0.0")), RUMO_BATCH, poniRun,
     2, "rumo-batch: --poni {dir}/a.poni: Distance: needs a positive number, not '2.0.0'", {"a.poni"}, {}},
    {"poni_rotation_nan", poniFile(replaced(goodPoni, "Rot1: 0.003", "Rot1: nan")), RUMO_BATCH, poniRun, 2,
     "rumo-batch: --poni {dir}/a.poni: Rot1: needs a finite number, not 'nan'", {"a.poni"}, {}},
    {"poni_version_9", poniFile(replaced(goodPoni, "poni_version: 2", "poni_version: 9")), RUMO_BATCH, poniRun, 2,
     "rumo-batch: --poni {dir}/a.poni: poni_version 9 is not 1 or 2", {"a.poni"}, {}},
    {"poni_config_not_json",
     poniFile(replaced(goodPoni, "{\"pixel1\": 1e-4, \"pixel2\": 1e-4}", "{'pixel1': 1e-4}")), RUMO_BATCH, poniRun,
     2, "rumo-batch: --poni {dir}/a.poni: Detector_config: a text in quotes expected at character 2", {"a.poni"}, {}},
    {"poni_config_deep",
     poniFile(replaced(goodPoni, "{\"pixel1\": 1e-4, \"pixel2\": 1e-4}", "{\"a\": " + std::string(1 << 20, '['))),
     RUMO_BATCH, poniRun, 2, "rumo-batch: --poni {dir}/a.poni: Detector_config: nested deeper than 32 levels",
     {"a.poni"}, {}},
    {"poni_pixels_not_square", poniFile(replaced(goodPoni, "\"pixel2\": 1e-4", "\"pixel2\": 2e-4")), RUMO_BATCH,
     poniRun, 2, "rumo-batch: --poni {dir}/a.poni: pixels of 0.0001 x 0.0002 m (PixelSize1 x PixelSize2) are not "
     "square", {"a.poni"}, {}},
    {"poni_detector_edge_on", poniFile(replaced(goodPoni, "Rot2: -0.002", "Rot2: 1.6")), RUMO_BATCH,
     poniRun, 2, "rumo-batch: --poni {dir}/a.poni: Rot1 0.003 and Rot2 1.6 turn the detector to or past the beam",
     {"a.poni"}, {}},
    {"poni_and_geometry", poniFile(goodPoni), RUMO_BATCH,
     {"--poni", "{dir}/a.poni", "--geometry", "1e-4:2:1", "{dir}/in"}, 2, "rumo-batch: give --geometry or --poni, "
     "not both", {"a.poni"}, {}},
    {"poni_config_key_missing_file",
     [](const std::string& dir) {
         ::mkdir((dir + "/in").c_str(), 0755);
         writeText(dir + "/c.conf", "poni='" + dir + "/none.poni'\n");
     },
     RUMO_BATCH, {"--config", "{dir}/c.conf", "{dir}/in"}, 2,
     "rumo-batch: config {dir}/c.conf: poni: {dir}/none.poni: cannot be read", {"c.conf"}, {}},
    // A beam off the frame is where a tilt puts it: the run goes on around the next centre.
    {"poni_beam_off_the_frame",
     [](const std::string& dir) {
         poniFile(goodPoni)(dir);
         writeText(dir + "/in/f.002", readText(std::string(RUMO_SOURCE_DIR) + "/examples/01_isotropic.002"));
     },
     RUMO_BATCH, poniRun, 0, "Beam centre not used : the centre given (539.5, 459.5) lies outside the frame (0..63 x 0..63), the middle "
     "centre used in {dir}/in/f.002", {"a.poni", "in/f.002"}, {}},
};

class HostilePoni : public ::testing::TestWithParam<hostile_case> {};

TEST_P(HostilePoni, RefusedOrDoneWithoutLoss) { runHostile(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, HostilePoni, ::testing::ValuesIn(poniCases),
                         [](const ::testing::TestParamInfo<hostile_case>& info) { return caseName(info.param); });

}  // namespace
