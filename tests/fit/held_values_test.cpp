// Held values and the user's bounds: honoured by every start and restart of the search (the
// grid's minima, theta's wrap, the stretch off isotropy 1, the valley's steps, the centre's
// scans), with no optimiser failure on the way, and refused where they leave the model's range.
#include <cmath>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "fit/frame_processing.h"
#include "fit/model_catalogue.h"
#include "io/format_002.h"

namespace {

detector_frame readFrame(const std::string& path)
{
    detector_frame frame(0, 1.0);
    capturedStdout([&] { read_frame(path, frame); });
    return frame;
}

std::string example(const char* name) { return std::string(RUMO_SOURCE_DIR) + "/examples/" + name; }

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    for (const std::string& n : names)
        if (n == name)
            return true;
    return false;
}

}  // namespace

// Each case's frame takes the part of the search named, with a held value away from the
// start or a bound the free fit would cross: no optimiser line, the held value exact in the
// result, every bound kept, and a parameter ending on a user's bound listed in atBounds.
TEST(HeldValues, HonouredThroughEveryRestart)
{
    struct held_case {
        const char* what;
        std::string path;
        std::string model;
        std::vector<std::pair<std::string, double>> fixed;
        std::vector<parameter_bound> bounds;
        int32_t search_trace::*taken;   // the restart the case is for; null: none in particular
        std::vector<std::string> onBound;   // parameters that end on a user's bound
    };
    const double inf = HUGE_VAL;
    std::vector<held_case> cases = {
        {"grid minima, p held below the truth", example("03_tilted.002"), "porod", {{"p", 3.0}}, {},
         &search_trace::gridFits, {}},
        {"theta's wrap and the stretch off isotropy 1", example("01_isotropic.002"), "porod", {{"p", 2.5}}, {},
         &search_trace::thetaWraps, {}},
        {"stretch off isotropy 1", example("01_isotropic.002"), "porod", {{"p", 2.5}}, {},
         &search_trace::isotropyStretches, {}},
        {"theta's wrap, p held above the truth", example("02_horizontal.002"), "porod", {{"p", 5.0}}, {},
         &search_trace::thetaWraps, {}},
        {"grid minima, theta held", example("03_tilted.002"), "porod", {{"theta", 1.0}}, {},
         &search_trace::gridFits, {}},
        {"exponent bounded above the truth", example("03_tilted.002"), "porod", {}, {{"p", 4.5, inf}},
         &search_trace::gridFits, {"p"}},
        {"isotropy bounded below the truth", example("02_horizontal.002"), "porod", {}, {{"isotropy", -inf, 1.2}},
         nullptr, {"isotropy"}},
        {"background held, exponent bounded", example("05_steep.002"), "porod", {{"bg", 0.0}},
         {{"p", 2.0, 3.0}}, nullptr, {"p"}},
        {"a model from its table, lorentz_exp held", example("03_tilted.002"), "broad-peak",
         {{"lorentz_exp", 3.0}}, {{"background", 0.0, inf}}, nullptr, {}},
        {"auto, every model bounded", example("07_background.002"), "auto", {{"p", 3.5}}, {{"bg", 0.0, inf}},
         nullptr, {}},
    };
    if (realDataAvailable()) {
        // The valley runs off towards the logarithmic profile with bg far below zero; a
        // bound stops its steps where they would leave the box.
        const std::string dec = std::string(RUMO_REAL_DATA_DIR) + "/Dec07031_64.002";
        cases.push_back({"valley, bg bounded", dec, "porod", {}, {{"bg", -1e5, inf}}, nullptr, {}});
        cases.push_back({"valley, bg bounded closer", dec, "porod", {}, {{"bg", -2e5, inf}},
                         &search_trace::valleySteps, {}});
        cases.push_back({"valley left out, p held", dec, "porod", {{"p", 0.5}}, {}, &search_trace::gridFits, {}});
    }
    for (const held_case& c : cases) {
        SCOPED_TRACE(c.what);
        const detector_frame frame = readFrame(c.path);
        ASSERT_TRUE(frame.loaded);
        processing_settings settings;
        settings.model = c.model;
        settings.fixedParameters = c.fixed;
        settings.parameterBounds = c.bounds;
        ASSERT_EQ(settingsProblem(settings), "");
        processing_result r;
        const std::string out = capturedStdout([&] { r = processFrame(frame, settings); });
        EXPECT_EQ(out.find("nlopt"), std::string::npos) << out;
        ASSERT_EQ(r.status, statusOk);
        if (c.taken)
            EXPECT_GE(r.search.*c.taken, 1);
        const std::unique_ptr<model_template> model = makeModel(r.model, 64.0);
        for (const auto& [name, value] : c.fixed) {
            const size_t i = model->indexOf(name);
            if (i >= r.fit.size())
                continue;   // with auto, a model without it
            EXPECT_EQ(r.fit[i], value) << name;
            EXPECT_TRUE(r.fixedParameters[i]) << name;
        }
        for (const parameter_bound& b : c.bounds) {
            const size_t i = model->indexOf(b.name);
            if (i >= r.fit.size())
                continue;
            EXPECT_GE(r.fit[i], b.lower) << b.name;
            EXPECT_LE(r.fit[i], b.upper) << b.name;
            EXPECT_EQ(r.lowerBounds[i], std::max(b.lower, model->minParameters[i])) << b.name;
        }
        for (const std::string& name : c.onBound) {
            EXPECT_TRUE(contains(r.atBounds, name)) << name;
            EXPECT_TRUE(std::isnan(r.fitStdErrors[model->indexOf(name)])) << name;
        }
    }
}

// The free fit on these cases does not lie where the bounds put it: the bounds decide.
TEST(HeldValues, BoundsMoveTheFreeFit)
{
    const detector_frame frame = readFrame(example("03_tilted.002"));
    processing_result free, bounded;
    processing_settings settings;
    capturedStdout([&] { free = processFrame(frame, settings); });
    settings.parameterBounds = {{"p", 4.5, HUGE_VAL}};
    capturedStdout([&] { bounded = processFrame(frame, settings); });
    EXPECT_LT(free.fit[1], 4.4);
    EXPECT_NEAR(bounded.fit[1], 4.5, 1e-8);
    EXPECT_TRUE(contains(bounded.atBounds, "p"));
    EXPECT_GT(bounded.chi2Fit, free.chi2Fit);
}

// p held at 3 on a frame of true p 4: the search with the held value reaches the minimum a
// fit of every start finds, not a stretch of thousands from a start amplitude made for p 4.
TEST(HeldValues, HeldExponentReachesItsMinimum)
{
    const detector_frame frame = readFrame(example("03_tilted.002"));
    processing_settings settings;
    settings.fixedParameters = {{"p", 3.0}};
    processing_result r, startAlone;
    capturedStdout([&] { r = processFrame(frame, settings); });
    settings.search.gridStarts = 0;
    capturedStdout([&] { startAlone = processFrame(frame, settings); });
    EXPECT_EQ(r.status, statusOk);
    EXPECT_LE(r.chi2Fit, 230.0);
    EXPECT_LT(r.fit[4], 3.0);
    // The start's own fit gets there too: its amplitudes are solved for the held exponent.
    EXPECT_LE(startAlone.chi2Fit, 230.0);
    EXPECT_LT(startAlone.chi2Start, 1000.0);
}

// Held values and bounds outside the model's range, or at odds with each other, are refused
// with one line; those inside pass.
TEST(HeldValues, OutsideTheModelsRangeRefused)
{
    struct refusal_case {
        std::string model;
        std::vector<std::pair<std::string, double>> fixed;
        std::vector<parameter_bound> bounds;
        std::string problem;   // empty: usable
    };
    const double inf = HUGE_VAL;
    const refusal_case cases[] = {
        {"porod", {{"p", -1.0}}, {}, "fixed parameter p: needs a value within 0..10"},
        {"porod", {{"p", 10.5}}, {}, "fixed parameter p: needs a value within 0..10"},
        {"porod", {{"isotropy", 0.5}}, {}, "fixed parameter isotropy: needs a value of at least 1"},
        {"porod", {{"theta", 100.0}}, {}, "fixed parameter theta: needs a value within 0..3.14159 rad"},
        {"porod", {{"I0", -1.0}}, {}, "fixed parameter I0: needs a value of at least 0 counts"},
        {"porod", {{"x0", -1.0}}, {}, "fixed parameter x0: needs a value of at least 0 pixels"},
        {"auto", {{"lorentz_exp", 0.2}}, {}, "fixed parameter lorentz_exp: needs a value within 0.5..10"},
        {"auto", {{"cor_length", 0.0}}, {}, "fixed parameter cor_length: needs a value of at least 1e-06 1/pixels"},
        {"auto", {{"peak_pos", -1.0}}, {}, "fixed parameter peak_pos: needs a value of at least 0 pixels"},
        {"porod", {}, {{"p", 5.0, 4.0}}, "bound p: needs LO <= HI"},
        {"porod", {}, {{"p", -1.0, inf}}, "bound p: needs ends within 0..10"},
        {"porod", {}, {{"p", 1.0, 11.0}}, "bound p: needs ends within 0..10"},
        {"porod", {}, {{"isotropy", -inf, 0.5}}, "bound isotropy: needs ends of at least 1"},
        {"porod", {}, {{"theta", -1.0, 1.0}}, "bound theta: needs ends within 0..3.14159 rad"},
        {"porod", {}, {{"peak_pos", 1.0, 2.0}}, "bound peak_pos: the model has none of that name"},
        {"porod", {}, {{"", 1.0, 2.0}}, "bound : the model has none of that name"},
        {"porod", {}, {{"p", std::nan(""), 2.0}}, "bound p: needs numbers or empty ends"},
        {"porod", {}, {{"p", 1.0, 2.0}, {"p", 3.0, 4.0}}, "bound p: leaves no value with the other bounds of p"},
        {"porod", {{"p", 3.0}}, {{"p", 4.0, 5.0}}, "fixed parameter p: needs a value within 4..5, its bound"},
        {"porod", {{"bg", -1.0}}, {{"bg", 0.0, inf}}, "fixed parameter bg: needs a value of at least 0, its bound"},
        // Usable: inside the range, on its ends, open sides, a name only some models have with auto.
        {"porod", {{"p", 0.0}, {"isotropy", 1.0}, {"theta", 3.14159}}, {}, ""},
        {"porod", {}, {{"bg", 0.0, inf}, {"p", -inf, inf}, {"p", 2.0, 2.0}}, ""},
        {"porod", {{"p", 3.0}}, {{"p", 2.0, 4.0}, {"p", 3.0, 5.0}}, ""},
        {"auto", {{"peak_pos", 10.0}}, {{"lorentz_exp", 1.0, 4.0}}, ""},
        {"broad-peak", {{"porod_exp", 3.0}}, {{"lorentz_scale", 0.0, 1e6}}, ""},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.problem.empty() ? "usable" : c.problem);
        processing_settings settings;
        settings.model = c.model;
        settings.fixedParameters = c.fixed;
        settings.parameterBounds = c.bounds;
        EXPECT_EQ(settingsProblem(settings), c.problem);
    }
}
