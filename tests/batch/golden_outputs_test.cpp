// Every output of rumo-batch held byte for byte: the table, the JSON Lines, the orientation
// table and the messages for the example frames, the corpus of broken and odd frames, the
// image formats and the real frames. A change to any of them shows as a diff of
// tests/golden in review; RUMO_UPDATE_GOLDEN=1 writes them anew (scripts/update-golden.sh).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>
#include <cmath>
#include <locale.h>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "batch/json_value.h"
#include "common/child_run.h"
#include "common/test_support.h"

namespace {

struct golden_set {
    const char* name;     // the folder under tests/golden
    std::string folder;   // the frames
    std::vector<std::string> options;
    // The model's general path ends every fit where the kernels do. Not so for frames whose
    // search is decided by the last bits (a flat valley, fits on a bound, failed local fits):
    // there the two paths' different rounding may end the search at another point.
    bool generalPathAlike = true;
};

const std::string source = RUMO_SOURCE_DIR;

std::vector<golden_set> goldenSets()
{
    return {
        {"examples", source + "/examples", {}},
        {"examples_bin2", source + "/examples", {"--bin", "2"}},
        {"corpus_frames", source + "/tests/corpus/frames", {}, false},
        {"corpus_edf", source + "/tests/corpus/edf", {}},
        {"corpus_tiff", source + "/tests/corpus/tiff", {}, false},
        {"corpus_cbf", source + "/tests/corpus/cbf", {}},
        {"corpus_hdf5", source + "/tests/corpus/hdf5", {}},
        {"real", RUMO_REAL_DATA_DIR, {}, false},
        // Every model on the real frames: the broad peak's and the correlation length's fits
        // where they are kept, a header before each change of model.
        {"real_auto", RUMO_REAL_DATA_DIR, {"--model", "auto"}, false},
    };
}

// The folder's path, which differs from machine to machine, as "<folder>".
std::string withoutFolder(std::string text, const std::string& folder)
{
    for (size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at))
        text.replace(at, folder.size(), "<folder>");
    return text;
}

bool updating()
{
    const char* flag = std::getenv("RUMO_UPDATE_GOLDEN");
    return flag != nullptr && std::string(flag) == "1";
}

// What one run of the tool over a set gives, its folder's path written "<folder>".
struct set_outputs {
    int status = -1;
    std::string out, err;
    std::string results, lines, orientation;
};

// One job, so that the messages come in the files' order; environment ("NAME=value") added.
set_outputs runSet(const golden_set& set, const std::vector<std::string>& environment = {})
{
    TempDir dir;
    std::vector<std::string> argv = {RUMO_BATCH, "--quiet", "--jobs", "1", "--output", dir.file("results.txt"),
                                     "--json", dir.file("lines.jsonl"), "--orientation", dir.file("orientation.txt")};
    argv.insert(argv.end(), set.options.begin(), set.options.end());
    argv.push_back(set.folder);
    child_options options;
    options.environment = environment;
    const child_run run = runChild(argv, options);
    set_outputs outputs;
    outputs.status = run.status;
    outputs.out = run.out;
    outputs.err = withoutFolder(run.err, set.folder);
    outputs.results = withoutFolder(readText(dir.file("results.txt")), set.folder);
    outputs.lines = withoutFolder(readText(dir.file("lines.jsonl")), set.folder);
    outputs.orientation = withoutFolder(readText(dir.file("orientation.txt")), set.folder);
    return outputs;
}

class GoldenOutputs : public ::testing::TestWithParam<golden_set> {};

}  // namespace

TEST_P(GoldenOutputs, AreByteForByteWhatTheyWere)
{
    const golden_set& set = GetParam();
    struct stat info {};
    if (::stat(set.folder.c_str(), &info) != 0)
        GTEST_SKIP() << "no frames at " << set.folder;
    const set_outputs run = runSet(set);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");

    const std::string golden = source + "/tests/golden/" + set.name;
    const std::vector<std::pair<std::string, std::string>> outputs = {
        {"results.txt", run.results},
        {"lines.jsonl", run.lines},
        {"orientation.txt", run.orientation},
        {"stderr.txt", run.err},
    };
    if (updating()) {
        ::mkdir((source + "/tests/golden").c_str(), 0755);
        ::mkdir(golden.c_str(), 0755);
        for (const auto& [name, text] : outputs)
            writeText(golden + "/" + name, text);
        GTEST_SKIP() << "written to " << golden;
    }
    for (const auto& [name, text] : outputs) {
        SCOPED_TRACE(name);
        const std::string expected = readText(golden + "/" + name);
        ASSERT_FALSE(expected.empty() && !text.empty()) << "no " << golden << "/" << name
                                                        << " (RUMO_UPDATE_GOLDEN=1 writes it)";
        const std::string& actual = text;
        if (actual == expected)
            continue;
        // The first line that differs, not megabytes of JSON.
        const std::vector<std::string> want = linesOf(expected), got = linesOf(actual);
        size_t i = 0;
        while (i < want.size() && i < got.size() && want[i] == got[i])
            ++i;
        ADD_FAILURE() << name << " differs from line " << i + 1 << ":\n  golden: "
                      << (i < want.size() ? want[i].substr(0, 400) : "(end)") << "\n  now:    "
                      << (i < got.size() ? got[i].substr(0, 400) : "(end)");
    }
}

namespace {

// The fit stops where chi-square changes by a relative 1e-8, which leaves the parameters free
// by some 1e-4 of their uncertainty, far more than the rounding of either path: fits whose
// paths differ only in rounding agree to well within a millionth.
const double fitTolerance = 1e-6;

// A covariance matrix (row-major, n x n) whose entries may differ by 1e-3 of the scale their
// row's and column's variances give them: an entry near zero is as uncertain as the others,
// and inverting the Hessian multiplies its error by its condition number.
void expectCloseCovariance(const json_value& a, const json_value& b, const std::string& where)
{
    ASSERT_EQ(a.items.size(), b.items.size()) << where;
    const size_t n = size_t(std::lround(std::sqrt(double(a.items.size()))));
    ASSERT_EQ(n * n, a.items.size()) << where;
    for (size_t r = 0; r < n; ++r) {
        for (size_t c = 0; c < n; ++c) {
            const json_value& x = a.items[r * n + c];
            const json_value& y = b.items[r * n + c];
            ASSERT_EQ(x.kind, y.kind) << where;
            if (x.kind != json_value::number)
                continue;
            const double scale = std::sqrt(std::fabs(a.items[r * n + r].value * a.items[c * n + c].value));
            EXPECT_NEAR(x.value, y.value, 1e-3 * scale) << where << "[" << r << "][" << c << "]";
        }
    }
}

// Equal but for numbers, which may differ by a relative tolerance (absolute near zero).
void expectClose(const json_value& a, const json_value& b, const std::string& where, double tolerance)
{
    ASSERT_EQ(a.kind, b.kind) << where;
    if (a.kind == json_value::number) {
        EXPECT_NEAR(a.value, b.value, tolerance * std::max(1.0, std::fabs(a.value))) << where;
        return;
    }
    EXPECT_EQ(a.text, b.text) << where;
    ASSERT_EQ(a.items.size(), b.items.size()) << where;
    for (size_t i = 0; i < a.items.size(); ++i)
        expectClose(a.items[i], b.items[i], where + "[" + std::to_string(i) + "]", tolerance);
    ASSERT_EQ(a.keys(), b.keys()) << where;
    for (size_t i = 0; i < a.members.size(); ++i) {
        const std::string& key = a.members[i].first;
        // The uncertainties come from a Hessian of differences of step 1e-5, which turns
        // rounding of 1e-16 into some 1e-6 of the result.
        const bool fromHessian = key == "fitErrors" || key == "detectorCentreErrors";
        if (key == "fitStdErrors")
            expectClose(a.members[i].second, b.members[i].second, where + "." + key, 1e-3);
        else if (key == "fitCovariance")
            expectCloseCovariance(a.members[i].second, b.members[i].second, where + "." + key);
        else
            expectClose(a.members[i].second, b.members[i].second, where + "." + key,
                        fromHessian ? std::max(tolerance, 1e-5) : tolerance);
    }
}

// The words of a table's lines, numbers compared as expectClose does.
void expectCloseTables(const std::string& a, const std::string& b)
{
    const std::vector<std::string> left = linesOf(a), right = linesOf(b);
    ASSERT_EQ(left.size(), right.size());
    for (size_t i = 0; i < left.size(); ++i) {
        std::istringstream l(left[i]), r(right[i]);
        std::string x, y;
        while (l >> x) {
            ASSERT_TRUE(bool(r >> y)) << left[i];
            char* endX = nullptr;
            char* endY = nullptr;
            const double u = std::strtod(x.c_str(), &endX), v = std::strtod(y.c_str(), &endY);
            if (*endX == '\0' && *endY == '\0' && endX != x.c_str() && std::isfinite(u))
                EXPECT_NEAR(u, v, fitTolerance * std::max(1.0, std::fabs(u))) << left[i];
            else
                EXPECT_EQ(x, y) << left[i];
        }
        EXPECT_FALSE(bool(r >> y)) << right[i];
    }
}

}  // namespace

// The model's general path, point by point, forced where the kernels would run: the same
// messages, the same tables, and fits within fitTolerance of the golden ones.
class GeneralPath : public ::testing::TestWithParam<golden_set> {};

TEST_P(GeneralPath, GivesTheSameMessagesTablesAndFits)
{
    const golden_set& set = GetParam();
    struct stat info {};
    if (::stat(set.folder.c_str(), &info) != 0)
        GTEST_SKIP() << "no frames at " << set.folder;
    const set_outputs run = runSet(set, {"RUMO_GENERAL_PATH=1"});
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string golden = source + "/tests/golden/" + set.name;
    EXPECT_EQ(run.err, readText(golden + "/stderr.txt"));
    EXPECT_EQ(run.results, readText(golden + "/results.txt"));
    expectCloseTables(run.orientation, readText(golden + "/orientation.txt"));
    const std::vector<json_value> now = parseJsonLines(run.lines);
    const std::vector<json_value> then = parseJsonLines(readText(golden + "/lines.jsonl"));
    ASSERT_EQ(now.size(), then.size());
    for (size_t i = 0; i < now.size(); ++i)
        expectClose(now[i], then[i], "line " + std::to_string(i + 1), fitTolerance);
}

// Under a locale with a decimal comma the outputs keep every byte: the tool reads and writes
// its numbers with the decimal point whatever the user's locale.
TEST(GoldenLocale, ACommaLocaleChangesNoByteOfTheOutputs)
{
    const char* const comma = "de_DE.UTF-8";
    const locale_t probe = ::newlocale(LC_ALL_MASK, comma, locale_t(0));
    ASSERT_NE(probe, locale_t(0)) << "no locale " << comma << " (scripts/install-deps.sh makes it)";
    ::freelocale(probe);
    const golden_set set = goldenSets().front();
    const set_outputs run = runSet(set, {std::string("LC_ALL=") + comma});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string golden = source + "/tests/golden/" + set.name;
    EXPECT_EQ(run.results, readText(golden + "/results.txt"));
    EXPECT_EQ(run.lines, readText(golden + "/lines.jsonl"));
    EXPECT_EQ(run.orientation, readText(golden + "/orientation.txt"));
    EXPECT_EQ(run.err, readText(golden + "/stderr.txt"));
}

INSTANTIATE_TEST_SUITE_P(Sets, GoldenOutputs, ::testing::ValuesIn(goldenSets()),
                         [](const ::testing::TestParamInfo<golden_set>& info) { return std::string(info.param.name); });

// The sets whose fits the rounding does not decide.
std::vector<golden_set> alikeSets()
{
    std::vector<golden_set> sets;
    for (const golden_set& set : goldenSets())
        if (set.generalPathAlike)
            sets.push_back(set);
    return sets;
}

INSTANTIATE_TEST_SUITE_P(Sets, GeneralPath, ::testing::ValuesIn(alikeSets()),
                         [](const ::testing::TestParamInfo<golden_set>& info) { return std::string(info.param.name); });
