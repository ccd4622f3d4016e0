// Messages where they belong: every message of rumo-batch and rumo-convert on standard
// error, naming its file and saying what failed; standard output empty where no data was
// asked for; one validation, so that the same value gets the same words everywhere.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fit/porod.h"
#include "frame/detector_frame.h"
#include "hostile/hostile_case.h"
#include "io/format_002.h"

namespace {

// A Porod pattern of this side, centred in it.
void writePattern(const std::string& path, int side)
{
    detector_frame frame(side, 1.0);
    const double c = side / 2.0;
    porod(side).simulate({1e6, 3.2, 2.0, 0.7, 1.4, c + 0.4, c - 0.3}, frame, 0.03, 3);
    frame.loaded = true;
    capturedStdout([&] { write_frame(path, frame); });
}

// An EDF image of 16 x 16 floats, little-endian, with these header lines.
void writeEdf(const std::string& path, const std::string& keys)
{
    std::string header = "{\nHeaderID = EH:000001:000000:000000 ;\nImage = 1 ;\nByteOrder = LowByteFirst ;\n"
                         "DataType = FloatValue ;\nDim_1 = 16 ;\nDim_2 = 16 ;\nSize = 1024 ;\n" +
                         keys;
    header.resize(510, ' ');
    header += "}\n";
    std::string data;
    for (int i = 0; i < 256; ++i) {
        const double dx = i % 16 - 8, dy = i / 16 - 8;
        const float value = static_cast<float>(100.0 / (1.0 + dx * dx + dy * dy));
        char bytes[4];
        std::memcpy(bytes, &value, 4);
        data.append(bytes, 4);
    }
    writeText(path, header + data);
}

const std::string oldTable = "an old table\n";

// One frame of 64 pixels a side in d/, and an old table beside it that a refused run keeps.
void oneFrame(const std::string& dir)
{
    ::mkdir((dir + "/d").c_str(), 0777);
    writePattern(dir + "/d/a.002", 64);
    writeText(dir + "/d/results.txt", oldTable);
}

// A frame of 128 pixels a side, then one of 64: a centre that only the first holds.
void twoSizes(const std::string& dir)
{
    ::mkdir((dir + "/d").c_str(), 0777);
    writePattern(dir + "/d/a.002", 128);
    writePattern(dir + "/d/b.002", 64);
}

// The run finished and wrote a line for each frame, under the header.
std::function<void(const std::string&, const child_run&)> tableLines(size_t frames)
{
    return [frames](const std::string& dir, const child_run&) {
        EXPECT_EQ(linesOf(readText(dir + "/d/results.txt")).size(), frames + 1);
    };
}

const std::vector<std::string> frameAndTable = {"d/a.002", "d/results.txt"};

const std::vector<hostile_case> messageCases = {
    // Standard error alone, with the file and why.
    {"mask_missing", oneFrame, RUMO_BATCH, {"--quiet", "--mask", "{dir}/missing.002", "{dir}/d"}, 2,
     "rumo-batch: cannot read the mask {dir}/missing.002: cannot open the file: No such file or directory", frameAndTable, {}},
    {"convert_mask_missing", oneFrame, RUMO_CONVERT, {"--mask", "{dir}/missing.002", "{dir}/d/a.002", "{dir}/o.002"},
     2, "rumo-convert: cannot read the mask {dir}/missing.002: cannot open the file: No such file or directory", {"d/a.002", "o.002"}, {}},
    {"convert_input_unreadable",
     [](const std::string& dir) { writeText(dir + "/bad.002", "no frame here\n"); }, RUMO_CONVERT,
     {"{dir}/bad.002", "{dir}/o.002"}, 2, "rumo-convert: cannot read {dir}/bad.002: no DataSize line",
     {"bad.002", "o.002"}, {}},
    // A centre given: refused on the first frame; a later frame it lies outside says so.
    {"beam_centre_outside_the_first_frame", oneFrame, RUMO_BATCH,
     {"--quiet", "--beam-centre", "500:500", "{dir}/d"}, 2,
     "rumo-batch: --beam-centre 500:500 lies outside the frame of {dir}/d/a.002 (64 x 64)", frameAndTable, {}},
    {"beam_centre_outside_a_later_frame", twoSizes, RUMO_BATCH, {"--quiet", "--beam-centre", "100:70", "{dir}/d"}, 0,
     "Beam centre not used : the centre given (100, 70) lies outside the frame (0..63 x 0..63), the middle centre "
     "used in {dir}/d/b.002",
     {"d/a.002", "d/b.002"}, {}, tableLines(2)},
    // q windows: a frame without a scale, and a window beyond the geometry's reach.
    {"q_window_without_a_scale", oneFrame, RUMO_BATCH, {"--quiet", "--fit-window-q", "0.01:0.05", "{dir}/d"}, 0,
     "Frame not fitted : no scale for the q windows: the frame has no pixel size, distance and wavelength, and none "
     "was given in {dir}/d/a.002",
     {"d/a.002"}, {}, tableLines(1)},
    {"q_window_beyond_reach", oneFrame, RUMO_BATCH,
     {"--quiet", "--geometry", "1e-3:1:6", "--fit-window-q", "0.5:5", "{dir}/d"}, 0,
     "Frame not fitted : q window not usable: fit window in q 0.5..5 1/\u00C5 lies beyond the frame's q range: this "
     "geometry sees q below 1.48096 1/\u00C5, the frame's pixels at most 0.0944919 1/\u00C5 in {dir}/d/a.002",
     {"d/a.002"}, {}, tableLines(1)},
    {"regression_window_q_from_zero", oneFrame, RUMO_BATCH,
     {"--quiet", "--geometry", "1e-3:1:6", "--regression-window-q", "0:0.05", "{dir}/d"}, 2,
     "rumo-batch: regression window in q: needs 0 < QMIN < QMAX", frameAndTable, {}},
    // Held values outside the parameter's range.
    {"fix_p_negative", oneFrame, RUMO_BATCH, {"--quiet", "--fix", "p=-1", "{dir}/d"}, 2,
     "rumo-batch: --fix p=-1: fixed parameter p: needs a value within 0..10", frameAndTable, {}},
    {"fix_isotropy_below_one", oneFrame, RUMO_BATCH, {"--quiet", "--fix", "isotropy=0.5", "{dir}/d"}, 2,
     "rumo-batch: --fix isotropy=0.5: fixed parameter isotropy: needs a value of at least 1", frameAndTable, {}},
    {"fix_theta_beyond_pi", oneFrame, RUMO_BATCH, {"--quiet", "--model", "auto", "--fix", "theta=100", "{dir}/d"}, 2,
     "rumo-batch: --fix theta=100: fixed parameter theta: needs a value within 0..3.14159 rad", frameAndTable, {}},
    // Binning and the ellipse rings, in the words Python and the window use.
    {"bin_zero", oneFrame, RUMO_BATCH, {"--quiet", "--bin", "0", "{dir}/d"}, 2,
     "rumo-batch: --bin 0: binning: needs a whole number from 1 to 1024", frameAndTable, {}},
    {"bin_negative", oneFrame, RUMO_BATCH, {"--quiet", "--bin", "-2", "{dir}/d"}, 2,
     "rumo-batch: --bin -2: binning: needs a whole number from 1 to 1024", frameAndTable, {}},
    {"convert_bin_beyond_the_limit", oneFrame, RUMO_CONVERT, {"--bin", "2000", "{dir}/d/a.002", "{dir}/o.002"}, 2,
     "rumo-convert: --bin 2000: binning: needs a whole number from 1 to 1024", {"d/a.002", "o.002"}, {}},
    {"ellipse_rings_reversed", oneFrame, RUMO_BATCH, {"--quiet", "--ellipse-rings", "30:15", "{dir}/d"}, 2,
     "rumo-batch: --ellipse-rings 30:15: ellipse rings: need 0 < R1 < R2", frameAndTable, {}},
    // Two negative ends are no band: refused, not taken for the fit window.
    {"azimuthal_band_negative", oneFrame, RUMO_BATCH, {"--quiet", "--azimuthal-band", "-5:-3", "{dir}/d"}, 2,
     "rumo-batch: --azimuthal-band -5:-3: azimuthal band: needs 0 <= RMIN < RMAX", frameAndTable, {}},
    // The configuration: the same words as the window logs for the key.
    {"config_bad_pixel_size",
     [](const std::string& dir) {
         oneFrame(dir);
         writeText(dir + "/rumogui.conf", "model='broad-peak'\npixelSize=-1\n");
     },
     RUMO_BATCH, {"--quiet", "--config", "{dir}/rumogui.conf", "{dir}/d"}, 2,
     "rumo-batch: config {dir}/rumogui.conf: pixelSize, detectorDistance and wavelength: geometry: needs positive "
     "pixel size, distance and wavelength",
     {"d/a.002", "d/results.txt", "rumogui.conf"}, {}},
    {"config_reversed_rings",
     [](const std::string& dir) {
         oneFrame(dir);
         writeText(dir + "/rumogui.conf", "minRadius_ellipse=30\nmaxRadius_ellipse=15\n");
     },
     RUMO_BATCH, {"--quiet", "--config", "{dir}/rumogui.conf", "{dir}/d"}, 2,
     "rumo-batch: config {dir}/rumogui.conf: minRadius_ellipse and maxRadius_ellipse: ellipse rings: need 0 < R1 < "
     "R2",
     {"d/a.002", "d/results.txt", "rumogui.conf"}, {}},
    // A model or statistic that names none: the same words from the option and the key.
    {"model_unknown", oneFrame, RUMO_BATCH, {"--quiet", "--model", "guinier", "{dir}/d"}, 2,
     "rumo-batch: --model guinier: model: 'guinier' is not one of porod, correlation-length, broad-peak, auto",
     frameAndTable, {}},
    {"statistic_unknown", oneFrame, RUMO_BATCH, {"--quiet", "--statistic", "Poisson", "{dir}/d"}, 2,
     "rumo-batch: --statistic Poisson: statistic: 'Poisson' is not one of chi2, poisson, auto", frameAndTable, {}},
    {"config_model_unknown",
     [](const std::string& dir) {
         oneFrame(dir);
         writeText(dir + "/rumogui.conf", "model='guinier'\n");
     },
     RUMO_BATCH, {"--quiet", "--config", "{dir}/rumogui.conf", "{dir}/d"}, 2,
     "rumo-batch: config {dir}/rumogui.conf: model: 'guinier' is not one of porod, correlation-length, broad-peak, "
     "auto",
     {"d/a.002", "d/results.txt", "rumogui.conf"}, {}},
    {"config_statistic_unknown",
     [](const std::string& dir) {
         oneFrame(dir);
         writeText(dir + "/rumogui.conf", "statistic='likelihood'\n");
     },
     RUMO_BATCH, {"--quiet", "--config", "{dir}/rumogui.conf", "{dir}/d"}, 2,
     "rumo-batch: config {dir}/rumogui.conf: statistic: 'likelihood' is not one of chi2, poisson, auto",
     {"d/a.002", "d/results.txt", "rumogui.conf"}, {}},
    // Values present but unusable in the configuration: judged, not taken for no line.
    {"config_negative_ring",
     [](const std::string& dir) {
         oneFrame(dir);
         writeText(dir + "/rumogui.conf", "minRadius_ellipse=-5\nmaxRadius_ellipse=30\n");
     },
     RUMO_BATCH, {"--quiet", "--config", "{dir}/rumogui.conf", "{dir}/d"}, 2,
     "rumo-batch: config {dir}/rumogui.conf: minRadius_ellipse and maxRadius_ellipse: ellipse rings: need 0 < R1 < "
     "R2",
     {"d/a.002", "d/results.txt", "rumogui.conf"}, {}},
    {"config_negative_band",
     [](const std::string& dir) {
         oneFrame(dir);
         writeText(dir + "/rumogui.conf", "minRadius_azimuthal=-5\nmaxRadius_azimuthal=-3\n");
     },
     RUMO_BATCH, {"--quiet", "--config", "{dir}/rumogui.conf", "{dir}/d"}, 2, "azimuthal band: needs 0 <= RMIN < RMAX",
     {"d/a.002", "d/results.txt", "rumogui.conf"}, {}},
    {"config_wavelength_not_a_number",
     [](const std::string& dir) {
         oneFrame(dir);
         writeText(dir + "/rumogui.conf", "pixelSize=1e-3\ndetectorDistance=1\nwavelength=six\n");
     },
     RUMO_BATCH, {"--quiet", "--config", "{dir}/rumogui.conf", "{dir}/d"}, 2,
     "rumo-batch: config {dir}/rumogui.conf: wavelength: needs a number, not 'six'",
     {"d/a.002", "d/results.txt", "rumogui.conf"}, {}},
    {"config_model_unquoted",
     [](const std::string& dir) {
         oneFrame(dir);
         writeText(dir + "/rumogui.conf", "model=broad-peak\n");
     },
     RUMO_BATCH, {"--quiet", "--config", "{dir}/rumogui.conf", "{dir}/d"}, 2,
     "rumo-batch: config {dir}/rumogui.conf: model: needs its value in single quotes, not broad-peak",
     {"d/a.002", "d/results.txt", "rumogui.conf"}, {}},
    // The window's own keys are no business of rumo-batch's.
    {"config_window_key_unusable",
     [](const std::string& dir) {
         oneFrame(dir);
         writeText(dir + "/rumogui.conf", "rowsDown=yes\ncolourScale=linear\n");
     },
     RUMO_BATCH, {"--quiet", "--config", "{dir}/rumogui.conf", "{dir}/d"}, 0, "", {"d/a.002", "rumogui.conf"}, {},
     tableLines(1)},
    // A frame that cannot be opened says why.
    {"frame_link_loop", [](const std::string& dir) { ::symlink("l.002", (dir + "/l.002").c_str()); }, RUMO_CONVERT,
     {"{dir}/l.002", "{dir}/o.002"}, 2,
     "rumo-convert: cannot read {dir}/l.002: cannot open the file: Too many levels of symbolic links", {"o.002"}, {}},
    // EDF keys that cannot be used: one note each, naming the file; the frame is processed.
    {"edf_wavelength_and_lone_centre",
     [](const std::string& dir) {
         ::mkdir((dir + "/e").c_str(), 0777);
         writeEdf(dir + "/e/w.edf", "Center_1 = 8 ;\nWaveLength = 1e300 ;\nPSize_1 = 1e-3 ;\nSampleDistance = 1 ;\n");
     },
     RUMO_BATCH, {"--quiet", "{dir}/e"}, 0, "EDF WaveLength: out of range ('1e300'), ignored in {dir}/e/w.edf",
     {"e/w.edf"}, {},
     [](const std::string& dir, const child_run& run) {
         EXPECT_NE(run.err.find("EDF Center_1: without Center_2, ignored in " + dir + "/e/w.edf"), std::string::npos)
             << run.err;
         EXPECT_EQ(linesOf(readText(dir + "/e/results.txt")).size(), 2u);
     }},
};

class HostileMessages : public ::testing::TestWithParam<hostile_case> {};

// No case asks for data on standard output: it stays empty.
TEST_P(HostileMessages, OnStandardErrorNamingTheFile)
{
    const child_run run = runHostile(GetParam());
    EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileMessages, ::testing::ValuesIn(messageCases),
                         [](const ::testing::TestParamInfo<hostile_case>& info) { return caseName(info.param); });

}  // namespace
