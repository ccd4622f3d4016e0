// HDF5 / NeXus images as h5py writes them, laid out as beamlines and Eiger detectors do: the
// reader finds the image by the NeXus rules, reads the stored values frame by frame with their
// uncertainties and sample name, and refuses broken files with a reason, from any thread.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/test_support.h"
#include "io/image_readers.h"
#include "io/python_fixture.h"

namespace {

struct h5_fixture {
    std::string layout = "entry";
    std::string dtype = "int32";
    std::vector<test_array> frames;
    std::vector<test_array> errors;
    std::string sample;
    std::string compression;
};

// Writes the fixture with h5py into folder/name; the script's output (its chunk lines).
std::string writeH5(const TempDir& folder, const std::string& name, const h5_fixture& fixture)
{
    std::vector<std::string> arguments = {folder.file(name), fixture.layout, fixture.dtype};
    auto valueFiles = [&](const std::vector<test_array>& arrays, const char* kind) {
        for (size_t k = 0; k < arrays.size(); ++k) {
            const std::string values = folder.file(name + "." + kind + std::to_string(k));
            writeValues(values, arrays[k]);
            arguments.push_back(values);
        }
    };
    valueFiles(fixture.frames, "values");
    if (!fixture.errors.empty()) {
        arguments.push_back("--errors");
        valueFiles(fixture.errors, "errors");
    }
    if (!fixture.sample.empty())
        arguments.insert(arguments.end(), {"--sample", fixture.sample});
    if (!fixture.compression.empty())
        arguments.insert(arguments.end(), {"--compression", fixture.compression});
    const script_run run = runScript("write_hdf5_image.py", arguments);
    EXPECT_TRUE(run.ok()) << "h5py could not write the fixture (is python3-h5py installed for " << debianPython()
                          << "?):\n" << run.output;
    return run.output;
}

// A detector-like frame k: counts that differ per frame, pixel and row, a gap row of -1.
test_array detectorFrame(int k, int rows, int columns, int gapRow)
{
    return arrayOf(rows, columns, [=](int j, int i) { return j == gapRow ? -1.0 : 1000.0 * k + 37.0 * j + i; });
}

test_array errorFrame(int k, int rows, int columns)
{
    return arrayOf(rows, columns, [=](int j, int i) { return 0.5 + k + 0.25 * j + 0.125 * i; });
}

std::vector<test_array> threeFrames(int rows, int columns)
{
    return {detectorFrame(0, rows, columns, 2), detectorFrame(1, rows, columns, 2), detectorFrame(2, rows, columns, 2)};
}

// Reads every frame and compares it with what was written (NaN where NaN was written).
void expectFrames(image_reader& reader, const h5_fixture& fixture)
{
    ASSERT_EQ(reader.frameCount(), static_cast<int32_t>(fixture.frames.size()));
    for (int32_t k = reader.frameCount() - 1; k >= 0; --k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        const test_array& expected = fixture.frames[static_cast<size_t>(k)];
        detector_image image;
        std::string problem;
        ASSERT_TRUE(reader.read(k, image, problem)) << problem;
        EXPECT_EQ(image.width, expected.columns);
        EXPECT_EQ(image.height, expected.rows);
        ASSERT_EQ(image.counts.size(), expected.values.size());
        for (size_t p = 0; p < expected.values.size(); ++p) {
            if (std::isnan(expected.values[p]))
                EXPECT_TRUE(std::isnan(image.counts[p])) << p;
            else
                EXPECT_EQ(image.counts[p], expected.values[p]) << p;
        }
        if (fixture.errors.empty())
            EXPECT_TRUE(image.errors.empty());
        else
            EXPECT_EQ(image.errors, fixture.errors[static_cast<size_t>(k)].values);
        EXPECT_TRUE(image.masked.empty());
        EXPECT_EQ(image.sampleName, fixture.sample);
    }
}

std::string littleEndian(uint64_t value)
{
    std::string bytes(8, '\0');
    for (size_t b = 0; b < 8; ++b)
        bytes[b] = static_cast<char>((value >> (8 * b)) & 0xff);
    return bytes;
}

// Every run of dims (8-byte little-endian sizes, as the dataspace message holds them) changed.
std::string withDims(std::string bytes, const std::vector<uint64_t>& from, const std::vector<uint64_t>& to)
{
    std::string pattern;
    std::string replacement;
    for (uint64_t d : from)
        pattern += littleEndian(d);
    for (uint64_t d : to)
        replacement += littleEndian(d);
    size_t found = 0;
    for (size_t at = bytes.find(pattern); at != std::string::npos; at = bytes.find(pattern, at + 1)) {
        bytes.replace(at, pattern.size(), replacement);
        ++found;
    }
    EXPECT_GT(found, 0u) << "dims not found in the file";
    return bytes;
}

// Opens and reads every frame; true only if all of it read. The reason lands in problem.
bool openAndReadAll(const std::string& path, const image_read_options& options, std::string& problem)
{
    std::unique_ptr<image_reader> reader = openImage(path, options, problem);
    if (!reader)
        return false;
    detector_image image;
    for (int32_t k = 0; k < reader->frameCount(); ++k)
        if (!reader->read(k, image, problem))
            return false;
    return true;
}

}  // namespace

// Each layout has decoys a reader would take by another rule (NeXus: a /entry/data/data and an
// earlier dataset; entry: an earlier dataset), so only the rule named finds the values written.
TEST(Hdf5Reader, EachLayoutLeadsToItsImage)
{
    TempDir folder;
    struct layout_case {
        const char* name;
        h5_fixture fixture;
        std::string dataset;
    };
    auto fixtureOf = [](const char* layout, std::string sample, const char* compression, bool errors) {
        h5_fixture f;
        f.layout = layout;
        f.frames = threeFrames(5, 7);
        if (errors)
            f.errors = {errorFrame(0, 5, 7), errorFrame(1, 5, 7), errorFrame(2, 5, 7)};
        f.sample = std::move(sample);
        f.compression = compression;
        return f;
    };
    const layout_case cases[] = {
        {"nexus.nxs", fixtureOf("nexus", "silica in water", "", true), ""},
        {"nexus_gzip.h5", fixtureOf("nexus", "S2", "gzip", false), ""},
        {"entry.h5", fixtureOf("entry", "S3", "", true), ""},
        {"entry_gzip.hdf5", fixtureOf("entry", "", "gzip", true), ""},
        {"plain.h5", fixtureOf("plain", "", "", false), ""},
        {"explicit.h5", fixtureOf("explicit", "", "gzip", true), "/scans/s2/frames"},
        {"explicit_relative.h5", fixtureOf("explicit", "", "", false), "scans/s2/frames"},
        {"eiger_master.h5", fixtureOf("eiger", "lysozyme", "gzip", false), ""},
        {"eiger_link_master.h5", fixtureOf("eiger-link", "", "", false), ""},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.name);
        writeH5(folder, c.name, c.fixture);
        image_read_options options;
        options.dataset = c.dataset;
        std::string problem;
        std::unique_ptr<image_reader> reader = openImage(folder.file(c.name), options, problem);
        ASSERT_NE(reader, nullptr) << problem;
        expectFrames(*reader, c.fixture);
    }
}

// Eiger masters name their data files relative to themselves: found from another working folder.
TEST(Hdf5Reader, LinkedDataFilesAreFoundBesideTheMaster)
{
    TempDir folder;
    h5_fixture fixture;
    fixture.layout = "eiger";
    fixture.frames = threeFrames(4, 6);
    writeH5(folder, "run_master.h5", fixture);
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir("/"), 0);
    std::string problem;
    std::unique_ptr<image_reader> reader = openHdf5(folder.file("run_master.h5"), image_read_options(), problem);
    ASSERT_EQ(::chdir(previous), 0);
    ASSERT_NE(reader, nullptr) << problem;
    expectFrames(*reader, fixture);
}

TEST(Hdf5Reader, IntegerAndFloatTypesReadExactly)
{
    TempDir folder;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct type_case {
        const char* dtype;
        test_array array;
    };
    const type_case cases[] = {
        {"int8", arrayOf(3, 4, [](int j, int i) { return j == 1 ? -1.0 : 40.0 * j + i - 100; })},
        {"uint8", arrayOf(3, 4, [](int j, int i) { return 120.0 * j + i; })},
        {"int16", arrayOf(4, 3, [](int j, int i) { return j == 0 ? -1.0 : 16000.0 * (i - 1) + j; })},
        {"uint16", arrayOf(2, 5, [](int j, int i) { return 65535.0 - 1000 * i - j; })},
        {">i2", arrayOf(2, 5, [](int j, int i) { return -30000.0 + 7 * i + j; })},
        {"int32", detectorFrame(3, 6, 4, 5)},
        {">i4", arrayOf(3, 3, [](int j, int i) { return j == 2 ? -2.0 : 2000000000.0 - 3 * i; })},
        {"uint32", arrayOf(2, 3, [](int j, int i) { return 4294967295.0 - i - 10 * j; })},
        {"int64", arrayOf(2, 2, [](int j, int i) { return (j ? -1.0 : 1.0) * (1099511627776.0 + i); })},
        {"float32", arrayOf(3, 4, [=](int j, int i) { return j == 2 && i == 1 ? nan : 0.5 * i - 1.25 * j; })},
        {"float64", arrayOf(2, 4, [=](int j, int i) { return i == 3 ? nan : 1e-300 * (i + 1) + 1e300 * j; })},
        {">f8", arrayOf(2, 3, [](int j, int i) { return -0.1 * i + 3.0e8 * j; })},
    };
    for (const type_case& c : cases) {
        SCOPED_TRACE(c.dtype);
        h5_fixture fixture;
        fixture.dtype = c.dtype;
        fixture.frames = {c.array};
        const std::string name = std::string("type_") + (c.dtype[0] == '>' ? "big_" + std::string(c.dtype + 1) : c.dtype) + ".h5";
        writeH5(folder, name, fixture);
        std::string problem;
        std::unique_ptr<image_reader> reader = openHdf5(folder.file(name), image_read_options(), problem);
        ASSERT_NE(reader, nullptr) << problem;
        expectFrames(*reader, fixture);
    }
}

// A good fixture broken in one way at a time, and datasets no image reader should take. Each
// is refused at open or at read with a one-line reason, and the library prints nothing.
TEST(Hdf5Reader, BrokenFilesAreRefusedWithAOneLineReason)
{
    TempDir folder;
    h5_fixture contiguous;
    contiguous.frames = threeFrames(5, 7);
    writeH5(folder, "good.h5", contiguous);
    const std::string good = fileBytes(folder.file("good.h5"));
    ASSERT_FALSE(good.empty());

    // A gzip stack whose first chunk is overwritten past its zlib header.
    h5_fixture compressed = contiguous;
    compressed.compression = "gzip";
    std::istringstream chunks(writeH5(folder, "gzip.h5", compressed));
    std::string badChunk = fileBytes(folder.file("gzip.h5"));
    std::string word;
    std::string dataset;
    size_t offset = 0;
    size_t size = 0;
    ASSERT_TRUE(chunks >> word >> dataset >> offset >> size) << "no chunk reported";
    ASSERT_LE(offset + size, badChunk.size());
    for (size_t k = offset + 2; k < offset + size; ++k)
        badChunk[k] = '\xff';

    // An lzf stack: h5py writes it, the library here has no lzf plugin. Flat frames compress,
    // so the chunks really are lzf-coded.
    h5_fixture lzf;
    lzf.frames = {arrayOf(64, 64, [](int, int) { return 3.0; })};
    lzf.compression = "lzf";
    writeH5(folder, "lzf.h5", lzf);

    // An Eiger master whose second data file is gone.
    h5_fixture eiger;
    eiger.layout = "eiger";
    eiger.frames = threeFrames(4, 6);
    writeH5(folder, "eiger_master.h5", eiger);
    ASSERT_EQ(std::remove(folder.file("eiger_master_data_000002.h5").c_str()), 0);

    h5_fixture oddities;
    oddities.layout = "oddities";
    oddities.frames = {detectorFrame(0, 3, 4, 1)};
    writeH5(folder, "odd.h5", oddities);

    struct broken_case {
        const char* name;
        std::string bytes;     // written to broken.h5; empty: the file named by path as it is
        std::string path;
        std::string dataset;
        std::string reason;    // a part the reason must hold, where it matters
    };
    const std::vector<broken_case> cases = {
        {"empty", "", "", "", ""},
        {"text", "DataSize=16\n%Counts\n", "", "", "signature"},
        {"signature only", good.substr(0, 8), "", "", ""},
        {"cut after the superblock", good.substr(0, 96), "", "", ""},
        {"cut in half", good.substr(0, good.size() / 2), "", "", "truncated"},
        {"last byte cut", good.substr(0, good.size() - 1), "", "", "truncated"},
        {"wider than the file holds", withDims(good, {3, 5, 7}, {3, 5, 70000}), "", "", ""},
        {"huge declared size", withDims(good, {3, 5, 7}, {3, 5, uint64_t(1) << 40}), "", "", ""},
        {"more frames than stored", withDims(good, {3, 5, 7}, {3000000, 5, 7}), "", "", ""},
        {"corrupt gzip chunk", badChunk, "", "", "compressed data"},
        {"filter plugin missing", "", folder.file("lzf.h5"), "", "compressed with filter 32000 (lzf), whose plugin is not installed"},
        {"linked data file missing", "", folder.file("eiger_master.h5"), "", "eiger_master_data_000002.h5"},
        {"/entry/data/data of strings", "", folder.file("odd.h5"), "", "not numeric"},
        {"one dimension", "", folder.file("odd.h5"), "/odd/one_d", "not 2 or 3"},
        {"four dimensions", "", folder.file("odd.h5"), "/odd/four_d", "not 2 or 3"},
        {"compound type", "", folder.file("odd.h5"), "/odd/compound", "not numeric"},
        {"no rows", "", folder.file("odd.h5"), "/odd/empty", "empty"},
        {"huge and unwritten", "", folder.file("odd.h5"), "/odd/unwritten", ""},
        {"stack of a million unwritten frames", "", folder.file("odd.h5"), "/odd/unwritten_stack", "no data"},
        {"chunks over 1 GiB", "", folder.file("odd.h5"), "/odd/huge_chunk", "chunks"},
        {"a compressed chunk of many frames", "", folder.file("odd.h5"), "/odd/shared_chunk",
         "/odd/shared_chunk is stored in compressed chunks of 327680000 bytes, each decoded whole for a frame of 16384 "
         "bytes; more than 268435456"},
        {"a group named as dataset", "", folder.file("odd.h5"), "/odd", ""},
        {"no such dataset", "", folder.file("odd.h5"), "/odd/nothing", "no dataset"},
        // Found by fuzzing: compact data whose header declares terabytes; the library's read
        // went to a null pointer after its allocation failed.
        {"compact data of a size the header lies about", "", RUMO_SOURCE_DIR "/tests/corpus/hdf5/compact_size_lies.h5",
         "", "bytes in its header for 24 declared"},
        // Found by fuzzing: a group's local heap declared larger than memory; the library
        // copies into a null pointer where its allocation fails. The child process that does
        // the library's work dies, the program does not.
        {"local heap of a size the header lies about", "", RUMO_SOURCE_DIR "/tests/corpus/hdf5/local_heap_size_lies.h5",
         "", "the HDF5 library failed on this file"},
    };
    for (const broken_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = c.path;
        if (path.empty()) {
            path = folder.file("broken.h5");
            writeBytes(path, c.bytes);
        }
        image_read_options options;
        options.dataset = c.dataset;
        std::string problem;
        ::testing::internal::CaptureStderr();
        const bool readAll = openAndReadAll(path, options, problem);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(readAll);
        EXPECT_FALSE(problem.empty());
        EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
        EXPECT_EQ(problem.find(path), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
        EXPECT_EQ(printed, "");
    }
    // The odd file's good image is still found when named.
    image_read_options options;
    options.dataset = "/odd/good";
    std::string problem;
    std::unique_ptr<image_reader> reader = openHdf5(folder.file("odd.h5"), options, problem);
    ASSERT_NE(reader, nullptr) << problem;
    expectFrames(*reader, oddities);
    // Uncompressed, a chunk of many frames is read a frame at a time; its size is told first.
    options.dataset = "/odd/shared_plain_chunk";
    reader = openHdf5(folder.file("odd.h5"), options, problem);
    ASSERT_NE(reader, nullptr) << problem;
    int32_t width = 0, height = 0;
    EXPECT_TRUE(reader->frameSize(1, width, height));
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 64);
    EXPECT_FALSE(reader->frameSize(2, width, height));
    detector_image image;
    ASSERT_TRUE(reader->read(1, image, problem)) << problem;
    EXPECT_EQ(image.counts, std::vector<double>(64 * 64, 1.0));
}

// rumo-batch --jobs reads files in parallel threads. A thread-safe HDF5 keeps its "print no
// errors" setting per thread: silencing it once, on the first thread, lets a worker's broken
// file print the library's error stack.
TEST(Hdf5Reader, ThreadsReadInParallelAndBrokenFilesStaySilent)
{
    TempDir folder;
    h5_fixture fixture;
    fixture.frames = threeFrames(6, 9);
    fixture.errors = {errorFrame(0, 6, 9), errorFrame(1, 6, 9), errorFrame(2, 6, 9)};
    fixture.sample = "S";
    fixture.compression = "gzip";
    writeH5(folder, "good.h5", fixture);
    const std::string good = fileBytes(folder.file("good.h5"));
    writeBytes(folder.file("cut.h5"), good.substr(0, good.size() / 2));
    // The main thread has used the library first.
    std::string problem;
    EXPECT_NE(openHdf5(folder.file("good.h5"), image_read_options(), problem), nullptr) << problem;

    ::testing::internal::CaptureStderr();
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                std::string why;
                std::unique_ptr<image_reader> reader = openHdf5(folder.file("good.h5"), image_read_options(), why);
                if (!reader || reader->frameCount() != 3) {
                    ++failures[t];
                    continue;
                }
                for (int32_t k = 0; k < 3; ++k) {
                    detector_image image;
                    if (!reader->read(k, image, why) || image.counts != fixture.frames[static_cast<size_t>(k)].values ||
                        image.errors != fixture.errors[static_cast<size_t>(k)].values || image.sampleName != "S")
                        ++failures[t];
                }
                if (openHdf5(folder.file("cut.h5"), image_read_options(), why) != nullptr || why.empty())
                    ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const std::string printed = ::testing::internal::GetCapturedStderr();
    for (size_t t = 0; t < failures.size(); ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    EXPECT_EQ(printed, "");
}

// The NeXus chain's names live in the file's global heap. A broken heap must not be trusted: the
// library's own reading of it copies gigabytes from an object size the file states, or loops
// on a zero-sized free block. The reader then misses the chain and takes /entry/data/data
// (the fixture's decoy of sevens), without a crash or a message.
TEST(Hdf5Reader, BrokenGlobalHeapIsNotTrusted)
{
    TempDir folder;
    h5_fixture fixture;
    fixture.layout = "nexus";
    fixture.frames = threeFrames(4, 5);
    fixture.sample = "S";
    writeH5(folder, "nexus.h5", fixture);
    const std::string good = fileBytes(folder.file("nexus.h5"));
    const size_t heap = good.find("GCOL");
    ASSERT_NE(heap, std::string::npos);
    const size_t firstObject = heap + 16;
    auto patched = [&good](size_t at, const std::string& bytes) {
        std::string copy = good;
        copy.replace(at, bytes.size(), bytes);
        return copy;
    };
    struct heap_case {
        const char* name;
        std::string bytes;
    };
    const heap_case cases[] = {
        {"object larger than memory", patched(firstObject + 8, littleEndian(0x7fffffffffffff00))},
        {"object past the collection's end", patched(firstObject + 8, littleEndian(4096))},
        {"collection larger than the file", patched(heap + 8, littleEndian(0x10000000))},
        {"unknown collection version", patched(heap + 4, std::string(1, '\x02'))},
        {"zero-sized free block first", patched(firstObject, std::string(2, '\0') + std::string(6, '\0') + littleEndian(0))},
        {"object renumbered", patched(firstObject, std::string("\xff\x7f", 2))},
    };
    for (const heap_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file("heap.h5");
        writeBytes(path, c.bytes);
        std::string problem;
        ::testing::internal::CaptureStderr();
        std::unique_ptr<image_reader> reader = openHdf5(path, image_read_options(), problem);
        std::vector<detector_image> images;
        for (int32_t k = 0; reader && k < reader->frameCount(); ++k) {
            images.emplace_back();
            EXPECT_TRUE(reader->read(k, images.back(), problem)) << problem;
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        ASSERT_NE(reader, nullptr) << problem;
        ASSERT_EQ(images.size(), 3u);
        for (const detector_image& image : images)
            EXPECT_EQ(image.counts, std::vector<double>(20, 7.0));
    }
}
