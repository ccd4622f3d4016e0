// The verdict on a fit: each word reached by a frame made for it, the chi-square tail it
// rests on, the choice among models, and the real frames.
#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "fit/fit_verdict.h"
#include "fit/frame_processing.h"
#include "fit/model_catalogue.h"
#include "fit/porod.h"
#include "io/format_002.h"
#include "support/messages.h"

namespace {

const std::vector<double> porodTruth = {2e5, 3.2, 4.0, 0.6, 1.8, 31.3, 32.6};

detector_frame simulated(const std::string& model, const std::vector<double>& truth, uint32_t seed,
                         double noise = 0.02)
{
    detector_frame frame(64, 1.0);
    makeModel(model, 64.0)->simulate(truth, frame, noise, seed);
    frame.loaded = true;
    return frame;
}

// A round pattern of radial profile f(r) about (31.3, 32.6), with 1 % noise.
template <typename F>
detector_frame radialFrame(F f, uint32_t seed)
{
    detector_frame frame(64, 1.0);
    std::mt19937 generator(seed);
    std::normal_distribution<double> normal;
    frame.counts.resize(64 * 64);
    frame.errors.resize(64 * 64);
    for (int k = 0; k < 64 * 64; ++k) {
        const double value = f(std::hypot(k % 64 - 31.3, k / 64 - 32.6));
        frame.errors[k] = 0.01 * value;
        frame.counts[k] = value + frame.errors[k] * normal(generator);
    }
    frame.loaded = true;
    return frame;
}

processing_result processed(const detector_frame& frame, processing_settings settings = processing_settings(),
                            const std::string& model = "porod")
{
    settings.model = model;
    processing_result r;
    capturedStdout([&] { r = processFrame(frame, settings); });
    return r;
}

bool anyReasonHas(const processing_result& r, const std::string& text)
{
    for (const std::string& reason : r.verdictReasons)
        if (reason.find(text) != std::string::npos)
            return true;
    return false;
}

std::string reasonsOf(const processing_result& r)
{
    std::string text;
    for (const std::string& reason : r.verdictReasons)
        text += "\n  " + reason;
    return r.verdict + text;
}

detector_frame realFrame(const std::string& name)
{
    detector_frame frame(0, 1.0);
    capturedStdout([&] { read_frame(std::string(RUMO_REAL_DATA_DIR) + "/" + name, frame); });
    return frame;
}

}  // namespace

// Table quantiles of the chi-square distribution (upper tail 0.001, 0.05 and 0.5):
// Wilson-Hilferty is within a few per cent of them from 10 degrees of freedom on.
TEST(VerdictChiSquareTail, MatchesTheTablesQuantiles)
{
    struct quantile {
        double degrees, statistic, tail;
    };
    for (const quantile& q : {quantile{10, 29.588, 0.001}, quantile{100, 149.449, 0.001},
                              quantile{1000, 1143.917, 0.001}, quantile{30, 43.773, 0.05},
                              quantile{5, 4.351, 0.5}}) {
        SCOPED_TRACE(q.degrees);
        EXPECT_NEAR(chiSquareUpperTail(q.statistic, q.degrees) / q.tail, 1.0, 0.07);
    }
    EXPECT_NEAR(chiSquareUpperTail(2000, 2000), 0.5, 0.01);
    EXPECT_EQ(chiSquareUpperTail(0.0, 10), 1.0);
    EXPECT_TRUE(std::isnan(chiSquareUpperTail(5.0, 0.0)));
    EXPECT_TRUE(std::isnan(chiSquareUpperTail(std::nan(""), 10.0)));
}

// A Porod frame fitted by Porod is good, seed after seed: the misfit test's false alarms
// are one in a thousand.
TEST(VerdictWords, TheRightModelWithinNoiseIsGood)
{
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        const processing_result r = processed(simulated("porod", porodTruth, seed));
        EXPECT_EQ(r.verdict, verdictGood) << "seed " << seed << ": " << reasonsOf(r);
        EXPECT_TRUE(r.verdictReasons.empty());
    }
}

// Porod's law with p 0.001 and I0 ~ -bg is 1000 - 150 ln r: only I0 + bg and I0 p show, and
// the fit may slide along the valley where I0 and bg cancel. The noise of 0.1 % tells the
// logarithm from a power law of p 0.25, which 2 % would not.
TEST(VerdictWords, TheLogarithmicValleyIsDegenerate)
{
    const std::vector<double> valley = {1.5e5, 1e-3, -1.5e5 + 1000.0, 0.6, 1.2, 31.3, 32.6};
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        const processing_result r = processed(simulated("porod", valley, seed, 0.001));
        ASSERT_EQ(r.status, statusOk);
        EXPECT_EQ(r.verdict, verdictDegenerate) << reasonsOf(r);
        EXPECT_LT(r.fit[1], 0.05);
        EXPECT_TRUE(anyReasonHas(r, "logarithmic valley")) << reasonsOf(r);
    }
}

// A flat frame has no pattern: whatever the fit ends on, its shape is not determined.
TEST(VerdictWords, AFlatFrameIsDegenerate)
{
    const processing_result r = processed(radialFrame([](double) { return 100.0; }, 4));
    ASSERT_TRUE(r.processed()) << r.status;
    EXPECT_EQ(r.verdict, verdictDegenerate) << reasonsOf(r);
}

// Two power laws, the steeper inside: no single exponent describes them.
TEST(VerdictWords, TheWrongModelIsAMisfit)
{
    const auto twoLaws = [](double rho) { return 1e3 * std::pow(rho, -1.5) + 1e6 * std::pow(rho, -4.5) + 5.0; };
    const processing_result r = processed(radialFrame(twoLaws, 2));
    ASSERT_EQ(r.status, statusOk);
    EXPECT_EQ(r.verdict, verdictMisfit) << reasonsOf(r);
    EXPECT_TRUE(anyReasonHas(r, "beyond noise")) << reasonsOf(r);
    // A frame of the model under the same noise is not.
    const processing_result own = processed(radialFrame([](double rho) { return 1e6 * std::pow(rho, -3.0) + 5.0; }, 2));
    EXPECT_EQ(own.verdict, verdictGood) << reasonsOf(own);
}

// The rings drawn 4 pixels off the true centre and the centre allowed 1 pixel of travel:
// it ends on its box, a limit of the search, not of the sample.
TEST(VerdictWords, ACentreOnItsTravelLimitIsALimit)
{
    processing_settings settings;
    settings.beamCentre = beam_centre_rule::given;
    settings.beamCentreX = porodTruth[5] + 4.0;
    settings.beamCentreY = porodTruth[6];
    settings.beamCentreGivenBy = "command line";
    settings.centreTravel = 1.0;
    const processing_result r = processed(simulated("porod", porodTruth, 5), settings);
    ASSERT_EQ(r.status, statusOk);
    EXPECT_EQ(r.verdict, verdictLimit) << reasonsOf(r);
    EXPECT_TRUE(anyReasonHas(r, "x0 ends on")) << reasonsOf(r);
    EXPECT_TRUE(anyReasonHas(r, "centre's travel")) << reasonsOf(r);
}

// A round frame is good, whether or not its isotropy ends on 1.
TEST(VerdictWords, ARoundPatternIsGood)
{
    std::vector<double> round = porodTruth;
    round[4] = 1.0;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        const processing_result r = processed(simulated("porod", round, seed));
        EXPECT_EQ(r.verdict, verdictGood) << "seed " << seed << ": " << reasonsOf(r);
    }
}

// Which bounds are limits of the search: a good fit with one parameter placed on a bound.
// The isotropy on 1 (round) and I0 on 0 (no signal) are results; theta's ends are one angle.
// p on 0 is also the logarithmic valley, which outranks the limit.
TEST(VerdictWords, OnlyBoundsOfTheSearchAreLimits)
{
    const processing_result fitted = processed(simulated("porod", porodTruth, 1));
    ASSERT_EQ(fitted.verdict, verdictGood);
    const std::unique_ptr<model_template> model = makeModel("porod", 64.0);
    struct bound_case {
        const char* parameter;
        bool upper;
        const char* verdict;
        const char* where;
    };
    for (const bound_case& c : {bound_case{"isotropy", false, verdictGood, ""},
                                bound_case{"I0", false, verdictGood, ""},
                                bound_case{"theta", true, verdictGood, ""},
                                bound_case{"p", true, verdictLimit, "p ends on 10, the end of its range."},
                                bound_case{"p", false, verdictDegenerate, "p ends on 0, the end of its range."},
                                bound_case{"x0", false, verdictLimit, "the limit of the centre's travel."},
                                bound_case{"y0", true, verdictLimit, "the limit of the centre's travel."}}) {
        SCOPED_TRACE(std::string(c.parameter) + (c.upper ? " on its upper bound" : " on its lower bound"));
        processing_result r = fitted;
        const size_t i = model->indexOf(c.parameter);
        r.fit[i] = c.upper ? r.upperBounds[i] : r.lowerBounds[i];
        r.atBounds = {c.parameter};
        const fit_verdict v = verdictOf(r, *model, verdict_rules());
        EXPECT_EQ(v.word, c.verdict);
        if (*c.where) {
            ASSERT_FALSE(v.reasons.empty());
            EXPECT_NE(v.reasons.back().find(c.where), std::string::npos) << v.reasons.back();
        } else {
            EXPECT_TRUE(v.reasons.empty());
        }
    }
}

TEST(VerdictWords, AStoppedFitHasFailedAndNothingFittedHasNoVerdict)
{
    processing_settings settings;
    settings.maxEvaluations = 3;
    const processing_result stopped = processed(simulated("porod", porodTruth, 1), settings);
    ASSERT_EQ(stopped.status, statusStopped);
    EXPECT_EQ(stopped.verdict, verdictFailed);
    EXPECT_TRUE(anyReasonHas(stopped, "evaluation limit")) << reasonsOf(stopped);

    detector_frame notLoaded(64, 1.0);
    const processing_result none = processed(notLoaded);
    EXPECT_EQ(none.status, statusNotLoaded);
    EXPECT_EQ(none.verdict, "");
    EXPECT_TRUE(none.verdictReasons.empty());
}

// A background below zero by many standard errors and more than a pixel's noise is named.
TEST(VerdictWords, ABackgroundBelowZeroIsNamed)
{
    std::vector<double> truth = porodTruth;
    truth[2] = -2.0;
    const processing_result r = processed(simulated("porod", truth, 3));
    ASSERT_EQ(r.status, statusOk);
    EXPECT_EQ(r.verdict, verdictMisfit) << reasonsOf(r);
    EXPECT_TRUE(anyReasonHas(r, "below zero")) << reasonsOf(r);
    // A background of 0 with the same noise is not.
    EXPECT_FALSE(anyReasonHas(processed(simulated("porod", porodTruth, 3)), "below zero"));
}

// The rules live in the settings: a p-value limit of almost 1 calls every fit a misfit.
TEST(VerdictWords, TheRulesComeFromTheSettings)
{
    processing_settings settings;
    settings.verdict.misfitPValue = 0.999999;
    EXPECT_EQ(processed(simulated("porod", porodTruth, 1), settings).verdict, verdictMisfit);
    settings.verdict.misfitPValue = 0.0;
    EXPECT_NE(settingsProblem(settings), "");
    settings.verdict = verdict_rules();
    settings.verdict.degenerateCorrelation = 1.5;
    EXPECT_NE(settingsProblem(settings), "");
}

// "auto" keeps the lowest criterion among the good and misfit fits where there are such.
TEST(VerdictAutoChoice, RefusesDegenerateFitsAndFitsOnALimit)
{
    const auto choice = [](const char* model, double criterion, const char* verdict) {
        model_choice c;
        c.model = model;
        c.criterion = criterion;
        c.verdict = verdict;
        return c;
    };
    const double none = std::nan("");
    struct choice_case {
        const char* what;
        std::vector<model_choice> choices;
        size_t kept;
    };
    const std::vector<choice_case> cases = {
        {"all good: lowest", {choice("a", 10, "good"), choice("b", 5, "good"), choice("c", 7, "good")}, 1},
        {"degenerate lowest", {choice("a", 10, "good"), choice("b", 5, "degenerate"), choice("c", 7, "misfit")}, 2},
        {"limit lowest", {choice("a", 10, "good"), choice("b", 5, "limit"), choice("c", 12, "good")}, 0},
        {"only misfit acceptable", {choice("a", 10, "misfit"), choice("b", 5, "limit"), choice("c", 3, "degenerate")}, 0},
        {"none acceptable: lowest", {choice("a", 10, "failed"), choice("b", 5, "limit"), choice("c", 7, "degenerate")}, 1},
        {"no criterion: first", {choice("a", none, ""), choice("b", none, "")}, 0},
        {"ties: earlier", {choice("a", 5, "good"), choice("b", 5, "good")}, 0},
    };
    for (const choice_case& c : cases)
        EXPECT_EQ(chosenModel(c.choices), c.kept) << c.what;
}

// With "auto" each model's verdict comes with its choice.
TEST(VerdictAutoChoice, EveryModelHasItsVerdict)
{
    const processing_result r = processed(simulated("porod", porodTruth, 1), processing_settings(), automaticModel);
    ASSERT_EQ(r.models.size(), modelKeys().size());
    for (const model_choice& c : r.models)
        EXPECT_FALSE(c.verdict.empty()) << c.model;
    EXPECT_EQ(r.verdict, verdictGood) << reasonsOf(r);
}

TEST(VerdictTables, NoMissingNumberIsWrittenOtherThanNan)
{
    EXPECT_EQ(formatNumber(-std::nan(""), 3), "nan");
    EXPECT_EQ(formatNumber(std::sqrt(-1.0 * porodTruth[0]), 3), "nan");
}

// The real frames: every fit has a verdict; the fits in the logarithmic valley or with the
// amplitude on 0 are not good; LMOG's is; under "auto" no good fit lacks a standard error;
// no table line holds "-nan" or "inf".
TEST(VerdictRealFrames, MeetTheirVerdicts)
{
    if (!realDataAvailable())
        GTEST_SKIP() << "no real frames at " << RUMO_REAL_DATA_DIR;
    const std::vector<std::string> notGood = {"Dec07031_64",   "SILIC010_128",   "P123_10pct_64",  "P123_10pct_96",
                                              "HiResSAN14_192", "Dec07031_128",  "P123_30pct_64",  "P123_30pct_96",
                                              "P123_40pct_64", "P123_40pct_96"};
    const std::vector<std::string> good = {"LMOG100254_64", "LMOG100254_96"};
    const std::vector<std::string> others = {"33837rear_128", "33837rear_64crop", "33837rear_72bin", "HiResSAN14_64",
                                             "SILIC009_128",  "SILIC009_64",      "SILIC010_64"};
    std::vector<std::string> all = notGood;
    all.insert(all.end(), good.begin(), good.end());
    all.insert(all.end(), others.begin(), others.end());
    for (const std::string& name : all) {
        SCOPED_TRACE(name);
        const detector_frame frame = realFrame(name + ".002");
        ASSERT_TRUE(frame.loaded);
        const processing_result porodFit = processed(frame);
        ASSERT_TRUE(porodFit.processed());
        EXPECT_FALSE(porodFit.verdict.empty());
        if (std::find(notGood.begin(), notGood.end(), name) != notGood.end())
            EXPECT_NE(porodFit.verdict, verdictGood) << reasonsOf(porodFit);
        if (std::find(good.begin(), good.end(), name) != good.end())
            EXPECT_EQ(porodFit.verdict, verdictGood) << reasonsOf(porodFit);
        for (const std::string& bad : {" -nan", " inf", " -inf"})
            EXPECT_EQ((porodFit.resultText + " ").find(bad + " "), std::string::npos) << porodFit.resultText;

        const processing_result chosen = processed(frame, processing_settings(), automaticModel);
        EXPECT_FALSE(chosen.verdict.empty());
        if (chosen.verdict == verdictGood)
            for (size_t i = 0; i < chosen.fit.size(); ++i)
                if (!chosen.fixedParameters[i])
                    EXPECT_TRUE(std::isfinite(chosen.fitStdErrors[i])) << chosen.parameterNames[i];
        for (const model_choice& c : chosen.models)
            EXPECT_FALSE(c.verdict.empty()) << c.model;
    }
}

// SILIC009: another model's criterion is the lowest, the correlation length's with its
// lorentz_exp on the end of its range (64) or the broad peak's with its covariance degenerate
// (128); Porod's misfit is kept instead.
TEST(VerdictAutoChoice, RealFramesKeepAMisfitOverALowerDegenerateOrLimitFit)
{
    if (!realDataAvailable())
        GTEST_SKIP() << "no real frames at " << RUMO_REAL_DATA_DIR;
    for (const char* name : {"SILIC009_64.002", "SILIC009_128.002"}) {
        SCOPED_TRACE(name);
        const processing_result r = processed(realFrame(name), processing_settings(), automaticModel);
        ASSERT_EQ(r.models.size(), 3u);
        const model_choice& porodChoice = r.models[0];
        ASSERT_EQ(porodChoice.model, "porod");
        const model_choice& lowest = *std::min_element(
            r.models.begin() + 1, r.models.end(),
            [](const model_choice& a, const model_choice& b) { return a.criterion < b.criterion; });
        EXPECT_LT(lowest.criterion, porodChoice.criterion);
        EXPECT_TRUE(lowest.verdict == verdictDegenerate || lowest.verdict == verdictLimit) << lowest.verdict;
        EXPECT_EQ(r.model, "porod");
        EXPECT_EQ(r.verdict, verdictMisfit);
    }
}

// A beam centre given off the pattern's own lays the centre's box around it: 8 pixels off,
// the box (5 either way) ends 3 short of the true centre (31.3, 32.6), the fit presses on
// its edge and the verdict says the minimum lies beyond; 2 pixels off, the fit reaches the
// true centre inside its box and says nothing of it. Moved by the given centre in x, in y or
// both, on either side.
TEST(VerdictWords, ACentreStoppedByItsBoxIsOnALimit)
{
    struct box_case {
        double dx, dy;
        std::vector<std::string> beyond;
    };
    const detector_frame frame = simulated("porod", porodTruth, 3);
    for (const box_case& c : {box_case{8.0, 0.0, {"x0"}}, box_case{0.0, -8.0, {"y0"}},
                              box_case{-8.0, 8.0, {"x0", "y0"}}, box_case{2.0, -2.0, {}}}) {
        SCOPED_TRACE(std::to_string(c.dx) + ", " + std::to_string(c.dy));
        processing_settings settings;
        settings.beamCentre = beam_centre_rule::given;
        settings.beamCentreX = porodTruth[5] + c.dx;
        settings.beamCentreY = porodTruth[6] + c.dy;
        settings.beamCentreGivenBy = "command line";
        const processing_result r = processed(frame, settings);
        ASSERT_EQ(r.status, statusOk);
        EXPECT_EQ(r.centreBeyondBox, c.beyond);
        for (const std::string& name : c.beyond) {
            const size_t i = name == "x0" ? 5 : 6;
            const double edge = (i == 5 ? c.dx : c.dy) > 0 ? r.lowerBounds[i] : r.upperBounds[i];
            EXPECT_NEAR(r.fit[i], edge, 0.5) << name;
            EXPECT_TRUE(anyReasonHas(r, name + " ends on")) << reasonsOf(r);
        }
        if (c.beyond.empty()) {
            EXPECT_EQ(r.verdict, verdictGood) << reasonsOf(r);
            EXPECT_NEAR(r.fit[5], porodTruth[5], 0.1);
            EXPECT_NEAR(r.fit[6], porodTruth[6], 0.1);
        } else {
            EXPECT_EQ(r.verdict, verdictLimit) << reasonsOf(r);
            EXPECT_TRUE(anyReasonHas(r, "the chi-square still falls beyond it")) << reasonsOf(r);
        }
    }
    // Without a margin nothing is looked at.
    processing_settings none;
    none.verdict.centreEdge = 0.0;
    none.beamCentre = beam_centre_rule::given;
    none.beamCentreX = porodTruth[5] + 8.0;
    none.beamCentreY = porodTruth[6];
    none.beamCentreGivenBy = "command line";
    EXPECT_TRUE(processed(frame, none).centreBeyondBox.empty());
}
