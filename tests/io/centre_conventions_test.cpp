// The beam centre as the field's own writers state it: an EDF header from pyFAI's getSPD
// (fabio), a Pilatus CBF header (fabio), an NXdetector as pyFAI writes it (h5py), in pixels
// and as a length. Each reaches the frame at the beam's pixel, in the frame's coordinates
// (pixel i's centre at i), with the pixel size, distance and wavelength in their units.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "io/file_frames.h"
#include "io/python_fixture.h"

namespace {

struct peer_file {
    const char* kind;        // the fixture's FORMAT
    const char* extension;
};

const peer_file peerFiles[] = {
    {"edf", "edf"},
    {"cbf", "cbf"},
    {"nexus-pixels", "h5"},
    {"nexus-mm", "nxs"},
};

// Writes the file; the pixel size, distance and wavelength (metres) that the writer used.
std::vector<double> writePeerFile(const std::string& path, const char* kind, double column, double row)
{
    const script_run run = runScript("write_peer_centres.py", {kind, path, std::to_string(column), std::to_string(row)});
    EXPECT_TRUE(run.ok()) << "the fixture writer failed (python3-pyfai, python3-fabio and python3-h5py for "
                          << debianPython() << "):\n" << run.output;
    std::istringstream words(run.output);
    std::vector<double> written(3, std::nan(""));
    words >> written[0] >> written[1] >> written[2];
    return written;
}

}  // namespace

TEST(CentreConventions, EachPeersCentreLandsOnTheBeamsPixel)
{
    TempDir dir;
    struct beam {
        double column, row;
    };
    // Fractions either side of a half, so that half a pixel either way fails.
    const beam beams[] = {{50.3, 40.8}, {47.0, 33.5}, {12.75, 61.2}};
    for (const peer_file& f : peerFiles) {
        for (const beam& b : beams) {
            const std::string path = dir.file(std::string("beam.") + f.extension);
            const std::vector<double> written = writePeerFile(path, f.kind, b.column, b.row);
            for (int32_t bin : {1, 2}) {
                SCOPED_TRACE(std::string(f.kind) + " beam " + std::to_string(b.column) + ", " + std::to_string(b.row) +
                             " bin " + std::to_string(bin));
                frame_load_options options;
                options.bin = bin;
                std::string problem;
                detector_frame frame(0, 1.0);
                const std::string printed =
                    capturedStdout([&] { frame = file_frames(path, options).frame(0, problem); });
                ASSERT_TRUE(frame.loaded) << problem;
                EXPECT_EQ(printed, "");
                // Block c of N pixels has its centre at image pixel cN + (N - 1) / 2.
                const double n = bin;
                EXPECT_NEAR(frame.geometry.beamCentreX, (b.column - (n - 1) / 2) / n, 0.05 / n);
                EXPECT_NEAR(frame.geometry.beamCentreY, (b.row - (n - 1) / 2) / n, 0.05 / n);
                EXPECT_NEAR(frame.geometry.pixelSize, n * written[0], 1e-12 * written[0]);
                EXPECT_NEAR(frame.geometry.distance, written[1], 1e-12 * written[1]);
                EXPECT_NEAR(frame.geometry.wavelength, written[2] * 1e10, 1e-9);
            }
        }
    }
}
