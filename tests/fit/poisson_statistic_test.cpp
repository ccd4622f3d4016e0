// The Poisson deviance as the fit's statistic: its value, gradient and expected Hessian
// against hand-worked numbers and differences, the pixels it takes, the choice of
// statistic, and pull tables over simulated raw-count frames at low counts, where the
// chi-square's weights by the observed counts bias the fit and the deviance does not.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "fit/frame_processing.h"
#include "fit/model_catalogue.h"
#include "fit/porod.h"
#include "frame/image_to_frame.h"
#include "geometry/orientation.h"

namespace {

// An image of whole counts drawn from model (no error array): what a photon-counting
// detector writes.
detector_frame countedFrame(const model_template& model, const std::vector<double>& truth, int side, unsigned seed)
{
    std::mt19937_64 random(seed);
    detector_image image;
    image.width = image.height = side;
    image.counts.resize(static_cast<size_t>(side) * side);
    for (int row = 0; row < side; ++row)
        for (int column = 0; column < side; ++column) {
            const double mu = model.mValue(column, row, truth);
            std::poisson_distribution<long long> draw(mu);
            image.counts[static_cast<size_t>(row) * side + column] = static_cast<double>(draw(random));
        }
    detector_frame frame;
    EXPECT_EQ(frameFromImage(image, nullptr, 1, "sim", frame), "");
    return frame;
}

// A frame whose counts are the model's values exactly (not whole numbers).
detector_frame exactFrame(const model_template& model, const std::vector<double>& truth, int side)
{
    detector_frame frame(side, 1.0);
    for (int k = 0; k < side * side; ++k) {
        frame.counts[k] = model.mValue(k % side, k / side, truth);
        frame.errors[k] = std::sqrt(std::max(frame.counts[k], 1.0));
    }
    frame.loaded = true;
    return frame;
}

window_pixels poissonWindow(const detector_frame& frame, double x0, double y0, double rmin = 5, double rmax = 25)
{
    return gatherWindow(frame, rmin, rmax, x0 - 3, x0 + 3, y0 - 3, y0 + 3, fit_statistic::poisson);
}

}  // namespace

// Each pixel's deviance by hand, and how the floor continues it below a model of 0.
TEST(PoissonDeviance, PixelValuesAndTheFloor)
{
    struct case_ {
        double c, f, deviance, slope;
    };
    const case_ cases[] = {
        {0, 2.5, 5.0, 2.0},                                                   // 2 f
        {3, 3, 0.0, 0.0},                                                     // at the count
        {4, 2, 2 * (2 - 4 + 4 * std::log(2.0)), 2 * (1 - 2.0)},               // 2 (f - c + c ln(c/f))
        {1, 10, 2 * (10 - 1 + std::log(0.1)), 2 * (1 - 0.1)},
    };
    for (const case_& c : cases) {
        double slope;
        EXPECT_NEAR(poissonDeviance(c.c, poissonConstant(c.c), c.f, slope), c.deviance, 1e-12) << c.c << " " << c.f;
        EXPECT_NEAR(slope, c.slope, 1e-12);
    }
    // Below the floor: finite, continuous with a continuous slope, and rising steeply
    // towards a model of 0 and below, whatever the count.
    for (const double count : {0.0, 1.0, 7.0}) {
        const double k = poissonConstant(count);
        double below, above, atZero, negative;
        const double under = poissonDeviance(count, k, poissonFloor * (1 - 1e-9), below);
        const double over = poissonDeviance(count, k, poissonFloor * (1 + 1e-9), above);
        EXPECT_NEAR(under, over, 1e-6 * std::max(1.0, std::fabs(over))) << count;
        EXPECT_NEAR(below, above, 1e-3 * std::max(1.0, std::fabs(above))) << count;
        const double zero = poissonDeviance(count, k, 0.0, atZero);
        const double less = poissonDeviance(count, k, -1.0, negative);
        EXPECT_TRUE(std::isfinite(zero) && std::isfinite(less));
        EXPECT_GT(less, zero);
        EXPECT_GT(zero, over);
        EXPECT_LT(negative, atZero);
    }
    double slope;
    EXPECT_TRUE(std::isnan(poissonDeviance(1.0, 0.0, std::nan(""), slope)));
}

// Zeros are data under Poisson: the window keeps counted pixels of 0 and leaves out only
// masked ones (and negative counts); the chi-square keeps positive counts only.
TEST(PoissonDeviance, WindowKeepsZerosAndLeavesMaskedPixelsOut)
{
    const porod model(64.0);
    const std::vector<double> flat = {0.0, 4.0, 0.5, 0.0, 1.0, 32.0, 32.0};
    detector_frame frame = exactFrame(model, flat, 64);
    for (int k = 0; k < 64 * 64; ++k)
        frame.counts[k] = k % 3 == 0 ? 0.0 : 1.0;
    frame.errors[32 * 64 + 42] = maskedError;  // distance 10: in the window
    int32_t chi2Pixels = 0, poissonPixels = 0;
    model.chiSquare(frame, flat, nullptr, 5, 25, &chi2Pixels);
    const double d = model.chiSquare(frame, flat, nullptr, 5, 25, &poissonPixels, fit_statistic::poisson);
    EXPECT_GT(poissonPixels, chi2Pixels * 13 / 10);
    EXPECT_LT(poissonPixels, chi2Pixels * 17 / 10);
    // Model 0.5 everywhere: a zero adds 1, a one 2 (0.5 - 1 + ln 2).
    const double zeros = poissonPixels - chi2Pixels;
    const double expected = (zeros * 1.0 + chi2Pixels * 2 * (0.5 - 1 + std::log(2.0))) / poissonPixels;
    EXPECT_NEAR(d, expected, 1e-12);

    // The gathered window, with the kernels where the processor has them, gives the same.
    const window_pixels window = poissonWindow(frame, 32, 32);
    int32_t gathered = 0;
    EXPECT_NEAR(model.chiSquare(window, flat, nullptr, &gathered), d, 1e-12);
    EXPECT_EQ(gathered, poissonPixels);
}

// The gradient against central differences of the deviance, and the expected Hessian
// against differences of the gradient where the counts are the model's values (there the
// observed and expected Hessians agree), at several parameter vectors of each model;
// gathered (kernel) and scanned (general) paths alike.
TEST(PoissonDeviance, GradientAndHessianAgainstDifferences)
{
    struct case_ {
        const char* model;
        std::vector<double> truth;
    };
    const case_ cases[] = {
        {"porod", {2000.0, 3.2, 1.5, 0.6, 1.6, 32.3, 31.6}},
        {"porod", {500.0, 2.5, 0.2, 2.0, 1.1, 31.7, 32.2}},
        {"broad-peak", {2000.0, 4.0, 50.0, 0.25, 14.0, 3.0, 1.5, 0.7, 1.3, 32.2, 31.8}},
        {"correlation-length", {1e4, 4.0, 80.0, 1.0 / 6.0, 3.0, 1.5, 0.7, 1.3, 32.2, 31.8}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.model);
        const std::unique_ptr<model_template> model = makeModel(c.model, 64.0);
        const size_t n = model->nParameters;
        const std::vector<double>& truth = c.truth;
        ASSERT_EQ(truth.size(), n);
        const detector_frame frame = exactFrame(*model, truth, 64);
        const window_pixels window = poissonWindow(frame, truth[n - 2], truth[n - 1]);
        // Off the truth, so that the gradient is not zero.
        std::vector<double> at = truth;
        for (size_t i = 0; i < n; ++i)
            at[i] += (i % 2 ? -0.02 : 0.03) * std::max(std::fabs(truth[i]), 0.1);
        std::vector<double> gradient, scannedGradient;
        const double value = model->chiSquare(window, at, &gradient);
        const double scanned =
            model->chiSquare(frame, at, &scannedGradient, 5, 25, nullptr, fit_statistic::poisson);
        EXPECT_NEAR(value, scanned, 1e-10 * std::fabs(scanned));
        for (size_t i = 0; i < n; ++i) {
            // Steps small against each parameter, so the window keeps its pixels.
            const double h = 1e-6 * std::max(std::fabs(at[i]), 1e-2);
            std::vector<double> up = at, down = at;
            up[i] += h;
            down[i] -= h;
            const double difference = (model->chiSquare(window, up, nullptr) - model->chiSquare(window, down, nullptr)) / (2 * h);
            EXPECT_NEAR(gradient[i], difference, 1e-5 * std::fabs(difference) + 1e-7) << model->parameterNames[i];
            EXPECT_NEAR(scannedGradient[i], gradient[i], 1e-9 * std::fabs(gradient[i]) + 1e-12);
        }
        // At the truth the counts equal the model: the expected Hessian is the Hessian.
        const std::vector<double> hessian = model->chiSquareHessian(window, truth);
        const std::vector<double> scannedHessian =
            model->chiSquareHessian(frame, truth, 5, 25, model_template::defaultHessianStep, fit_statistic::poisson);
        for (size_t i = 0; i < n; ++i) {
            const double h = 1e-6 * std::max(std::fabs(truth[i]), 1e-2);
            std::vector<double> up = truth, down = truth, gUp, gDown;
            up[i] += h;
            down[i] -= h;
            model->chiSquare(window, up, &gUp);
            model->chiSquare(window, down, &gDown);
            for (size_t j = 0; j < n; ++j) {
                const double difference = (gUp[j] - gDown[j]) / (2 * h);
                const double scale = std::sqrt(std::fabs(hessian[i * (n + 1)] * hessian[j * (n + 1)]));
                EXPECT_NEAR(hessian[i * n + j], difference, 1e-4 * scale)
                    << model->parameterNames[i] << " " << model->parameterNames[j];
                EXPECT_NEAR(scannedHessian[i * n + j], hessian[i * n + j], 1e-9 * scale);
            }
        }
    }
}

// auto: the deviance for images of counted events, the chi-square for frames with errors of
// their own; the names force either; negative counts are no Poisson data.
TEST(PoissonDeviance, StatisticChosenByTheFrame)
{
    const porod model(64.0);
    const std::vector<double> truth = {3000.0, 3.0, 2.0, 0.6, 1.5, 32.3, 31.6};
    const detector_frame counted = countedFrame(model, truth, 64, 1);
    ASSERT_TRUE(counted.poissonCounts);
    detector_frame given = counted;
    given.poissonCounts = false;  // as a ".002" frame, with errors of its own
    struct case_ {
        const detector_frame* frame;
        statistic_rule rule;
        const char* statistic;
    };
    const case_ cases[] = {
        {&counted, statistic_rule::automatic, "poisson"}, {&given, statistic_rule::automatic, "chi2"},
        {&counted, statistic_rule::chiSquare, "chi2"},    {&given, statistic_rule::poisson, "poisson"},
    };
    for (const case_& c : cases) {
        processing_settings settings;
        settings.statistic = c.rule;
        const processing_result r = processFrame(model, *c.frame, settings);
        EXPECT_EQ(r.status, statusOk);
        EXPECT_EQ(r.statistic, c.statistic);
        // The chi-square's weights by the counts themselves tell little at a few counts.
        if (std::string(c.statistic) == "poisson")
            EXPECT_NEAR(r.goodness, 1.0, 0.2);
        EXPECT_TRUE(std::isfinite(r.chi2PerDof));
    }
    detector_frame negative = given;
    negative.counts[5] = -3.0;
    processing_settings poisson;
    poisson.statistic = statistic_rule::poisson;
    EXPECT_EQ(processFrame(model, negative, poisson).status, statusNotPoisson);
    EXPECT_EQ(processFrame(model, negative).status, statusOk);
    // A masked negative count is no count at all.
    negative.errors[5] = maskedError;
    EXPECT_EQ(processFrame(model, negative, poisson).status, statusOk);

    for (const char* key : {"auto", "chi2", "poisson"}) {
        statistic_rule rule;
        ASSERT_TRUE(statisticRuleOf(key, rule));
        EXPECT_EQ(statisticRuleKey(rule), key);
    }
    statistic_rule rule;
    EXPECT_FALSE(statisticRuleOf("Poisson", rule));
}

namespace {

struct pull_row {
    double meanPull[4], rmsPull[4];  // p, bg, theta, isotropy
    int fits = 0, good = 0;
};

// Fits of 30 noise realisations of one pattern over a flat background of the given counts
// per pixel; pulls (fit - truth) / standard error.
pull_row pullsAt(double background, statistic_rule rule)
{
    const porod model(64.0);
    // Counts of about 30 at the window's inner edge to well under 1 at its outer one.
    const std::vector<double> truth = {5000.0, 3.2, background, 0.6, 1.6, 32.3, 31.6};
    const size_t index[4] = {1, 2, 3, 4};
    pull_row row{};
    double sum[4] = {}, square[4] = {};
    for (unsigned seed = 1; seed <= 30; ++seed) {
        const detector_frame frame = countedFrame(model, truth, 64, seed * 7919 + unsigned(background * 10));
        processing_settings settings;
        settings.statistic = rule;
        const processing_result r = processFrame(model, frame, settings);
        if (r.status != statusOk)
            continue;
        ++row.fits;
        row.good += r.verdict == "good";
        for (int k = 0; k < 4; ++k) {
            const size_t i = index[k];
            const double pull = (r.fit[i] - truth[i]) / r.fitStdErrors[i];
            if (!std::isfinite(pull))
                continue;
            sum[k] += pull;
            square[k] += pull * pull;
        }
    }
    for (int k = 0; k < 4; ++k) {
        row.meanPull[k] = sum[k] / row.fits;
        row.rmsPull[k] = std::sqrt(square[k] / row.fits);
    }
    return row;
}

}  // namespace

// At backgrounds of 0.3, 2 and 8 counts the deviance's fits scatter around the truth by
// their standard errors; the chi-square's background lies several standard errors low.
TEST(PoissonDeviance, PullTablesAtLowCounts)
{
    const char* names[4] = {"p", "bg", "theta", "isotropy"};
    for (const double background : {0.3, 2.0, 8.0}) {
        SCOPED_TRACE(background);
        const pull_row poisson = pullsAt(background, statistic_rule::automatic);
        EXPECT_EQ(poisson.fits, 30);
        // The right model within its noise: at these counts the deviance lies below its
        // degrees of freedom, and its own moments say so.
        EXPECT_GE(poisson.good, 28);
        for (int k = 0; k < 4; ++k) {
            EXPECT_LT(std::fabs(poisson.meanPull[k]), 0.5) << names[k];
            EXPECT_GT(poisson.rmsPull[k], 0.7) << names[k];
            EXPECT_LT(poisson.rmsPull[k], 1.4) << names[k];
        }
        const pull_row chi2 = pullsAt(background, statistic_rule::chiSquare);
        // The chi-square's background is biased: up where it keeps only the counts above 0,
        // down where it weights each count by itself; both most at the fewest counts.
        if (background < 5)
            EXPECT_GT(std::fabs(chi2.meanPull[1]), 2.0);
    }
}

// Counts mostly of 0 and 1 over no background: the deviance's background stays near 0, so the
// orientation read above it is the pattern's; the chi-square, which sees only the ones,
// puts the background too high and the order parameter off.
TEST(PoissonDeviance, OrientationAtCountsOfZeroAndOne)
{
    const porod model(64.0);
    const std::vector<double> truth = {20000.0, 3.0, 0.0, 0.5, 2.0, 32.3, 31.6};
    // The model's own value: the noise-free frame's profile above the true background.
    const detector_frame exact = exactFrame(model, truth, 64);
    const double expected =
        orientationFromProfile(azimuthalProfile(exact, truth[5], truth[6], 0.0, 5, 25)).hermans2d.value;
    ASSERT_GT(expected, 0.1);
    double poissonSum = 0, chi2Sum = 0, backgroundSum = 0;
    const int seeds = 10;
    for (int seed = 1; seed <= seeds; ++seed) {
        const detector_frame frame = countedFrame(model, truth, 64, 100 + seed);
        processing_settings settings;
        settings.statistic = statistic_rule::poisson;
        const processing_result r = processFrame(model, frame, settings);
        ASSERT_EQ(r.status, statusOk);
        poissonSum += r.orientation.hermans2d.value;
        backgroundSum += r.fit[2];
        settings.statistic = statistic_rule::chiSquare;
        chi2Sum += processFrame(model, frame, settings).orientation.hermans2d.value;
    }
    EXPECT_NEAR(poissonSum / seeds, expected, 0.1);
    EXPECT_NEAR(backgroundSum / seeds, 0.0, 0.05);
    EXPECT_GT(std::fabs(chi2Sum / seeds - expected), 0.05);
}

// A large raw-count image fitted over a wide window: hundred-thousands of pixels make the
// standard errors small, and the deviance's fit stays within them where the chi-square's
// background lies hundreds of them low.
TEST(PoissonDeviance, LargeImageWithinItsStandardErrors)
{
    const int side = 512;
    const porod model(side);
    const std::vector<double> truth = {1e6, 3.2, 3.0, 0.6, 1.6, 256.3, 255.6};
    const detector_frame frame = countedFrame(model, truth, side, 42);
    processing_settings settings;
    settings.fitMaxRadius = 200;
    const processing_result r = processFrame(frame, settings);
    ASSERT_EQ(r.status, statusOk);
    EXPECT_EQ(r.statistic, "poisson");
    EXPECT_GT(r.fitPixels, 50000);
    for (const size_t i : {1, 2, 4})
        EXPECT_LT(std::fabs(r.fit[i] - truth[i]), 3 * r.fitStdErrors[i]) << r.parameterNames[i];
    settings.statistic = statistic_rule::chiSquare;
    const processing_result chi2 = processFrame(frame, settings);
    EXPECT_GT(std::fabs(chi2.fit[2] - truth[2]), 30 * chi2.fitStdErrors[2]);
}

// The moments of one pixel's deviance against sums over the Poisson law worked out here, off
// the table's grid, and the large-count limits 1 + 1 / (6 mu) and 2.
TEST(PoissonDeviance, MomentsOfOnePixel)
{
    for (const double mu : {0.0123, 0.37, 2.9, 17.3, 240.0}) {
        double mean = 0, second = 0;
        for (int n = 0; n < 2000; ++n) {
            const double probability = std::exp(-mu + n * std::log(mu) - std::lgamma(n + 1.0));
            const double d = 2 * (mu - n + (n > 0 ? n * std::log(n / mu) : 0.0));
            mean += probability * d;
            second += probability * d * d;
        }
        double m, v;
        poissonDevianceMoments(mu, m, v);
        EXPECT_NEAR(m, mean, 1e-3 * mean) << mu;
        EXPECT_NEAR(v, second - mean * mean, 3e-3 * (second - mean * mean)) << mu;
    }
    double m, v;
    poissonDevianceMoments(5000.0, m, v);
    EXPECT_NEAR(m, 1.0 + 1.0 / 30000.0, 1e-6);
    EXPECT_EQ(v, 2.0);
    poissonDevianceMoments(0.0, m, v);
    EXPECT_EQ(m, 0.0);
}

// Under Poisson the verdict weighs the deviance against its own noise: two power laws of
// raw counts are no single one (misfit), while one power law is good.
TEST(PoissonDeviance, VerdictWeighsTheDevianceAgainstItsNoise)
{
    const porod model(64.0);
    const std::vector<double> steep = {3e5, 4.0, 3.0, 0.6, 1.4, 32.3, 31.6}, shallow = {3000.0, 1.2, 0.0, 0.6, 1.4, 32.3, 31.6};
    for (const bool two : {false, true}) {
        std::mt19937_64 random(7);
        detector_image image;
        image.width = image.height = 64;
        for (int k = 0; k < 64 * 64; ++k) {
            const double mu = model.mValue(k % 64, k / 64, steep) + (two ? model.mValue(k % 64, k / 64, shallow) : 0.0);
            image.counts.push_back(static_cast<double>(std::poisson_distribution<long long>(mu)(random)));
        }
        detector_frame frame;
        ASSERT_EQ(frameFromImage(image, nullptr, 1, "sim", frame), "");
        const processing_result r = processFrame(model, frame);
        EXPECT_EQ(r.statistic, "poisson");
        EXPECT_EQ(r.verdict, two ? "misfit" : "good") << r.goodness << " " << r.expectedStatistic;
        EXPECT_NEAR(r.expectedStatistic / (r.fitPixels - 7), 1.0, 0.1);
    }
}

// Under the deviance the start's fit is taken as found only where Pearson's chi-square and
// the counts both say so: at many counts the search stops there with the minimum the whole
// search finds; at a few counts (where a wrong basin passes within noise) it goes on.
TEST(PoissonDeviance, StartAcceptedOnlyAtManyCounts)
{
    const porod model(128);
    struct accept_case {
        const char* what;
        std::vector<double> truth;
        bool accepted;
    };
    const accept_case cases[] = {
        {"hundreds of counts", {3e5, 3.0, 20.0, 0.6, 1.4, 64.3, 63.6}, true},
        {"a few counts", {2e3, 3.0, 2.0, 0.6, 1.4, 64.3, 63.6}, false},
    };
    for (const accept_case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const unsigned seed : {1u, 2u, 3u}) {
            const detector_frame frame = countedFrame(model, c.truth, 128, seed);
            processing_settings settings;
            const processing_result r = processFrame(frame, settings);
            ASSERT_EQ(r.status, statusOk);
            ASSERT_EQ(r.statistic, "poisson");
            EXPECT_EQ(r.search.searched, !c.accepted) << seed;
            settings.search.acceptedPearson = 0.0;  // never accepted: the whole search
            const processing_result whole = processFrame(frame, settings);
            EXPECT_TRUE(whole.search.searched);
            EXPECT_LE(r.chi2Fit, whole.chi2Fit * (1 + 1e-6)) << seed;
        }
    }
}
