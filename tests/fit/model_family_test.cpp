// The family of models: each law's derivatives, recovery of known parameters from simulated
// frames, one answer under the square's symmetries, the choice by information criterion,
// parameters held fixed, and the correlation peak of the real P123 frames.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/square_symmetries.h"
#include "common/test_support.h"
#include "fit/fit_driver.h"
#include "fit/frame_processing.h"
#include "fit/model_catalogue.h"
#include "io/format_002.h"

namespace {

detector_frame realFrame(const std::string& name)
{
    detector_frame frame(0, 1.0);
    capturedStdout([&] { read_frame(std::string(RUMO_REAL_DATA_DIR) + "/" + name, frame); });
    return frame;
}

processing_result processedWith(const detector_frame& frame, const std::string& model,
                                const std::vector<std::pair<std::string, double>>& fixed = {})
{
    processing_settings settings;
    settings.model = model;
    settings.fixedParameters = fixed;
    processing_result r;
    capturedStdout([&] { r = processFrame(frame, settings); });
    return r;
}

// One simulated frame per model: anisotropic, centre off the middle, 2 % noise.
struct simulated_model {
    const char* key;
    std::vector<double> truth;
};

const std::vector<simulated_model>& simulatedModels()
{
    static const std::vector<simulated_model> models = {
        {"porod", {2e5, 3.2, 4.0, 0.6, 1.8, 31.3, 32.6}},
        {"correlation-length", {3e5, 4.0, 2e3, 1.0 / 6.0, 3.0, 5.0, 0.6, 1.5, 31.3, 32.4}},
        {"broad-peak", {1e5, 4.0, 500.0, 0.25, 14.0, 2.0, 5.0, 0.6, 1.4, 31.3, 32.4}},
    };
    return models;
}

detector_frame simulatedFrame(const simulated_model& m, uint32_t seed)
{
    detector_frame frame(64, 1.0);
    makeModel(m.key, 64.0)->simulate(m.truth, frame, 0.02, seed);
    frame.loaded = true;
    return frame;
}

}  // namespace

// Far from any minimum: the model gradient against central differences of the intensity;
// the windowed chi-square's gradient and Hessian (the kernels' where the processor runs
// them) against central differences of the chi-square and of its gradient.
TEST(ModelFamily, DerivativesAgreeWithDifferences)
{
    for (const simulated_model& m : simulatedModels()) {
        SCOPED_TRACE(m.key);
        const std::unique_ptr<model_template> model = makeModel(m.key, 64.0);
        const detector_frame frame = simulatedFrame(m, 3);
        const size_t n = model->nParameters;
        // Every parameter moved off the truth by a tenth (angle by 0.2, centre by 0.7 px).
        std::vector<double> P = m.truth;
        for (size_t i = 0; i + 4 < n; ++i)
            P[i] *= (i % 2 ? 1.1 : 0.9);
        P[n - 4] += 0.2;
        P[n - 3] *= 1.1;
        P[n - 2] += 0.7;
        P[n - 1] -= 0.7;

        for (const auto& [x, y] : {std::make_pair(40.0, 37.0), std::make_pair(20.5, 44.0), std::make_pair(31.0, 52.0)}) {
            const std::vector<double> g = model->mGradient(x, y, P);
            for (size_t i = 0; i < n; ++i) {
                const double h = 1e-6 * std::max(1.0, std::fabs(P[i]));
                std::vector<double> up = P, down = P;
                up[i] += h;
                down[i] -= h;
                const double difference = (model->mValue(x, y, up) - model->mValue(x, y, down)) / (2 * h);
                EXPECT_NEAR(g[i], difference, 1e-5 * std::max(1.0, std::fabs(difference)))
                    << model->parameterNames[i] << " at " << x << ", " << y;
            }
        }

        const window_pixels window = gatherWindow(frame, 5.0, 25.0, P[n - 2] - 1, P[n - 2] + 1, P[n - 1] - 1,
                                                  P[n - 1] + 1);
        std::vector<double> gradient;
        model->chiSquare(window, P, &gradient);
        const std::vector<double> hessian = model->chiSquareHessian(window, P);
        for (size_t i = 0; i < n; ++i) {
            // The chi-square is a staircase in the centre (pixels cross the window's
            // edge): the centre's differences are taken over a step too small to cross one.
            const double h = (i + 2 >= n ? 1e-7 : 1e-5) * std::max(1.0, std::fabs(P[i]));
            std::vector<double> up = P, down = P;
            up[i] += h;
            down[i] -= h;
            std::vector<double> gUp, gDown;
            const double difference = (model->chiSquare(window, up, &gUp) - model->chiSquare(window, down, &gDown)) /
                                      (2 * h);
            EXPECT_NEAR(gradient[i], difference, 1e-4 * std::max(1.0, std::fabs(difference)))
                << "chi-square gradient " << model->parameterNames[i];
            for (size_t j = 0; j < n; ++j) {
                const double second = (gUp[j] - gDown[j]) / (2 * h);
                const double scale = std::sqrt(std::fabs(hessian[i * n + i] * hessian[j * n + j]));
                EXPECT_NEAR(hessian[i * n + j], second, 2e-3 * std::max(scale, 1e-12))
                    << "chi-square Hessian " << model->parameterNames[i] << ", " << model->parameterNames[j];
            }
        }
    }
}

// Simulated frames of each model with known parameters: the fit finds the truth within three
// of its standard errors, and the mean chi-square is about 1.
TEST(ModelFamily, RecoversTheParametersOfSimulatedFrames)
{
    for (const simulated_model& m : simulatedModels()) {
        for (const uint32_t seed : {10u, 11u}) {
            SCOPED_TRACE(std::string(m.key) + " seed " + std::to_string(seed));
            const processing_result r = processedWith(simulatedFrame(m, seed), m.key);
            ASSERT_EQ(r.status, statusOk);
            EXPECT_EQ(r.model, m.key);
            EXPECT_NEAR(r.chi2Fit, 1.0, 0.15);
            for (size_t i = 0; i < r.fit.size(); ++i) {
                if (r.fixedParameters[i]) {
                    EXPECT_EQ(r.fit[i], m.truth[i]) << r.parameterNames[i];
                    EXPECT_TRUE(std::isnan(r.fitStdErrors[i])) << r.parameterNames[i];
                    continue;
                }
                ASSERT_TRUE(std::isfinite(r.fitStdErrors[i])) << r.parameterNames[i];
                const double truth = r.parameterNames[i] == "theta" ? r.fit[i] + std::remainder(m.truth[i] - r.fit[i], M_PI)
                                                                    : m.truth[i];
                EXPECT_NEAR(r.fit[i], truth, 3.0 * r.fitStdErrors[i]) << r.parameterNames[i];
            }
        }
    }
}

// The eight symmetries of the square give each model one answer: mean chi-square within
// 1 % of the lowest, the law's own parameters within 1 % and the angle turned with the frame.
TEST(ModelFamily, OneAnswerUnderTheSquaresSymmetries)
{
    for (const simulated_model& m : simulatedModels()) {
        SCOPED_TRACE(m.key);
        const detector_frame frame = simulatedFrame(m, 7);
        std::vector<processing_result> results;
        for (int k = 0; k < 8; ++k)
            results.push_back(processedWith(symmetric(frame, k), m.key));
        size_t lowest = 0;
        for (size_t k = 0; k < results.size(); ++k) {
            ASSERT_EQ(results[k].status, statusOk) << k;
            if (results[k].chi2Fit < results[lowest].chi2Fit)
                lowest = k;
        }
        const processing_result& best = results[lowest];
        const size_t n = best.fit.size();
        for (int k = 0; k < 8; ++k) {
            SCOPED_TRACE(k);
            const processing_result& r = results[k];
            EXPECT_LE(r.chi2Fit, best.chi2Fit * 1.01);
            for (size_t i = 0; i + 4 < n; ++i)
                EXPECT_NEAR(r.fit[i], best.fit[i], 0.01 * std::fabs(best.fit[i]) + 1e-9) << r.parameterNames[i];
            EXPECT_NEAR(r.fit[n - 3] / best.fit[n - 3], 1.0, 0.01);
            EXPECT_LT(angleDistance(angleBack(r.fit[n - 4], k), angleBack(best.fit[n - 4], static_cast<int>(lowest))),
                      0.02);
        }
    }
}

// "auto" fits every model and keeps the one of lowest information criterion: the model that
// made a simulated frame, Porod on a plain power law, the broad peak on a correlation peak.
TEST(ModelFamily, AutomaticChoiceFindsTheModelThatMadeTheFrame)
{
    for (const simulated_model& m : simulatedModels()) {
        SCOPED_TRACE(m.key);
        const processing_result r = processedWith(simulatedFrame(m, 8), automaticModel);
        ASSERT_EQ(r.status, statusOk);
        EXPECT_EQ(r.model, m.key);
        ASSERT_EQ(r.models.size(), modelKeys().size());
        for (size_t i = 0; i < r.models.size(); ++i) {
            const model_choice& c = r.models[i];
            EXPECT_EQ(c.model, modelKeys()[i]);
            const double criterion = informationCriterion(c.chi2, c.pixels, c.parameters);
            EXPECT_EQ(c.criterion, criterion);
            if (c.model == r.model)
                EXPECT_EQ(c.chi2, r.chi2Fit);
            else
                EXPECT_GT(c.criterion, r.models[std::find(modelKeys().begin(), modelKeys().end(), r.model) -
                                                modelKeys().begin()]
                                           .criterion);
        }
    }
}

// A parameter held at a value stays there, has no standard error, is no parameter "at a
// bound", and does not count as a free parameter; an unknown name is a settings problem.
TEST(ModelFamily, FixedParametersAreHeld)
{
    const simulated_model& peak = simulatedModels()[2];
    const processing_result r =
        processedWith(simulatedFrame(peak, 9), "broad-peak", {{"porod_exp", 3.5}, {"lorentz_exp", 2.0}});
    ASSERT_EQ(r.status, statusOk);
    for (const std::string& name : {"porod_exp", "lorentz_exp"}) {
        const size_t i = std::find(r.parameterNames.begin(), r.parameterNames.end(), name) - r.parameterNames.begin();
        ASSERT_LT(i, r.fit.size());
        EXPECT_TRUE(r.fixedParameters[i]) << name;
        EXPECT_EQ(r.fit[i], name == "porod_exp" ? 3.5 : 2.0) << name;
        EXPECT_TRUE(std::isnan(r.fitStdErrors[i])) << name;
        EXPECT_TRUE(std::isnan(r.fitErrors[i])) << name;
        EXPECT_EQ(std::count(r.atBounds.begin(), r.atBounds.end(), name), 0) << name;
    }
    // Porod's own p freed from its table's value is the default; fixing it holds the exponent.
    const processing_result porod = processedWith(simulatedFrame(simulatedModels()[0], 9), "porod", {{"p", 3.0}});
    EXPECT_EQ(porod.fit[1], 3.0);

    struct problem_case {
        const char* model;
        std::vector<std::pair<std::string, double>> fixed;
        const char* problem;
    };
    const problem_case cases[] = {
        {"porod", {{"peak_pos", 3.0}}, "fixed parameter peak_pos: the model has none of that name"},
        {"broad-peak", {{"lorentz_length", std::nan("")}}, "fixed parameter lorentz_length: needs a finite value"},
        {"guinier", {}, "model: 'guinier' is not one of porod, correlation-length, broad-peak, auto"},
        {"auto", {{"peak_pos", 3.0}}, ""},
    };
    for (const problem_case& c : cases) {
        processing_settings settings;
        settings.model = c.model;
        settings.fixedParameters = c.fixed;
        EXPECT_EQ(settingsProblem(settings), c.problem) << c.model;
    }
}

// A parameter the table holds (the Porod exponent of the broad peak and of the correlation
// length, at 4) is fitted once freed: a frame made at another exponent gives that exponent back
// within its errors, where held the fit cannot reach it. A freed name no model in use has, or
// one also held at a value, is a settings problem.
TEST(ModelFamily, FreedParametersAreFitted)
{
    for (const size_t k : {size_t(1), size_t(2)}) {
        simulated_model m = simulatedModels()[k];
        m.truth[1] = 3.0;
        m.truth[0] *= 0.1;
        SCOPED_TRACE(m.key);
        const detector_frame frame = simulatedFrame(m, 12);
        const processing_result held = processedWith(frame, m.key);
        ASSERT_EQ(held.status, statusOk);
        EXPECT_EQ(held.parameterNames[1], "porod_exp");
        EXPECT_TRUE(held.fixedParameters[1]);
        EXPECT_EQ(held.fit[1], 4.0);

        processing_settings settings;
        settings.model = m.key;
        settings.freedParameters = {"porod_exp"};
        processing_result freed;
        capturedStdout([&] { freed = processFrame(frame, settings); });
        ASSERT_EQ(freed.status, statusOk);
        EXPECT_FALSE(freed.fixedParameters[1]);
        ASSERT_TRUE(std::isfinite(freed.fitStdErrors[1]));
        EXPECT_NEAR(freed.fit[1], 3.0, 3.0 * freed.fitStdErrors[1]);
        EXPECT_LT(freed.chi2Fit, held.chi2Fit);
    }

    struct problem_case {
        const char* model;
        std::vector<std::string> freed;
        std::vector<std::pair<std::string, double>> fixed;
        const char* problem;
    };
    const problem_case cases[] = {
        {"broad-peak", {"porod_exp"}, {}, ""},
        {"auto", {"porod_exp"}, {}, ""},
        {"porod", {"p"}, {}, ""},  // free already: nothing to do
        {"porod", {"porod_exp"}, {}, "freed parameter porod_exp: the model has none of that name"},
        {"broad-peak", {"porod_exp"}, {{"porod_exp", 3.0}}, "freed parameter porod_exp: also held at a value"},
        {"auto", {"lorentz_exp", "xi"}, {}, "freed parameter xi: the model has none of that name"},
    };
    for (const problem_case& c : cases) {
        processing_settings settings;
        settings.model = c.model;
        settings.freedParameters = c.freed;
        settings.fixedParameters = c.fixed;
        EXPECT_EQ(settingsProblem(settings), c.problem) << c.model;
    }
}

// The P123 micelle solutions show a correlation peak that no power law describes: the broad
// peak takes the mean chi-square from about 90-135 down to a few, and "auto" picks it there,
// while it keeps Porod on the plain decay of LMOG100254.
TEST(ModelFamily, BroadPeakDescribesTheP123Frames)
{
    if (!realDataAvailable())
        GTEST_SKIP() << "no real frames at " << RUMO_REAL_DATA_DIR;
    struct real_case {
        const char* name;
        double broadPeakChi2;  // at most
        const char* chosen;
    };
    // The 30 % frames end at 6.66 (a sharp minimum: no centre, width or Porod exponent
    // nearby gives less), the 40 % ones at 5.77, the 10 % ones at 1.52.
    const real_case cases[] = {
        {"P123_10pct_96.002", 2.0, "broad-peak"}, {"P123_10pct_64.002", 2.0, "broad-peak"},
        {"P123_30pct_64.002", 7.0, "broad-peak"}, {"P123_30pct_96.002", 7.0, "broad-peak"},
        {"P123_40pct_64.002", 6.0, "broad-peak"}, {"P123_40pct_96.002", 6.0, "broad-peak"},
        {"LMOG100254_96.002", 1.0, "porod"},      {"LMOG100254_64.002", 1.0, "porod"},
    };
    for (const real_case& c : cases) {
        SCOPED_TRACE(c.name);
        const detector_frame frame = realFrame(c.name);
        const processing_result peak = processedWith(frame, "broad-peak");
        ASSERT_EQ(peak.status, statusOk);
        EXPECT_LE(peak.chi2Fit, c.broadPeakChi2);
        const processing_result chosen = processedWith(frame, automaticModel);
        EXPECT_EQ(chosen.model, c.chosen);
    }
}

// Round patterns: noise makes the fit see a slight stretch in some direction, which the
// isotropy (at least 1) always reads as a stretch. The peak's radius is the geometric mean
// of its ellipse's axes, so that stretch leaves it where it is: over 30 round frames its
// pulls scatter around 0 (measured along the first axis they lay +0.9 standard errors out).
TEST(ModelFamily, RoundPeakPositionIsUnbiased)
{
    const std::unique_ptr<model_template> model = makeModel("broad-peak", 64.0);
    const std::vector<double> truth = {2000.0, 4.0, 50.0, 0.25, 14.0, 3.0, 2.0, 0.0, 1.0, 32.3, 31.6};
    processing_settings settings;
    settings.model = "broad-peak";
    double sum = 0, square = 0, stretch = 0;
    int fits = 0;
    for (unsigned seed = 1; seed <= 30; ++seed) {
        detector_frame frame(64, 1.0);
        capturedStdout([&] { model->simulate(truth, frame, 0.03, seed); });
        frame.loaded = true;
        const processing_result r = processFrame(*model, frame, settings);
        ASSERT_EQ(r.status, statusOk) << seed;
        const double pull = (r.fit[4] - truth[4]) / r.fitStdErrors[4];
        ASSERT_TRUE(std::isfinite(pull)) << seed;
        sum += pull;
        square += pull * pull;
        stretch += r.fit[8] - 1.0;
        ++fits;
    }
    EXPECT_LT(std::fabs(sum / fits), 0.3);
    EXPECT_LT(std::sqrt(square / fits), 1.5);
    EXPECT_LT(stretch / fits, 0.01);
}
