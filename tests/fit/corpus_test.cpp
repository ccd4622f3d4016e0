// Broken and odd frame files, each read and processed as the window and the batch tool
// would: what the reader says, whether the frame loads, and what processing makes of it.
// None of them may crash or end the process.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "io/format_002.h"
#include "fit/porod.h"
#include "fit/frame_processing.h"

namespace {

// Runs each frame file through two stages, reading and then processing, and compares what both
// leave behind with an expected row. Stored files have their expectations in corpusCases and large
// ones are built from generatedCases, and both tables feed parameterized tests that go through
// readAndProcess. That helper hands back the frame, the result and the text printed by each stage,
// so a test can tell a refusal by the reader from a failure in the fit. Further tests compare
// equivalent files with one another, hold the corpus folder against its table, and try a folder in
// place of a file.
const std::string corpusDir = std::string(RUMO_SOURCE_DIR) + "/tests/corpus/frames/";

// Result texts: "No correct data", a result line of finite numbers, or "Fit failed" (the
// fit's own result line, kept for the window, then holds NaN).
enum class outcome { noData, numbers, fitFailed };

// One row of the table, with its fields initialised by position, so a field added in the middle
// shifts the meaning of each row below. The expectations cover the reader (loaded to readerOutput)
// and then the processing (status to result), and both halves are checked even for a frame that is
// refused.
struct corpus_case {
    const char* file;
    // Held against both the return value of read_frame and the frame's own flag, so the two have
    // to agree.
    bool loaded;
    // The number of values, not the side: 256 stands for a 16 x 16 frame. It is checked for
    // refused frames too, which keep the size they stated when it fits (-16, 24, 2147395600) and
    // hold -1 when no size line was found or the number is beyond an int32_t.
    int32_t dataSize;
    const char* sampleName;
    // The reader's whole standard output; "$" stands for the path.
    const char* readerOutput;
    const char* status;              // processing status (for "fit failed" its beginning)
    // A line processing prints, or "" for none in particular; for a frame without an
    // ellipse, which prints nothing, the beginning of the result's reason.
    const char* processingMessage;
    // Selects the last group of checks and has to match the status: noData goes with "not loaded"
    // and "no ellipse", numbers with "ok", fitFailed with "fit failed".
    outcome result;
};

// The number printed as matrix size is the value count, so 256 belongs to a 16 x 16 frame. The two
// section lines stand in the order of the sections in the file, which is why a file with swapped
// sections needs its own text.
const char* const loadedOutput = "Matrix size : 256\nCounts values found in $\nUncertainty values found in $\n";
const char* const loaded16 = "Matrix size : 16\nCounts values found in $\nUncertainty values found in $\n";
// Ends in the middle of the sentence on purpose: the reason is compared by its beginning, so
// whatever follows the level is left open.
const char* const notElliptic = "the pixels above the level ";
// Happens when nearly all pixels hold one count: with a single bright pixel among 256, the other
// 255 are equal and both percentiles fall on the same value.
const char* const equalLevels = "the 40th and 70th percentiles of the counts are equal";

// The part of a file name before its first dot becomes the test name, so it has to be unique and
// made of letters, digits and underscores. A refused row ends its reader text with the "Frame not
// loaded" line, whose totals show how sections add up: a repeated counts section of 16 gives 32
// values against a size of 16.
const corpus_case corpusCases[] = {
    {"good_16x16.002", true, 256, "good_frame", loadedOutput, "ok", "", outcome::numbers},
    {"crlf_line_ends.002", true, 256, "good_frame", loadedOutput, "ok", "", outcome::numbers},
    {"sections_swapped.002", true, 256, "good_frame",
     "Matrix size : 256\nUncertainty values found in $\nCounts values found in $\n", "ok", "", outcome::numbers},
    {"counts_split_in_two_sections.002", true, 256, "good_frame",
     "Matrix size : 256\nCounts values found in $\nUncertainty values found in $\nCounts values found in $\n", "ok",
     "", outcome::numbers},
    {"empty.002", false, -1, "UnnamedSample", "Matrix size : -1\nFrame not loaded : no DataSize line in $\n",
     "not loaded", "", outcome::noData},
    {"binary_junk.002", false, -1, "UnnamedSample", "Matrix size : -1\nFrame not loaded : no DataSize line in $\n",
     "not loaded", "", outcome::noData},
    {"no_size_line.002", false, -1, "UnnamedSample", "Matrix size : -1\nFrame not loaded : no DataSize line in $\n",
     "not loaded", "", outcome::noData},
    // Carriage returns alone end no line: the whole file is the size line.
    {"cr_only_line_ends.002", false, 16, "UnnamedSample",
     "Matrix size : 16\nFrame not loaded : 0 Counts values and 0 Errors values instead of 16 in $\n", "not loaded",
     "", outcome::noData},
    // A byte order mark is no blank, so the first line is no size line.
    {"utf8_byte_order_mark.002", false, -1, "UnnamedSample",
     "Matrix size : -1\nFrame not loaded : no DataSize line in $\n", "not loaded", "", outcome::noData},
    {"size_line_after_sections.002", false, 16, "UnnamedSample",
     "Matrix size : 16\nFrame not loaded : 0 Counts values and 0 Errors values instead of 16 in $\n", "not loaded",
     "", outcome::noData},
    {"size_negative.002", false, -16, "corpus",
     "Matrix size : -16\nCounts values found in $\nUncertainty values found in $\n"
     "Frame not loaded : DataSize -16 is not the value count of a square matrix in $\n",
     "not loaded", "", outcome::noData},
    {"size_zero.002", true, 0, "nothing", "Matrix size : 0\nCounts values found in $\nUncertainty values found in $\n",
     "no ellipse", "", outcome::noData},
    {"size_not_square.002", false, 24, "corpus",
     "Matrix size : 24\nCounts values found in $\nUncertainty values found in $\n"
     "Frame not loaded : DataSize 24 is not the value count of a square matrix in $\n",
     "not loaded", "", outcome::noData},
    {"size_huge.002", false, 2147395600, "corpus",
     "Matrix size : 2147395600\nCounts values found in $\nUncertainty values found in $\n"
     "Frame not loaded : DataSize 2147395600: image is 46340 x 46340 = 2147395600 pixels, more than the limit of "
     "16777216 (max-pixels) in $\n",
     "not loaded", "", outcome::noData},
    {"size_beyond_int.002", false, -1, "corpus",
     "Matrix size : 99999999999999999999\nCounts values found in $\nUncertainty values found in $\n"
     "Frame not loaded : DataSize 99999999999999999999 is not the value count of a square matrix in $\n",
     "not loaded", "", outcome::noData},
    {"missing_counts_section.002", false, 16, "UnnamedSample",
     "Matrix size : 16\nUncertainty values found in $\n"
     "Frame not loaded : 0 Counts values and 16 Errors values instead of 16 in $\n",
     "not loaded", "", outcome::noData},
    {"missing_errors_section.002", false, 16, "UnnamedSample",
     "Matrix size : 16\nCounts values found in $\n"
     "Frame not loaded : 16 Counts values and 0 Errors values instead of 16 in $\n",
     "not loaded", "", outcome::noData},
    {"missing_markers.002", false, 16, "UnnamedSample",
     "Matrix size : 16\nFrame not loaded : 0 Counts values and 0 Errors values instead of 16 in $\n", "not loaded",
     "", outcome::noData},
    {"sections_repeated.002", false, 16, "corpus",
     "Matrix size : 16\nCounts values found in $\nUncertainty values found in $\nCounts values found in $\n"
     "Frame not loaded : 32 Counts values and 16 Errors values instead of 16 in $\n",
     "not loaded", "", outcome::noData},
    {"data_line_short.002", false, 16, "UnnamedSample",
     "Matrix size : 16\nCounts values found in $\nError in read values at line 0\nUncertainty values found in $\n"
     "Frame not loaded : 15 Counts values and 16 Errors values instead of 16 in $\n",
     "not loaded", "", outcome::noData},
    {"values_non_numeric.002", false, 16, "UnnamedSample",
     "Matrix size : 16\nCounts values found in $\nError in read values at line 0\nUncertainty values found in $\n"
     "Frame not loaded : 10 Counts values and 16 Errors values instead of 16 in $\n",
     "not loaded", "", outcome::noData},
    // Loaded 4 x 4 frames are too small for an ellipse.
    {"data_line_long.002", true, 16, "UnnamedSample", loaded16, "no ellipse", notElliptic, outcome::noData},
    {"data_line_blank.002", true, 16, "UnnamedSample", loaded16, "no ellipse", notElliptic, outcome::noData},
    {"last_line_without_line_end.002", true, 16, "corpus", loaded16, "no ellipse", notElliptic, outcome::noData},
    {"sample_name_words.002", true, 16, "two", loaded16, "no ellipse", notElliptic, outcome::noData},
    {"all_counts_equal.002", true, 256, "corpus", loadedOutput, "no ellipse", equalLevels,
     outcome::noData},
    {"single_bright_pixel.002", true, 256, "corpus", loadedOutput, "no ellipse", equalLevels,
     outcome::noData},
    {"bright_pixels_in_one_row.002", true, 4096, "corpus",
     "Matrix size : 4096\nCounts values found in $\nUncertainty values found in $\n", "no ellipse", notElliptic,
     outcome::noData},
    // Numbers that cannot make a fit: the status says the fit failed, and so does the table.
    {"all_pixels_masked.002", true, 256, "corpus", loadedOutput, "fit failed", "", outcome::fitFailed},
    {"errors_all_zero.002", true, 256, "corpus", loadedOutput, "fit failed", "", outcome::fitFailed},
    {"values_nan_inf.002", true, 256, "nan_inf", loadedOutput, "fit failed", "", outcome::fitFailed},
    // A start exponent below its bound: the start is reported as estimated, with its warning,
    // and the fit starts from it brought into the bounds.
    {"start_outside_the_bounds.002", true, 256, "corpus", loadedOutput, "ok",
     "Parameters outside recommanded interval : -0.47648 0 10", outcome::numbers},
};

// GoogleTest finds this by the namespace of its argument, so it must stay beside the type. Without
// it a failing case would be shown as the raw bytes of the struct, mostly pointers.
void PrintTo(const corpus_case& c, std::ostream* os) { *os << c.file; }

// Puts the path in place of each "$" of an expected text. The text is taken by value because it is
// edited in place.
std::string withPath(std::string text, const std::string& path)
{
    // The search goes on behind the inserted path, so a "$" within the path itself is not replaced
    // again, which would never end.
    for (size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at + path.size()))
        text.replace(at, 1, path);
    return text;
}

// Both stages of one file, kept together. The frame starts with size 0, and loaded is what
// read_frame returned, apart from the flag inside the frame.
struct processed_file {
    detector_frame frame{0, 1.0};
    bool loaded = false;
    std::string readerOutput;
    processing_result result;
    std::string processingOutput;
};

// Reads and then processes one file, whatever the reader answers: a refused frame is passed on as
// well, since processing has to cope with it and report a result.
processed_file readAndProcess(const std::string& path)
{
    // Built before the file is read, so it has 64 whatever side the frame turns out to have, such
    // as 4 or 16.
    const porod model(64.0);
    processed_file p;
    // Two captures, one after the other, keep the outputs apart, so that the reader's text can be
    // compared in full. GoogleTest allows one capture of standard output at a time, so neither
    // call may capture on its own.
    p.readerOutput = capturedStdout([&] { p.loaded = read_frame(path, p.frame); });
    p.processingOutput = capturedStdout([&] { p.result = processFrame(model, p.frame); });
    return p;
}

// A result line: the model name, the chi-square and a value and an uncertainty per parameter;
// with standardErrors, an uncertainty is "nan" exactly where the fit gives no standard error.
void expectResultLine(const std::string& line, bool finite, const std::vector<double>& standardErrors = {})
{
    const std::vector<std::string> fields = wordsOf(line);
    // 16 fields are the name, the chi-square and two for each of seven parameters. A failed ASSERT
    // leaves only this helper, not the test that called it, but it keeps the loop from reading a
    // malformed line.
    ASSERT_EQ(fields.size(), 16u) << line;
    EXPECT_EQ(fields[0], "Porod");
    bool allFinite = true;
    for (size_t i = 1; i < fields.size(); ++i) {
        // Values stand at the even places from 2 and uncertainties at the odd places from 3: field
        // 3 belongs to parameter 0 and field 15 to parameter 6. For fields 1 and 2 the parameter
        // below wraps around, which does no harm because it is used only once uncertainty is true.
        const bool uncertainty = i >= 3 && (i - 3) % 2 == 0;
        const size_t parameter = (i - 3) / 2;
        // An uncertainty that the fit could not give must be written as "nan" and then does not
        // count against the line being finite. Without standardErrors this branch is never taken,
        // and a "nan" counts like any other field.
        if (uncertainty && parameter < standardErrors.size() && std::isnan(standardErrors[parameter])) {
            EXPECT_EQ(fields[i], "nan") << line;
            continue;
        }
        // std::stod accepts "nan" and "inf", so the line of a failed fit is parsed without an
        // exception, while a word that is no number throws and fails the test.
        allFinite = allFinite && std::isfinite(std::stod(fields[i]));
    }
    // With finite false, one field that is not finite is enough; the others may be ordinary
    // numbers.
    EXPECT_EQ(allFinite, finite) << line;
}

}  // namespace

class FrameCorpus : public ::testing::TestWithParam<corpus_case> {};

TEST_P(FrameCorpus, ReadsAndProcessesWithoutHarm)
{
    const corpus_case& c = GetParam();
    const std::string path = corpusDir + c.file;
    // Stops at a file that is absent or unreadable, so that it is not judged as a broken frame.
    ASSERT_EQ(::access(path.c_str(), R_OK), 0) << path;
    const processed_file p = readAndProcess(path);

    EXPECT_EQ(p.loaded, c.loaded);
    EXPECT_EQ(p.frame.loaded, c.loaded);
    EXPECT_EQ(p.frame.dataSize, c.dataSize);
    EXPECT_EQ(p.frame.sampleName, c.sampleName);
    EXPECT_EQ(p.frame.fileName, path);
    EXPECT_EQ(p.readerOutput, withPath(c.readerOutput, path));
    // Only a loaded frame promises a square size and full arrays. A refused one may hold a part of
    // the values, and its size may be negative: -16 cast to size_t would be a huge number.
    if (c.loaded) {
        EXPECT_EQ(p.frame.size * p.frame.size, p.frame.dataSize);
        EXPECT_EQ(p.frame.counts.size(), static_cast<size_t>(c.dataSize));
        EXPECT_EQ(p.frame.errors.size(), static_cast<size_t>(c.dataSize));
    }

    // rfind with position 0 looks only at the start of the text, so this asks whether the status
    // begins with the expected words.
    EXPECT_EQ(p.result.status.rfind(c.status, 0), 0u) << p.result.status;
    // A frame without an ellipse has its explanation in the reason and must print nothing. An
    // empty expected message, as for size_zero.002, matches any reason.
    if (p.result.status == "no ellipse") {
        EXPECT_EQ(p.processingOutput, "");
        EXPECT_EQ(p.result.reason.rfind(c.processingMessage, 0), 0u) << p.result.reason;
    } else if (*c.processingMessage) {
        // The added line end makes the message match up to the end of a printed line, so extra
        // text behind it fails the check.
        EXPECT_NE(p.processingOutput.find(std::string(c.processingMessage) + "\n"), std::string::npos)
            << p.processingOutput;
    }
    switch (c.result) {
    case outcome::noData:
        EXPECT_EQ(p.result.resultText, "No correct data");
        EXPECT_FALSE(p.result.processed());
        break;
    case outcome::numbers:
        EXPECT_TRUE(p.result.processed());
        EXPECT_EQ(p.result.resultText, p.result.fitResultLine);
        expectResultLine(p.result.resultText, true, p.result.fitStdErrors);
        break;
    case outcome::fitFailed:
        // A failed fit still counts as processed, unlike a frame without data: only the text for
        // the table is replaced, and the fit's own line stays available with its non-finite
        // numbers.
        EXPECT_TRUE(p.result.processed());
        EXPECT_EQ(p.result.resultText, "Fit failed");
        expectResultLine(p.result.fitResultLine, false);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, FrameCorpus, ::testing::ValuesIn(corpusCases),
                         [](const ::testing::TestParamInfo<corpus_case>& info) {
                             std::string name = info.param.file;
                             // "good_16x16.002" becomes "good_16x16", because GoogleTest takes no
                             // dot in a test name.
                             name = name.substr(0, name.find('.'));
                             return name;
                         });

// Line ends, section order and a section in two parts change nothing; the fit finds the
// centre the frame was drawn around (7.3, 8.6).
TEST(FrameCorpusResults, EquivalentFilesGiveTheSameResultLine)
{
    const processed_file good = readAndProcess(corpusDir + "good_16x16.002");
    // Ends the test before fit is indexed, as the parameters mean something only after a fit that
    // went well. Places 5 and 6 hold the centre's x and y.
    ASSERT_EQ(good.result.status, "ok");
    EXPECT_NEAR(good.result.fit[5], 7.3, 0.2);
    EXPECT_NEAR(good.result.fit[6], 8.6, 0.2);
    for (const char* file : {"crlf_line_ends.002", "sections_swapped.002", "counts_split_in_two_sections.002"}) {
        const processed_file other = readAndProcess(corpusDir + file);
        // Exact equality is right here: the files hold the same numbers, so the same doubles enter
        // the fit and the result line has to agree to the last character.
        EXPECT_EQ(other.frame.counts, good.frame.counts) << file;
        EXPECT_EQ(other.frame.errors, good.frame.errors) << file;
        EXPECT_EQ(other.result.resultText, good.result.resultText) << file;
    }
}

// Every file of the corpus is in the table above, so that a new one cannot go untested.
TEST(FrameCorpusResults, EveryCorpusFileHasACase)
{
    std::vector<std::string> listed;
    for (const corpus_case& c : corpusCases)
        listed.push_back(c.file);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpusDir)) {
        const std::string file = entry.path().filename().string();
        ++files;
        EXPECT_NE(std::find(listed.begin(), listed.end(), file), listed.end()) << file << " has no case";
    }
    // Together with the search above, the equal count makes table and folder match one to one: it
    // fails for a row whose file is gone and for a file listed twice.
    EXPECT_EQ(files, static_cast<int>(listed.size()));
}

// Files too large to keep in the repository, made here: very long lines, megabytes of
// junk, a folder in place of a file.
struct generated_case {
    const char* title;
    // A function instead of the text itself, so that megabytes are built only when their case
    // runs. The lambdas in the table capture nothing, which lets them convert to this plain
    // pointer.
    std::string (*content)();
    bool loaded;
    std::string sampleName;
};

void PrintTo(const generated_case& c, std::ostream* os) { *os << c.title; }

// One complete 4 x 4 section in two lines of eight. The ninth value is 9, which ReadWithoutHarm
// relies on.
std::string sixteenValues()
{
    return "1 2 3 4 5 6 7 8\n9 10 11 12 13 14 15 16\n";
}

// Each content that should load has 9 as the first value of its second counts line, also where the
// first line is replaced by a long one. A new case has to keep this and the size of 16.
const generated_case generatedCases[] = {
    {"sample name of 5000 characters",
     [] { return "DataSize=16\nSampleName= " + std::string(5000, 's') + "\n%Counts\n" + sixteenValues() +
                 "%Errors\n" + sixteenValues(); },
     true, std::string(5000, 's')},
    {"data line of 3000 characters, the values far apart",
     [] {
         std::string line;
         // Eight times 370 blanks and one digit make 2968 characters, with the last value at the
         // very end, so a reader that cut the line short would miss values.
         for (int i = 1; i <= 8; ++i)
             line += std::string(370, ' ') + std::to_string(i);
         return "DataSize=16\n%Counts\n" + line + "\n9 10 11 12 13 14 15 16\n%Errors\n" + sixteenValues();
     },
     true, "UnnamedSample"},
    {"data line of 200000 numbers contributes its first eight",
     [] {
         std::string line;
         for (int i = 0; i < 200000; ++i)
             line += "1.5 ";
         return "DataSize=16\n%Counts\n" + line + "\n9 10 11 12 13 14 15 16\n%Errors\n" + sixteenValues();
     },
     true, "UnnamedSample"},
    {"four megabytes of junk without line end before the size line",
     [] { return std::string(4 << 20, 'x') + "\nDataSize=16\n%Counts\n" + sixteenValues() + "%Errors\n" +
                 sixteenValues(); },
     true, "UnnamedSample"},
    {"a megabyte of NUL bytes", [] { return std::string(1 << 20, '\0'); }, false, "UnnamedSample"},
    {"size line with 1030 blanks before it",
     [] { return std::string(1030, ' ') + "DataSize=16\n%Counts\n" + sixteenValues() + "%Errors\n" +
                 sixteenValues(); },
     true, "UnnamedSample"},
};

class GeneratedFrames : public ::testing::TestWithParam<generated_case> {};

TEST_P(GeneratedFrames, ReadWithoutHarm)
{
    TempDir dir;
    const std::string path = dir.file("generated.002");
    // The file lies in the temporary folder and goes with it when dir is destroyed, also after a
    // failed check.
    writeText(path, GetParam().content());
    const processed_file p = readAndProcess(path);
    EXPECT_EQ(p.loaded, GetParam().loaded);
    EXPECT_EQ(p.frame.sampleName, GetParam().sampleName);
    if (p.loaded) {
        EXPECT_EQ(p.frame.counts.size(), 16u);
        // Shows that the first line gave exactly eight values: had more of the 200000 numbers been
        // taken, place 8 would hold 1.5.
        EXPECT_EQ(p.frame.counts[8], 9);
    }
    // A sample name of 5000 characters or a line of 800000 printed back would break this bound,
    // while the usual messages hold little more than the path.
    EXPECT_LT(p.readerOutput.size(), 1000u) << "the reader echoes the input";
    // Holds for each case: the loaded frames are 4 x 4, too small for an ellipse, and the NUL
    // bytes do not load at all.
    EXPECT_EQ(p.result.resultText, "No correct data");
}

INSTANTIATE_TEST_SUITE_P(Content, GeneratedFrames, ::testing::ValuesIn(generatedCases),
                         [](const ::testing::TestParamInfo<generated_case>& info) {
                             // The titles contain blanks, which a test name may not, so the place
                             // in the table is used. A case inserted in the middle renames those
                             // after it; the title still appears through PrintTo.
                             return "case" + std::to_string(info.index);
                         });

// A folder whose name ends in ".002" opens but reads as nothing.
TEST(GeneratedFrameFiles, FolderNamedLikeAFrameIsNotLoaded)
{
    TempDir dir;
    const std::string path = dir.file("folder.002");
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    const processed_file p = readAndProcess(path);
    EXPECT_FALSE(p.loaded);
    EXPECT_EQ(p.result.resultText, "No correct data");
    // Looks for the refusal only, not for its reason, so the wording behind it may change.
    EXPECT_NE(p.readerOutput.find("Frame not loaded"), std::string::npos) << p.readerOutput;
}
