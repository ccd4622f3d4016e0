// Model names and freed parameters as a careless user or script gives them: refused with one
// line before anything is written, or fitted with the parameter freed.
#include "hostile/hostile_case.h"

#include <sstream>

#include "fit/model_catalogue.h"
#include "io/format_002.h"

namespace {

// A broad-peak frame in dir/frames/peak.002.
void peakFolder(const std::string& dir)
{
    ASSERT_EQ(::mkdir((dir + "/frames").c_str(), 0755), 0);
    detector_frame frame(64, 1.0);
    capturedStdout([&] {
        makeModel("broad-peak", 64.0)->simulate({1e5, 3.0, 500, 0.25, 14, 2, 2, 0.6, 1.4, 31.3, 32.4}, frame, 0.02, 3);
        write_frame(dir + "/frames/peak.002", frame);
    });
}

const std::string results = "frames/results.txt";

const std::vector<hostile_case> modelCases = {
    {"free_a_name_of_100000_bytes", peakFolder, RUMO_BATCH,
     {"--model", "broad-peak", "--free", std::string(100000, 'x'), "{dir}/frames"}, 2,
     ": the model has none of that name", {results}, {}},
    {"free_a_name_with_a_line_break", peakFolder, RUMO_BATCH,
     {"--model", "broad-peak", "--free", "porod_exp\nlorentz_exp", "{dir}/frames"}, 2,
     "the model has none of that name", {results}, {}},
    {"free_ten_thousand_times", peakFolder, RUMO_BATCH,
     [] {
         std::vector<std::string> a = {"--quiet", "--model", "broad-peak"};
         for (int i = 0; i < 10000; ++i)
             a.insert(a.end(), {"--free", "porod_exp"});
         a.push_back("{dir}/frames");
         return a;
     }(),
     0, "", {}, {},
     [](const std::string& dir, const child_run&) {
         // Freed once or ten thousand times, the exponent is fitted: the frame's 3, not 4.
         const std::string table = readText(dir + "/" + results);
         const size_t line = table.find("/peak.002 BroadPeak ");
         ASSERT_NE(line, std::string::npos) << table;
         std::istringstream words(table.substr(line));
         std::string file, model, chi2, scale, scaleError, exponent;
         words >> file >> model >> chi2 >> scale >> scaleError >> exponent;
         EXPECT_NE(exponent, "4") << table;
         EXPECT_NEAR(std::stod(exponent), 3.0, 0.5) << table;
     }},
    {"free_and_fix_the_same", peakFolder, RUMO_BATCH,
     {"--model", "auto", "--free", "porod_exp", "--fix", "porod_exp=4", "{dir}/frames"}, 2,
     "rumo-batch: --free porod_exp: freed parameter porod_exp: also held at a value", {results}, {}},
    {"free_with_an_equals_sign", peakFolder, RUMO_BATCH,
     {"--model", "broad-peak", "--free", "porod_exp=3", "{dir}/frames"}, 2,
     "rumo-batch: --free porod_exp=3: freed parameter porod_exp=3: the model has none of that name", {results}, {}},
};

class HostileModels : public ::testing::TestWithParam<hostile_case> {};

TEST_P(HostileModels, RefusedOrDoneWithoutLoss) { runHostile(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, HostileModels, ::testing::ValuesIn(modelCases),
                         [](const ::testing::TestParamInfo<hostile_case>& info) { return caseName(info.param); });

}  // namespace
