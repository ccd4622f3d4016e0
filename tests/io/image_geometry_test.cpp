// The detector geometry that instruments record in EDF, CBF and NeXus files, as it reaches
// the frame: in the frame's pixels and in metres and ångström; a key the file has but that
// cannot be used is dropped with one note naming it, printed with the file's path, and the
// frame loads all the same. Files without such keys print nothing new.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "io/file_frames.h"
#include "io/format_002.h"
#include "io/python_fixture.h"
#include "support/messages.h"

namespace {

const double none = std::numeric_limits<double>::quiet_NaN();

// 80 columns by 60 rows: a frame of side 80, whose last pixel coordinate is 79.
test_array detectorCounts()
{
    return arrayOf(60, 80, [](int j, int i) { return (j * 80 + i) % 97 + 1.0; });
}

enum class format { edf, cbf, nexus };

const char* nameOf(format f) { return f == format::edf ? "edf" : f == format::cbf ? "cbf" : "h5"; }

// Writes the counts with the format's independent writer and its metadata: EDF header lines
// "KEY=VALUE" (fabio), CBF mini-header lines (fabio), NeXus "PATH=VALUE[@UNITS]" below /scan_1
// (h5py), with classes "PATH=NX_CLASS" for groups not named after their class.
std::string writeFile(const TempDir& dir, const std::string& name, format f, const std::vector<std::string>& metadata,
                      const std::vector<std::string>& classes = {})
{
    const std::string path = dir.file(name + "." + nameOf(f));
    const std::string values = dir.file(name + ".values");
    writeValues(values, detectorCounts());
    script_run run;
    if (f == format::edf) {
        std::vector<std::string> arguments = {"edf-header", path, values};
        arguments.insert(arguments.end(), metadata.begin(), metadata.end());
        run = runScript("write_detector_images.py", arguments);
    } else if (f == format::cbf) {
        std::string header;
        for (const std::string& line : metadata)
            header += line + "\n";
        writeText(dir.file(name + ".header"), header);
        std::vector<std::string> arguments = {path, "int32", values};
        if (!metadata.empty())
            arguments.insert(arguments.begin(), {"--header", dir.file(name + ".header")});
        run = runScript("write_cbf_image.py", arguments);
    } else {
        std::vector<std::string> arguments = {path, "nexus", "int32", values};
        if (!metadata.empty()) {
            arguments.push_back("--metadata");
            arguments.insert(arguments.end(), metadata.begin(), metadata.end());
        }
        if (!classes.empty()) {
            arguments.push_back("--nx-class");
            arguments.insert(arguments.end(), classes.begin(), classes.end());
        }
        run = runScript("write_hdf5_image.py", arguments);
    }
    EXPECT_TRUE(run.ok()) << "the fixture writer failed (python3-fabio and python3-h5py for " << debianPython()
                          << "):\n" << run.output;
    return path;
}

struct loaded_frame {
    detector_frame frame;
    std::string problem;
    std::string printed;
};

loaded_frame load(const std::string& path, int32_t bin = 1, int32_t index = 0)
{
    frame_load_options options;
    options.bin = bin;
    loaded_frame loaded;
    loaded.printed = capturedStdout([&] { loaded.frame = file_frames(path, options).frame(index, loaded.problem); });
    return loaded;
}

// Each value as expected, NaN where NaN is, to 1e-12 of its size (the units are converted).
void expectGeometry(const detector_geometry& got, const detector_geometry& expected)
{
    const auto same = [](const char* what, double value, double want) {
        if (std::isnan(want))
            EXPECT_TRUE(std::isnan(value)) << what << " " << value << ", expected none";
        else
            EXPECT_NEAR(value, want, 1e-12 * std::fabs(want)) << what;
    };
    same("beam centre x", got.beamCentreX, expected.beamCentreX);
    same("beam centre y", got.beamCentreY, expected.beamCentreY);
    same("pixel size", got.pixelSize, expected.pixelSize);
    same("distance", got.distance, expected.distance);
    same("wavelength", got.wavelength, expected.wavelength);
}

detector_geometry geometryOf(double x, double y, double pixel, double distance, double wavelength)
{
    detector_geometry g;
    g.beamCentreX = x;
    g.beamCentreY = y;
    g.pixelSize = pixel;
    g.distance = distance;
    g.wavelength = wavelength;
    return g;
}

// The base metadata with the entry starting with `key` replaced by `line` (dropped when
// line is empty), or line added where no entry starts so.
std::vector<std::string> with(std::vector<std::string> base, const std::string& key, const std::string& line)
{
    for (auto at = base.begin(); at != base.end(); ++at) {
        if (at->compare(0, key.size(), key) == 0) {
            if (line.empty())
                base.erase(at);
            else
                *at = line;
            return base;
        }
    }
    if (!line.empty())
        base.push_back(line);
    return base;
}

const std::vector<std::string> edfKeys = {"Center_1=30.5", "Center_2=20.25", "PSize_1=1.72e-4", "PSize_2=1.72e-4",
                                          "SampleDistance=2.5", "WaveLength=1e-10"};
const std::vector<std::string> cbfLines = {"# Beam_xy (61.50, 40.20) pixels", "# Pixel_size 172e-6 m x 172e-6 m",
                                           "# Detector_distance 0.50000 m", "# Wavelength 1.5406 A"};
const std::vector<std::string> nexusKeys = {
    "instrument/detector/beam_center_x=12.9@mm", "instrument/detector/beam_center_y=40",
    "instrument/detector/x_pixel_size=0.172@mm", "instrument/detector/distance=1500@mm",
    "instrument/monochromator/wavelength=0.1@nm"};

}  // namespace

TEST(ImageGeometry, EachFormatsKeysReachTheFrame)
{
    TempDir dir;
    struct geometry_case {
        const char* what;
        format f;
        std::vector<std::string> metadata;
        std::vector<std::string> classes;
        detector_geometry expected;
    };
    const geometry_case cases[] = {
        // WaveLength 1e-10 m is 1 Å; the centres count from the first pixel's corner, half a
        // pixel before its centre.
        {"EDF, ESRF keys", format::edf, edfKeys, {}, geometryOf(30.0, 19.75, 1.72e-4, 2.5, 1.0)},
        {"EDF without them", format::edf, {"Title=plain"}, {}, geometryOf(none, none, none, none, none)},
        {"CBF, Pilatus mini-header", format::cbf, cbfLines, {}, geometryOf(61.0, 39.7, 172e-6, 0.5, 1.5406)},
        {"CBF, blanks and a second key line",
         format::cbf,
         {"#   Beam_xy   (61.5 ,40.2)   pixels  ", "# Detector_distance 2 m", "# Detector_distance 7 m"},
         {},
         geometryOf(61.0, 39.7, none, 2.0, none)},
        {"CBF without a header", format::cbf, {}, {}, geometryOf(none, none, none, none, none)},
        // 12.9 mm / 0.172 mm = 75 pixels from the corner; 1500 mm = 1.5 m; 0.1 nm = 1 Å. The decoy entry's
        // detector (distance 99) is not the one of the data read.
        {"NeXus, lengths in mm", format::nexus, nexusKeys, {}, geometryOf(74.5, 39.5, 1.72e-4, 1.5, 1.0)},
        // 10320 um / 172e-6 m = 60 pixels from the corner; the detector found by its class, the wavelength
        // from the sample's beam, the distance as detector_distance.
        {"NeXus, a detector by its class",
         format::nexus,
         {"instrument/pilatus/beam_center_x=10320@um", "instrument/pilatus/beam_center_y=25@pixels",
          "instrument/pilatus/x_pixel_size=172e-6", "instrument/pilatus/detector_distance=3.2@m",
          "sample/beam/incident_wavelength=5@Angstrom"},
         {"instrument/pilatus=NXdetector"},
         geometryOf(59.5, 24.5, 172e-6, 3.2, 5.0)},
        {"NeXus without them", format::nexus, {}, {}, geometryOf(none, none, none, none, none)},
    };
    for (const geometry_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = writeFile(dir, "case", c.f, c.metadata, c.classes);
        const loaded_frame loaded = load(path);
        ASSERT_TRUE(loaded.frame.loaded) << loaded.problem;
        EXPECT_EQ(loaded.frame.size, 80);
        expectGeometry(loaded.frame.geometry, c.expected);
        EXPECT_EQ(loaded.printed, "");
    }
}

TEST(ImageGeometry, AnUnusableKeyIsDroppedWithOneNoteNamingIt)
{
    TempDir dir;
    struct bad_case {
        format f;
        std::vector<std::string> metadata;
        detector_geometry expected;
        std::string note;
    };
    const std::string detector = "NeXus /scan_1/instrument/detector/";
    const bad_case cases[] = {
        {format::edf, with(edfKeys, "Center_1", "Center_1=abc"), geometryOf(none, 19.75, 1.72e-4, 2.5, 1.0),
         "EDF Center_1: not a number ('abc'), ignored"},
        {format::edf, with(edfKeys, "Center_2", "Center_2=-3"), geometryOf(30.0, none, 1.72e-4, 2.5, 1.0),
         "EDF Center_2: negative ('-3'), ignored"},
        {format::edf, with(edfKeys, "SampleDistance", "SampleDistance=-2.5"),
         geometryOf(30.0, 19.75, 1.72e-4, none, 1.0), "EDF SampleDistance: not above zero ('-2.5'), ignored"},
        {format::edf, with(with(edfKeys, "PSize_2", ""), "PSize_1", "PSize_1=0"),
         geometryOf(30.0, 19.75, none, 2.5, 1.0), "EDF PSize_1: not above zero ('0'), ignored"},
        {format::edf, with(edfKeys, "WaveLength", "WaveLength=nan"), geometryOf(30.0, 19.75, 1.72e-4, 2.5, none),
         "EDF WaveLength: not finite ('nan'), ignored"},
        // 1e300 m is beyond the doubles in ångström.
        {format::edf, with(edfKeys, "WaveLength", "WaveLength=1e300"), geometryOf(30.0, 19.75, 1.72e-4, 2.5, none),
         "EDF WaveLength: out of range ('1e300'), ignored"},
        // One coordinate is no centre.
        {format::edf, with(edfKeys, "Center_2", ""), geometryOf(30.0, none, 1.72e-4, 2.5, 1.0),
         "EDF Center_1: without Center_2, ignored"},
        {format::edf, with(edfKeys, "Center_1", ""), geometryOf(none, 19.75, 1.72e-4, 2.5, 1.0),
         "EDF Center_2: without Center_1, ignored"},
        // Column 94.5 of a frame whose last column is 79.
        {format::edf, with(edfKeys, "Center_1", "Center_1=95"), geometryOf(none, none, 1.72e-4, 2.5, 1.0),
         "EDF Center_1/Center_2: beam centre (94.5, 19.75) outside the frame, ignored"},
        // Inside the first pixel but before its centre: column -0.25 lies outside the frame's
        // pixel centres, as does the last pixel's outer edge (column 79.5).
        {format::edf, with(edfKeys, "Center_1", "Center_1=0.25"), geometryOf(none, none, 1.72e-4, 2.5, 1.0),
         "EDF Center_1/Center_2: beam centre (-0.25, 19.75) outside the frame, ignored"},
        {format::cbf, with(cbfLines, "# Beam_xy", "# Beam_xy (80.00, 40.20) pixels"),
         geometryOf(none, none, 172e-6, 0.5, 1.5406),
         "CBF Beam_xy: beam centre (79.5, 39.7) outside the frame, ignored"},
        // Pixels taken as square: PSize_1 counts, and the other size is told.
        {format::edf, with(edfKeys, "PSize_2", "PSize_2=1.75e-4"), geometryOf(30.0, 19.75, 1.72e-4, 2.5, 1.0),
         "EDF PSize_2: '1.75e-4' differs from PSize_1 '1.72e-4', PSize_1 used"},
        {format::cbf, with(cbfLines, "# Beam_xy", "# Beam_xy (abc, 40.20) pixels"),
         geometryOf(none, none, 172e-6, 0.5, 1.5406), "CBF Beam_xy: not a number ('abc'), ignored"},
        {format::cbf, with(cbfLines, "# Detector_distance", "# Detector_distance -0.5 m"),
         geometryOf(61.0, 39.7, 172e-6, none, 1.5406), "CBF Detector_distance: not above zero ('-0.5'), ignored"},
        {format::cbf, with(cbfLines, "# Wavelength", "# Wavelength inf A"), geometryOf(61.0, 39.7, 172e-6, 0.5, none),
         "CBF Wavelength: not finite ('inf'), ignored"},
        {format::cbf, with(cbfLines, "# Pixel_size", "# Pixel_size 172e-6 furlong x 172e-6 furlong"),
         geometryOf(61.0, 39.7, none, 0.5, 1.5406), "CBF Pixel_size: unknown units 'furlong', ignored"},
        {format::cbf, with(cbfLines, "# Pixel_size", "# Pixel_size 172e-6 m x 0.175 mm"),
         geometryOf(61.0, 39.7, 172e-6, 0.5, 1.5406),
         "CBF Pixel_size: second size '0.175' differs from the first '172e-6', the first used"},
        {format::cbf, with(cbfLines, "# Beam_xy", "# Beam_xy (612.50, 40.20) pixels"),
         geometryOf(none, none, 172e-6, 0.5, 1.5406),
         "CBF Beam_xy: beam centre (612, 39.7) outside the frame, ignored"},
        {format::nexus, with(nexusKeys, "instrument/detector/beam_center_x", "instrument/detector/beam_center_x=abc"),
         geometryOf(none, 39.5, 1.72e-4, 1.5, 1.0), detector + "beam_center_x: not a number ('abc'), ignored"},
        {format::nexus, with(nexusKeys, "instrument/detector/distance", "instrument/detector/distance=-1500@mm"),
         geometryOf(74.5, 39.5, 1.72e-4, none, 1.0), detector + "distance: not above zero (-1500), ignored"},
        {format::nexus,
         with(nexusKeys, "instrument/monochromator/wavelength", "instrument/monochromator/wavelength=nan@nm"),
         geometryOf(74.5, 39.5, 1.72e-4, 1.5, none),
         "NeXus /scan_1/instrument/monochromator/wavelength: not finite (nan), ignored"},
        {format::nexus,
         with(nexusKeys, "instrument/monochromator/wavelength", "instrument/monochromator/wavelength=1,2"),
         geometryOf(74.5, 39.5, 1.72e-4, 1.5, none),
         "NeXus /scan_1/instrument/monochromator/wavelength: holds 2 different values, ignored"},
        {format::nexus,
         with(nexusKeys, "instrument/detector/beam_center_x", "instrument/detector/beam_center_x=12.9@furlong"),
         geometryOf(none, 39.5, 1.72e-4, 1.5, 1.0), detector + "beam_center_x: unknown units 'furlong', ignored"},
        {format::nexus, with(nexusKeys, "instrument/detector/y_pixel_size", "instrument/detector/y_pixel_size=0.175@mm"),
         geometryOf(74.5, 39.5, 1.72e-4, 1.5, 1.0),
         detector + "y_pixel_size: 0.175 mm differs from x_pixel_size 0.172 mm, x_pixel_size used"},
        {format::nexus, with(nexusKeys, "instrument/detector/x_pixel_size", ""), geometryOf(none, 39.5, none, 1.5, 1.0),
         detector + "beam_center_x: in mm without a pixel size, ignored"},
        {format::nexus, with(nexusKeys, "instrument/detector/beam_center_x", "instrument/detector/beam_center_x=500"),
         geometryOf(none, none, 1.72e-4, 1.5, 1.0),
         detector + "beam_center_x, beam_center_y: beam centre (499.5, 39.5) outside the frame, ignored"},
    };
    std::vector<double> plainCounts[3];
    for (format f : {format::edf, format::cbf, format::nexus}) {
        const loaded_frame plain = load(writeFile(dir, "plain", f, {}));
        ASSERT_TRUE(plain.frame.loaded) << plain.problem;
        plainCounts[static_cast<int>(f)] = plain.frame.counts;
    }
    // As in a batch run, which drops the readers' notes: a key to fix is told all the same.
    const notes_off quiet(true);
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.note);
        const std::string path = writeFile(dir, "bad", c.f, c.metadata);
        const loaded_frame loaded = load(path);
        ASSERT_TRUE(loaded.frame.loaded) << loaded.problem;
        EXPECT_EQ(loaded.frame.counts, plainCounts[static_cast<int>(c.f)]);
        expectGeometry(loaded.frame.geometry, c.expected);
        EXPECT_EQ(loaded.printed, c.note + " in " + path + "\n");
    }
}

// With bin N, block c holds image pixels cN .. cN + N - 1: x = (x_image - (N - 1) / 2) / N,
// and a pixel is N times as large.
TEST(ImageGeometry, BinningMapsTheBeamCentreAndThePixelSize)
{
    TempDir dir;
    const std::string path = writeFile(dir, "binned", format::edf, edfKeys);
    struct bin_case {
        int32_t bin;
        detector_geometry expected;
    };
    const bin_case cases[] = {
        {1, geometryOf(30.0, 19.75, 1.72e-4, 2.5, 1.0)},
        {2, geometryOf(14.75, 9.625, 3.44e-4, 2.5, 1.0)},   // (30.0 - 0.5) / 2, (19.75 - 0.5) / 2
        {4, geometryOf(7.125, 4.5625, 6.88e-4, 2.5, 1.0)},  // (30.0 - 1.5) / 4, (19.75 - 1.5) / 4
    };
    for (const bin_case& c : cases) {
        SCOPED_TRACE(c.bin);
        const loaded_frame loaded = load(path, c.bin);
        ASSERT_TRUE(loaded.frame.loaded) << loaded.problem;
        expectGeometry(loaded.frame.geometry, c.expected);
        EXPECT_EQ(loaded.printed, "");
    }

    // Column 0.5 (Center_1 1.0) in 4 x 4 blocks lies left of the first block's centre: (0.5 - 1.5) / 4 < 0.
    const std::string edge = writeFile(dir, "edge", format::edf, with(edfKeys, "Center_1", "Center_1=1.0"));
    const loaded_frame loaded = load(edge, 4);
    ASSERT_TRUE(loaded.frame.loaded) << loaded.problem;
    expectGeometry(loaded.frame.geometry, geometryOf(none, none, 6.88e-4, 2.5, 1.0));
    EXPECT_EQ(loaded.printed, "EDF Center_1/Center_2: beam centre (0.5, 19.75) outside the frame, ignored in " +
                                  edge + "\n");
}

namespace {

// One EDF block: "{", the lines, padding to a multiple of 512 bytes, "}\n", then data.
std::string edfBlock(const std::string& lines, const std::string& data)
{
    std::string header = "{\n" + lines;
    const size_t padded = (header.size() + 2 + 511) / 512 * 512;
    header.append(padded - header.size() - 2, ' ');
    return header + "}\n" + data;
}

}  // namespace

// A key holds from the header that gives it (a general block's too) for the frames after it,
// until a header gives it anew; each frame prints its own notes.
TEST(ImageGeometry, EdfStackFramesTakeTheKeysOfTheirHeadersAndThoseBefore)
{
    TempDir dir;
    const std::string image = "ByteOrder = LowByteFirst ;\nDataType = UnsignedByte ;\nDim_1 = 2 ;\nDim_2 = 1 ;\n";
    const std::string path = dir.file("stack.edf");
    writeText(path, edfBlock("EDF_DataFormatVersion = 2.0 ;\nEDF_BinarySize = 0 ;\nSampleDistance = 2.5 ;\n"
                             "WaveLength = 1e-10 ;\n",
                             "") +
                        edfBlock(image + "Center_1 = 1 ;\nCenter_2 = 0.5 ;\n", "\x03\x04") +
                        edfBlock(image + "Center_1 = 0.5 ;\nPSize_1 = abc ;\n", "\x05\x06") +
                        edfBlock(image, "\x07\x08"));
    const std::string note = "EDF PSize_1: not a number ('abc'), ignored in " + path + "\n";
    struct frame_case {
        int32_t index;
        double first;
        detector_geometry expected;
        std::string printed;
    };
    const frame_case cases[] = {
        {0, 3, geometryOf(0.5, 0, none, 2.5, 1.0), ""},
        {1, 5, geometryOf(0, 0, none, 2.5, 1.0), note},
        {2, 7, geometryOf(0, 0, none, 2.5, 1.0), note},
    };
    for (const frame_case& c : cases) {
        SCOPED_TRACE(c.index);
        const loaded_frame loaded = load(path, 1, c.index);
        ASSERT_TRUE(loaded.frame.loaded) << loaded.problem;
        EXPECT_EQ(loaded.frame.counts[0], c.first);
        expectGeometry(loaded.frame.geometry, c.expected);
        EXPECT_EQ(loaded.printed, c.printed);
    }
}

// ".002" frames have no such keys: their geometry stays unknown and they print what they did.
TEST(ImageGeometry, A002FrameHasNoGeometryAndPrintsNothingNew)
{
    TempDir dir;
    const std::string path = dir.file("f.002");
    detector_frame frame(4, 1.0);
    for (int k = 0; k < 16; ++k) {
        frame.counts[k] = k;
        frame.errors[k] = 1.0;
    }
    frame.sampleName = "four";
    frame.loaded = true;
    capturedStdout([&] { write_frame(path, frame); });
    detector_frame direct(0, 1.0);
    const std::string readerOutput = capturedStdout([&] { read_frame(path, direct); });
    for (int32_t bin : {1, 2}) {
        SCOPED_TRACE(bin);
        const loaded_frame loaded = load(path, bin);
        ASSERT_TRUE(loaded.frame.loaded) << loaded.problem;
        expectGeometry(loaded.frame.geometry, geometryOf(none, none, none, none, none));
        EXPECT_EQ(loaded.printed, readerOutput);
    }
}
