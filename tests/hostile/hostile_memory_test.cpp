// Inputs that would take unbounded memory: a thin image padded to a huge square, HDF5 data
// of fill values, a stack of a million frames, endless (/dev/zero) and huge (sparse) text
// files in each place a text file is read. Each is refused at a limit, with one line, or
// done within the memory one frame needs.
#include <hdf5.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hostile/hostile_case.h"

namespace {

const std::string realFrame = std::string(RUMO_REAL_DATA_DIR) + "/SILIC010_64.002";
const std::string oldTable = "#the table of an earlier run\n";

void linkTo(const std::string& target, const std::string& link) { ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0); }

// A file of `bytes` bytes holding `start` and then NUL bytes, taking no room on disk.
void sparseFile(const std::string& path, uint64_t bytes, const std::string& start = std::string())
{
    writeText(path, start);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes)), 0);
}

// An EDF image of 32-bit floats, all `value`; sparse where value is 0.
void edfImage(const std::string& path, int width, int height, float value = 1.0f)
{
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
    std::string header = "{\nHeaderID = EH:000001:000000:000000 ;\nByteOrder = LowByteFirst ;\nDataType = FloatValue ;\n"
                         "Dim_1 = " + std::to_string(width) + " ;\nDim_2 = " + std::to_string(height) +
                         " ;\nSize = " + std::to_string(bytes) + " ;\n";
    header.resize(1022, ' ');
    header += "}\n";
    if (value == 0.0f) {
        sparseFile(path, header.size() + bytes, header);
        return;
    }
    std::string data(bytes, '\0');
    for (uint64_t i = 0; i < bytes; i += 4)
        std::memcpy(&data[i], &value, 4);
    writeText(path, header + data);
}

// /entry/data/data: `frames` frames (a 3D dataset when more than one) of height x width
// 32-bit floats in chunks of one frame of up to 256 x 256, only the first chunk written: the
// rest are the dataset's fill value, a few hundred kilobytes on disk whatever the size.
void fillValueHdf5(const std::string& path, hsize_t frames, hsize_t height, hsize_t width)
{
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    H5Gclose(H5Gcreate2(file, "/entry", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    H5Gclose(H5Gcreate2(file, "/entry/data", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    const int rank = frames > 1 ? 3 : 2;
    const hsize_t dims[3] = {frames, height, width};
    const hsize_t chunk[3] = {1, std::min<hsize_t>(height, 256), std::min<hsize_t>(width, 256)};
    const hsize_t* shape = rank == 3 ? dims : dims + 1;
    const hsize_t* chunkShape = rank == 3 ? chunk : chunk + 1;
    const hid_t space = H5Screate_simple(rank, shape, nullptr);
    const hid_t creation = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(creation, rank, chunkShape);
    const float fill = 3.0f;
    H5Pset_fill_value(creation, H5T_NATIVE_FLOAT, &fill);
    const hid_t dataset =
        H5Dcreate2(file, "/entry/data/data", H5T_NATIVE_FLOAT, space, H5P_DEFAULT, creation, H5P_DEFAULT);
    ASSERT_GE(dataset, 0);
    std::vector<float> values(chunk[1] * chunk[2], 5.0f);
    const hid_t fileSpace = H5Dget_space(dataset);
    const hsize_t start[3] = {0, 0, 0};
    H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, chunkShape, nullptr);
    const hid_t memorySpace = H5Screate_simple(rank, chunkShape, nullptr);
    EXPECT_GE(H5Dwrite(dataset, H5T_NATIVE_FLOAT, memorySpace, fileSpace, H5P_DEFAULT, values.data()), 0);
    H5Sclose(memorySpace);
    H5Sclose(fileSpace);
    H5Dclose(dataset);
    H5Pclose(creation);
    H5Sclose(space);
    H5Fclose(file);
}

// /entry/data/data: 65536 frames of 64 x 64 floats, gzip-compressed in one chunk of 1 GiB
// (its stored bytes not a real stream: the reader must refuse before it decodes).
void sharedChunkHdf5(const std::string& path)
{
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    H5Gclose(H5Gcreate2(file, "/entry", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    H5Gclose(H5Gcreate2(file, "/entry/data", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    const hsize_t dims[3] = {65536, 64, 64};
    const hid_t space = H5Screate_simple(3, dims, nullptr);
    const hid_t creation = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(creation, 3, dims);
    H5Pset_deflate(creation, 1);
    const hid_t dataset =
        H5Dcreate2(file, "/entry/data/data", H5T_NATIVE_FLOAT, space, H5P_DEFAULT, creation, H5P_DEFAULT);
    ASSERT_GE(dataset, 0);
    const hsize_t origin[3] = {0, 0, 0};
    const std::string stored(4096, 'x');
    EXPECT_GE(H5Dwrite_chunk(dataset, H5P_DEFAULT, 0, origin, stored.size(), stored.data()), 0);
    H5Dclose(dataset);
    H5Pclose(creation);
    H5Sclose(space);
    H5Fclose(file);
}

// A folder d of the real frame, the earlier run's table and the given extras.
std::function<void(const std::string&)> folderWith(std::function<void(const std::string& d)> extras)
{
    return [extras](const std::string& dir) {
        const std::string d = dir + "/d";
        ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
        writeText(d + "/a.002", readText(realFrame));
        writeText(d + "/results.txt", oldTable);
        if (extras)
            extras(d);
    };
}

// The table of the run (d/results.txt, or table under dir): the header, the real frame's
// result, and "No correct data" for each of the named files.
std::function<void(const std::string&, const child_run&)> tableWith(std::vector<std::string> refused,
                                                                     std::string name = "d/results.txt")
{
    return [refused, name](const std::string& dir, const child_run&) {
        std::vector<std::string> table;
        for (const std::string& line : linesOf(readText(dir + "/" + name)))
            if (line.rfind("# ", 0) != 0)   // a note on the binning
                table.push_back(line);
        ASSERT_EQ(table.size(), 2 + refused.size());
        EXPECT_EQ(table[0].rfind("#samplename", 0), 0u);
        size_t at = 1;
        bool frameSeen = false;
        for (const std::string& line : table) {
            if (line.find(" /a.002 ") != std::string::npos) {
                frameSeen = true;
                EXPECT_EQ(line.find("No correct data"), std::string::npos) << line;
            }
        }
        EXPECT_TRUE(frameSeen);
        for (const std::string& name : refused) {
            bool found = false;
            for (; at < table.size() && !found; ++at)
                found = table[at].find(" /" + name + " No correct data") != std::string::npos;
            EXPECT_TRUE(found) << name << " has no line of its own";
        }
    };
}

const std::string thinRefused = "image is 20000 x 1, padded to 20000 x 20000 = 400000000 pixels, more than the "
                                "limit of 16777216 (max-pixels)";
const uint64_t tenGigabytes = uint64_t(10) << 30;
const std::string longLine = "a line longer than 16777216 bytes";

const std::vector<hostile_case> memoryCases = {
    // The pixel limit, before anything of the frame's size is made.
    {"thin_edf_padded_to_a_huge_square", folderWith([](const std::string& d) { edfImage(d + "/thin.edf", 20000, 1); }),
     RUMO_BATCH, {"{dir}/d"}, 0, thinRefused + " in {dir}/d/thin.edf", {}, {}, tableWith({"thin.edf"})},
    {"thin_edf_with_binning", folderWith([](const std::string& d) { edfImage(d + "/thin.edf", 20000, 4); }),
     RUMO_BATCH, {"--bin", "2", "{dir}/d"}, 0,
     "image is 20000 x 4, binned 2 x 2 to 10000 x 2, padded to 10000 x 10000 = 100000000 pixels, more than the limit",
     {}, {}, tableWith({"thin.edf"})},
    // One row more than 4096 x 4096 is over the default; raised by as much, it loads.
    {"limit_default_refuses_one_row_more",
     folderWith([](const std::string& d) { edfImage(d + "/wide.edf", 4097, 1); }), RUMO_BATCH, {"{dir}/d"}, 0,
     "image is 4097 x 1, padded to 4097 x 4097 = 16785409 pixels, more than the limit of 16777216 (max-pixels)", {},
     {}, tableWith({"wide.edf"})},
    {"limit_raised_loads_it", folderWith([](const std::string& d) { edfImage(d + "/wide.edf", 4097, 1); }),
     RUMO_BATCH, {"--max-pixels", "16785409", "--output", "{dir}/raised.txt", "{dir}/d"}, 0, "", {"d/results.txt"}, {},
     [](const std::string& dir, const child_run& run) {
         EXPECT_EQ(run.err.find("more than the limit"), std::string::npos) << run.err;
         const std::vector<std::string> table = linesOf(readText(dir + "/raised.txt"));
         ASSERT_EQ(table.size(), 3u);
         EXPECT_NE(table[2].find(" /wide.edf "), std::string::npos) << table[2];
     }},
    {"limit_below_a_real_frame", folderWith(nullptr), RUMO_BATCH, {"--max-pixels", "4095", "{dir}/d"}, 0,
     "Frame not loaded : DataSize 4096: image is 64 x 64 = 4096 pixels, more than the limit of 4095 (max-pixels) in "
     "{dir}/d/a.002",
     {}, {{"d/results.txt", "#samplename filename model chi2 I0(val) I0(err) p(val) p(err) bg(val) bg(err) "
                            "theta(val) theta(err) isotropy(val) isotropy(err) x0(val) x0(err) y0(val) y0(err) \n"
                            "Silica2pctD2O_4m /a.002 No correct data\n"}}},
    {"max_pixels_zero", folderWith(nullptr), RUMO_BATCH, {"--max-pixels", "0", "{dir}/d"}, 2,
     "rumo-batch: --max-pixels takes a whole number from 1 to 2147483647, not '0'", {"d/results.txt"}, {}},
    {"max_pixels_not_a_number", folderWith(nullptr), RUMO_BATCH, {"--max-pixels", "16M", "{dir}/d"}, 2,
     "--max-pixels takes a whole number", {"d/results.txt"}, {}},
    {"edf_8192_squared_sparse_refused_before_reading",
     folderWith([](const std::string& d) { edfImage(d + "/big.edf", 8192, 8192, 0.0f); }), RUMO_BATCH, {"{dir}/d"},
     0, "image is 8192 x 8192 = 67108864 pixels, more than the limit of 16777216 (max-pixels) in {dir}/d/big.edf", {},
     {}, tableWith({"big.edf"})},
    {"thin_mask", folderWith([](const std::string& d) { edfImage(d + "/../mask.edf", 20000, 1, 0.0f); }), RUMO_BATCH,
     {"--mask", "{dir}/mask.edf", "{dir}/d"}, 2, "rumo-batch: cannot read the mask {dir}/mask.edf: " + thinRefused,
     {"d/results.txt"}, {}},
    {"convert_thin_edf", [](const std::string& dir) { edfImage(dir + "/thin.edf", 20000, 1); }, RUMO_CONVERT,
     {"{dir}/thin.edf", "{dir}/out.002"}, 2, "rumo-convert: cannot read {dir}/thin.edf: " + thinRefused, {"out.002"},
     {}},
    {"convert_under_a_lowered_limit", [](const std::string& dir) { writeText(dir + "/a.002", readText(realFrame)); },
     RUMO_CONVERT, {"--max-pixels", "4095", "{dir}/a.002", "{dir}/out.002"}, 2,
     "rumo-convert: cannot read {dir}/a.002: DataSize 4096: image is 64 x 64 = 4096 pixels, more than the limit of "
     "4095 (max-pixels)",
     {"out.002", "a.002"}, {}},
    {"convert_max_pixels_zero", nullptr, RUMO_CONVERT, {"--max-pixels", "0", "{dir}/a.edf", "{dir}/out.002"}, 2,
     "rumo-convert: --max-pixels takes a whole number from 1 to 2147483647, not '0'", {"out.002"}, {}},

    // HDF5 of fill values and deep stacks: one frame's memory, or refused before reading.
    {"hdf5_8192_squared_fill_values_two_jobs",
     folderWith([](const std::string& d) {
         fillValueHdf5(d + "/f1.h5", 1, 8192, 8192);
         fillValueHdf5(d + "/f2.h5", 1, 8192, 8192);
     }),
     RUMO_BATCH, {"--jobs", "2", "{dir}/d"}, 0,
     "image is 8192 x 8192 = 67108864 pixels, more than the limit of 16777216 (max-pixels) in {dir}/d/f1.h5", {}, {},
     tableWith({"f1.h5", "f2.h5"})},
    // Under the limit a frame of fill values takes what the image and its frame need (24 bytes
    // a pixel, 0.4 GB), not the several copies it once took.
    {"hdf5_4096_squared_fill_values", folderWith([](const std::string& d) { fillValueHdf5(d + "/f.h5", 1, 4096, 4096); }),
     RUMO_BATCH, {"{dir}/d"}, 0, "", {}, {}, tableWith({"f.h5"})},
    {"hdf5_million_frame_stack_read_at_its_last_frame",
     [](const std::string& dir) { fillValueHdf5(dir + "/stack.h5", 1000000, 64, 64); }, RUMO_CONVERT,
     {"--frame", "999999", "{dir}/stack.h5", "{dir}/last.002"}, 0, "", {}, {},
     [](const std::string& dir, const child_run&) {
         const std::string last = readText(dir + "/last.002");
         EXPECT_EQ(last.rfind("DataSize=4096\n", 0), 0u);
         // Frame 999999 is fill values only.
         EXPECT_NE(last.find(" 3.0000000 3.0000000"), std::string::npos);
     }},
    // A compressed chunk is decoded whole: one holding many frames is refused beyond 256 MiB.
    {"hdf5_compressed_chunk_of_a_gigabyte_for_frames_of_16_kilobytes",
     [](const std::string& dir) { sharedChunkHdf5(dir + "/shared.h5"); }, RUMO_CONVERT,
     {"{dir}/shared.h5", "{dir}/out.002"}, 2,
     "/entry/data/data is stored in compressed chunks of 1073741824 bytes, each decoded whole for a frame of 16384 "
     "bytes; more than 268435456 in {dir}/shared.h5",
     {"out.002"}, {}},
    {"hdf5_million_frame_stack_frame_beyond_it",
     [](const std::string& dir) { fillValueHdf5(dir + "/stack.h5", 1000000, 64, 64); }, RUMO_CONVERT,
     {"--frame", "1000000", "{dir}/stack.h5", "{dir}/last.002"}, 2, "holds 1000000 frame(s), no frame 1000000",
     {"last.002"}, {}},

    // Endless and huge text: a frame, a mask, a configuration, a file list.
    // A folder lists no link to a device; a list names it all the same.
    {"frame_linked_to_dev_zero",
     folderWith([](const std::string& d) {
         linkTo("/dev/zero", d + "/z.002");
         writeText(d + "/../list", d + "/a.002\n" + d + "/z.002\n");
     }),
     RUMO_BATCH, {"--files-from", "{dir}/list", "--output", "{dir}/t.txt"}, 0,
     longLine + " before the DataSize line in {dir}/d/z.002", {"d/results.txt"}, {}, tableWith({"z.002"}, "t.txt")},
    {"frame_of_ten_gigabytes_after_its_size_line",
     folderWith([](const std::string& d) { sparseFile(d + "/big.002", tenGigabytes, "DataSize=16\n%Counts\n"); }),
     RUMO_BATCH, {"{dir}/d"}, 0, longLine + " in {dir}/d/big.002", {}, {}, tableWith({"big.002"})},
    {"frame_running_on_beyond_its_values",
     folderWith([](const std::string& d) {
         std::string text = "DataSize=16\n%Counts\n";
         for (int i = 0; i < 2; ++i)
             text += "1 2 3 4 5 6 7 8\n";
         text += std::string(17 << 20, '\n');
         writeText(d + "/long.002", text);
     }),
     RUMO_BATCH, {"{dir}/d"}, 0, "the file runs on beyond 16785408 bytes after DataSize 16, more than its values take",
     {}, {}, tableWith({"long.002"})},
    {"frame_declaring_8192_squared", folderWith([](const std::string& d) {
         writeText(d + "/big.002", "DataSize=67108864\n%Counts\n1 2 3 4 5 6 7 8\n%Errors\n1 1 1 1 1 1 1 1\n");
     }),
     RUMO_BATCH, {"{dir}/d"}, 0,
     "DataSize 67108864: image is 8192 x 8192 = 67108864 pixels, more than the limit of 16777216 (max-pixels) in "
     "{dir}/d/big.002",
     {}, {}, tableWith({"big.002"})},
    {"mask_linked_to_dev_zero", folderWith([](const std::string& d) { linkTo("/dev/zero", d + "/../z.002"); }),
     RUMO_BATCH, {"--mask", "{dir}/z.002", "{dir}/d"}, 2,
     "rumo-batch: cannot read the mask {dir}/z.002: " + longLine + " before the DataSize line", {"d/results.txt"}, {}},
    {"mask_of_ten_gigabytes", folderWith([](const std::string& d) { sparseFile(d + "/../m.002", tenGigabytes); }),
     RUMO_BATCH, {"--mask", "{dir}/m.002", "{dir}/d"}, 2, "rumo-batch: cannot read the mask {dir}/m.002: " + longLine,
     {"d/results.txt"}, {}},
    {"config_dev_zero", folderWith(nullptr), RUMO_BATCH, {"--config", "/dev/zero", "{dir}/d"}, 2,
     "rumo-batch: config /dev/zero holds more than 16777216 bytes, not a configuration file", {"d/results.txt"}, {}},
    {"config_of_ten_gigabytes",
     folderWith([](const std::string& d) { sparseFile(d + "/../rumogui.conf", tenGigabytes, "minRadius_chi2=4\n"); }),
     RUMO_BATCH, {"--config", "{dir}/rumogui.conf", "{dir}/d"}, 2,
     "rumo-batch: config {dir}/rumogui.conf holds more than 16777216 bytes", {"d/results.txt"}, {}},
    {"file_list_dev_zero", folderWith(nullptr), RUMO_BATCH, {"--output", "{dir}/t.txt", "--files-from", "/dev/zero"},
     2, "the file list /dev/zero has a line longer than 65536 bytes, not read", {"t.txt", "d/results.txt"}, {}},
    {"file_list_on_standard_input_from_dev_zero", folderWith(nullptr), RUMO_BATCH,
     {"--output", "{dir}/t.txt", "--files-from", "-"}, 2, "the file list - has a line longer than 65536 bytes",
     {"t.txt"}, {}, nullptr, "/dev/zero"},
    {"file_list_of_ten_gigabytes",
     folderWith([](const std::string& d) { sparseFile(d + "/../list", tenGigabytes, d + "/a.002\n"); }), RUMO_BATCH,
     {"--output", "{dir}/t.txt", "--files-from", "{dir}/list"}, 2,
     "the file list {dir}/list has a line longer than 65536 bytes, not read", {"t.txt"}, {}},
    {"convert_dev_zero", [](const std::string& dir) { linkTo("/dev/zero", dir + "/z.002"); }, RUMO_CONVERT,
     {"{dir}/z.002", "{dir}/out.002"}, 2, "rumo-convert: cannot read {dir}/z.002", {"out.002"}, {}},
    {"convert_with_a_mask_of_dev_zero",
     [](const std::string& dir) {
         linkTo("/dev/zero", dir + "/z.002");
         writeText(dir + "/a.002", readText(realFrame));
     },
     RUMO_CONVERT, {"--mask", "{dir}/z.002", "{dir}/a.002", "{dir}/out.002"}, 2, longLine, {"out.002", "a.002"}, {}},
};

class HostileMemory : public ::testing::TestWithParam<hostile_case> {};

TEST_P(HostileMemory, RefusedOrDoneWithinOneFramesMemory) { runHostile(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, HostileMemory, ::testing::ValuesIn(memoryCases),
                         [](const ::testing::TestParamInfo<hostile_case>& info) { return caseName(info.param); });

}  // namespace
