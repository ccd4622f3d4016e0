// Inputs that are endless, oversized or not what they claim: refused at a limit, with one line.
#include "hostile/hostile_case.h"

namespace {

const std::vector<hostile_case> inputCases = {
    {"missing_folder", nullptr, RUMO_BATCH, {"{dir}/nowhere"}, 2, "{dir}/nowhere", {}, {}},
};

class HostileInputs : public ::testing::TestWithParam<hostile_case> {};

TEST_P(HostileInputs, RefusedOrDoneWithoutLoss) { runHostile(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, HostileInputs, ::testing::ValuesIn(inputCases),
                         [](const ::testing::TestParamInfo<hostile_case>& info) { return caseName(info.param); });

}  // namespace
