// CBF images as fabio writes them (byte-offset compression, as Pilatus detectors do) read
// back to the stored values, frame by frame; broken files are refused with a reason.
#include <dirent.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "io/image_readers.h"
#include "io/python_fixture.h"

namespace {

// Writes frames with fabio into folder/name; fails the test with the script's words if it cannot.
std::string writeCbf(const TempDir& folder, const std::string& name, const std::string& dtype,
                     const std::vector<test_array>& frames)
{
    std::vector<std::string> arguments = {folder.file(name), dtype};
    for (size_t k = 0; k < frames.size(); ++k) {
        const std::string values = folder.file(name + ".values" + std::to_string(k));
        writeValues(values, frames[k]);
        arguments.push_back(values);
    }
    const script_run run = runScript("write_cbf_image.py", arguments);
    EXPECT_TRUE(run.ok()) << "fabio could not write the fixture (is python3-fabio installed for "
                          << debianPython() << "?):\n" << run.output;
    return folder.file(name);
}

void expectImageOf(const detector_image& image, const test_array& array)
{
    EXPECT_EQ(image.width, array.columns);
    EXPECT_EQ(image.height, array.rows);
    EXPECT_EQ(image.counts, array.values);
    EXPECT_TRUE(image.errors.empty());
    EXPECT_TRUE(image.masked.empty());
    EXPECT_TRUE(image.sampleName.empty());
}

// Detector-like values: a gap row of -1 and a dead pixel of -2 among counts whose steps need
// each byte-offset width (one byte, two, four).
test_array pilatusLike(int rows, int columns, int gapRow)
{
    const double steps[] = {0, 5, 127, -128, 300, 32767, -32768, 40000, 1000000, -70000, 1 << 30, 12};
    test_array array = arrayOf(rows, columns, [&](int j, int i) {
        if (j == gapRow)
            return -1.0;
        return steps[static_cast<size_t>(j * columns + i) % (sizeof steps / sizeof steps[0])] + j;
    });
    array.values[static_cast<size_t>(columns + 1)] = -2;
    return array;
}

int openDescriptors()
{
    int count = 0;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (::readdir(folder) != nullptr)
            ++count;
        ::closedir(folder);
    }
    return count;
}

}  // namespace

TEST(CbfReader, ByteOffsetImagesReadBackToTheStoredValues)
{
    TempDir folder;
    struct image_case {
        const char* name;
        const char* dtype;
        test_array array;
    };
    const image_case cases[] = {
        {"wide.cbf", "int32", pilatusLike(5, 7, 2)},
        {"tall.cbf", "int32", pilatusLike(9, 3, 6)},
        {"one_row.cbf", "int32", arrayOf(1, 6, [](int, int i) { return i * 1000.0 - 2500.0; })},
        {"unsigned16.cbf", "uint16", arrayOf(4, 5, [](int j, int i) { return j * 20000.0 + i * 1111.0; })},
    };
    for (const image_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeCbf(folder, c.name, c.dtype, {c.array});
        std::string problem;
        std::unique_ptr<image_reader> reader = openImage(path, image_read_options(), problem);
        ASSERT_NE(reader, nullptr) << problem;
        EXPECT_EQ(reader->frameCount(), 1);
        detector_image image;
        ASSERT_TRUE(reader->read(0, image, problem)) << problem;
        expectImageOf(image, c.array);
    }
}

TEST(CbfReader, SeveralBinarySectionsAreFramesInFileOrder)
{
    TempDir folder;
    std::vector<test_array> frames;
    for (int k = 0; k < 3; ++k)
        frames.push_back(arrayOf(4, 6, [k](int j, int i) { return j == 1 ? -1.0 : 100.0 * k + 10 * j + i; }));
    const std::string path = writeCbf(folder, "stack.cbf", "int32", frames);

    std::string problem;
    std::unique_ptr<image_reader> reader = openCbf(path, problem);
    ASSERT_NE(reader, nullptr) << problem;
    ASSERT_EQ(reader->frameCount(), 3);
    // Out of order and again: each read goes to its own section.
    for (int index : {2, 0, 1, 2}) {
        SCOPED_TRACE(index);
        detector_image image;
        ASSERT_TRUE(reader->read(index, image, problem)) << problem;
        expectImageOf(image, frames[static_cast<size_t>(index)]);
    }
    detector_image image;
    for (int index : {-1, 3}) {
        EXPECT_FALSE(reader->read(index, image, problem)) << index;
        EXPECT_FALSE(problem.empty());
    }
}

// A good fixture broken in one place at a time. Each is refused at open or at read, with a
// one-line reason and nothing printed by CBFlib.
TEST(CbfReader, BrokenFilesAreRefusedWithAOneLineReason)
{
    TempDir folder;
    const test_array array = pilatusLike(6, 8, 3);
    const std::string good = fileBytes(writeCbf(folder, "good.cbf", "int32", {array}));
    ASSERT_FALSE(good.empty());
    const size_t binaryStart = good.find("\x0c\x1a\x04\xd5");
    const size_t binaryEnd = good.find("--CIF-BINARY-FORMAT-SECTION----");
    ASSERT_NE(binaryStart, std::string::npos);
    ASSERT_NE(binaryEnd, std::string::npos);

    auto patched = [](std::string bytes, const std::string& from, const std::string& to) {
        const size_t at = bytes.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            bytes.replace(at, from.size(), to);
        return bytes;
    };
    auto replaced = [&](const std::string& from, const std::string& to) { return patched(good, from, to); };
    const size_t sizeAt = good.find("X-Binary-Size: ");
    ASSERT_NE(sizeAt, std::string::npos);
    const size_t streamStart = binaryStart + 4;
    const size_t streamEnd = streamStart + std::stoul(good.substr(sizeAt + 15, 12));
    ASSERT_LT(streamEnd, binaryEnd);
    // Every byte an escape to a two-byte step: a third more values than declared.
    std::string tooManyValues = good;
    for (size_t k = streamStart; k < streamEnd; ++k)
        tooManyValues[k] = '\x80';
    const std::string declaredSize = "X-Binary-Size: " + std::to_string(streamEnd - streamStart);

    struct broken_case {
        const char* name;
        std::string bytes;
    };
    const broken_case cases[] = {
        {"empty", ""},
        {"not a CBF", "P1\n2 2\n0 1 1 0\n"},
        {"magic line only", "###CBF: VERSION 1.5\r\n"},
        {"cut in the header", good.substr(0, good.find("X-Binary-Number-of-Elements"))},
        {"cut in the binary data", good.substr(0, binaryStart + 10)},
        {"cut before the end marker", good.substr(0, binaryEnd - 4)},
        {"element count beyond the dimensions", replaced("X-Binary-Number-of-Elements: 48", "X-Binary-Number-of-Elements: 4800000000")},
        {"more elements than the file holds",
         patched(replaced("X-Binary-Number-of-Elements: 48", "X-Binary-Number-of-Elements: 4800000000"),
                 "X-Binary-Size-Second-Dimension: 6", "X-Binary-Size-Second-Dimension: 600000000")},
        {"huge dimensions", replaced("X-Binary-Size-Fastest-Dimension: 8", "X-Binary-Size-Fastest-Dimension: 800000000")},
        {"dimensions not the element count", replaced("X-Binary-Size-Second-Dimension: 6", "X-Binary-Size-Second-Dimension: 5")},
        {"huge binary size", replaced("X-Binary-Size: ", "X-Binary-Size: 99999999")},
        {"negative binary size", replaced(declaredSize, "X-Binary-Size: -1155555555555555555555")},
        {"unknown element type", replaced("signed 32-bit integer", "signed 32-bit fraction")},
        {"real elements with byte-offset", replaced("signed 32-bit integer", "signed 32-bit real IEEE")},
        {"packed compression", replaced("x-CBF_BYTE_OFFSET", "x-CBF_PACKED")},
        {"stream with more values than declared", tooManyValues},
        {"binary size beyond the stream", replaced(declaredSize, "X-Binary-Size: " + std::to_string(streamEnd - streamStart + 2))},
        {"no image section", replaced("_array_data.data", "_array_data.header")},
    };
    for (const broken_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file("broken.cbf");
        writeBytes(path, c.bytes);
        std::string problem;
        ::testing::internal::CaptureStderr();
        std::unique_ptr<image_reader> reader = openImage(path, image_read_options(), problem);
        bool readAll = reader != nullptr;
        if (reader) {
            detector_image image;
            for (int32_t k = 0; k < reader->frameCount() && readAll; ++k)
                readAll = reader->read(k, image, problem);
        }
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(readAll);
        EXPECT_FALSE(problem.empty());
        EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
        EXPECT_EQ(problem.find(path), std::string::npos) << problem;
        EXPECT_EQ(printed, "");
    }
}

// Found by fuzzing: CBFlib takes a hugely negative X-Binary-Size as a size to skip and reads
// far past the end of the file, ending the process inside its parser.
TEST(CbfReader, ANegativeBinarySizeIsRefusedBeforeCBFlibParses)
{
    std::string problem;
    EXPECT_EQ(openImage(RUMO_SOURCE_DIR "/tests/corpus/cbf/binary_size_negative.cbf", image_read_options(), problem),
              nullptr);
    EXPECT_EQ(problem, "binary section of a negative size (X-Binary-Size)");
}

// The same size behind a key that NUL bytes split ("X-Binar\0...\0y-Size"), which CBFlib
// still reads as the size and crashes on (found by fuzzing): such a parse costs a child
// process, not the program, and the file is refused.
TEST(CbfReader, AFileCBFlibCrashesOnIsRefusedAndTheProgramLives)
{
    std::string problem;
    EXPECT_EQ(openImage(RUMO_SOURCE_DIR "/tests/corpus/cbf/binary_size_negative_split_key.cbf", image_read_options(),
                        problem),
              nullptr);
    EXPECT_EQ(problem, "CBF structure broken (CBFlib failed on it)");
    // A sound file still opens after it.
    const std::string sound = RUMO_SOURCE_DIR "/tests/corpus/cbf/small_int32.cbf";
    EXPECT_NE(openImage(sound, image_read_options(), problem), nullptr) << problem;
}

// A binary section with no tag makes CBFlib's parser drop it together with its hold on the
// stream; a reader that gave CBFlib the file itself kept a descriptor open for each such file.
TEST(CbfReader, BrokenFilesLeaveNoDescriptorOpen)
{
    TempDir folder;
    const std::string good = fileBytes(writeCbf(folder, "good.cbf", "int32", {pilatusLike(4, 5, 1)}));
    std::string untagged = good;
    const size_t tag = untagged.find("_array_data.data\r\n");
    ASSERT_NE(tag, std::string::npos);
    untagged.erase(tag, std::string("_array_data.data\r\n").size());
    const std::string path = folder.file("untagged.cbf");
    writeBytes(path, untagged);

    std::string problem;
    EXPECT_EQ(openCbf(path, problem), nullptr);
    const int before = openDescriptors();
    for (int k = 0; k < 20; ++k) {
        EXPECT_EQ(openCbf(path, problem), nullptr);
        EXPECT_FALSE(problem.empty());
    }
    EXPECT_EQ(openDescriptors(), before);
}
