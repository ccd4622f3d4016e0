// The fit of a 1024 x 1024 frame in pixels (no scale) and in the exact q of each pixel (a
// scale, normal to the beam or tilted): one evaluation of the statistic with its gradient,
// the fit from the processing's start, and the whole processing. Argument 0: pixels, 1: q
// on a detector normal to the beam, 2: q on a tilted detector.
#include <benchmark/benchmark.h>

#include "bench/bench_frames.h"
#include "fit/fit_driver.h"
#include "fit/frame_processing.h"

namespace {

constexpr int side = 1024;
// The start line where the pattern stands above its background (r^-3 of 1e6 meets bg 2
// near 80 pixels), the fit window wide.

processing_settings qBenchSettings(int mode)
{
    processing_settings s;
    s.fitMinRadius = 20.0;
    s.fitMaxRadius = 400.0;
    s.regressionMinRadius = 12.0;
    s.regressionMaxRadius = 35.0;
    s.profilePoints = false;
    if (mode > 0) {
        s.scale.pixelSize = 172e-6;
        s.scale.distance = 2.0;
        s.scale.wavelength = 6.0;
        s.scale.rot1 = mode == 2 ? 0.003 : 0.0;
        s.scale.rot2 = mode == 2 ? -0.002 : 0.0;
        s.scaleGivenBy = "command line";
    }
    return s;
}

struct q_bench_case {
    detector_frame frame = benchFrame(side);
    processing_settings settings;
    processing_result processed;
    std::unique_ptr<model_template> model;
    explicit q_bench_case(int mode) : settings(qBenchSettings(mode))
    {
        processed = processFrame(benchModel(side), frame, settings);
        model = benchModel(side).withCentreBound(side);
        q_geometry q;
        if (qGeometryOf(processed.scale, frame.pixelSize, q))
            model->useQGeometry(q);
    }
    fit_limits limits() const
    {
        fit_limits l;
        l.lower = processed.lowerBounds;
        l.upper = processed.upperBounds;
        l.relativeTolerance = settings.relativeTolerance;
        return l;
    }
};

const char* modeOf(const benchmark::State& state)
{
    return state.range(0) == 2 ? "q, tilted" : state.range(0) == 1 ? "q" : "pixels";
}

void BM_qEvaluation(benchmark::State& state)
{
    const q_bench_case c(static_cast<int>(state.range(0)));
    const window_pixels window = gatherForLimits(c.frame, c.settings.fitMinRadius, c.settings.fitMaxRadius,
                                                 c.limits(), c.model->nParameters);
    std::vector<double> gradient;
    int32_t pixels = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(c.model->chiSquare(window, c.processed.fit, &gradient, &pixels));
    state.SetLabel(std::string(modeOf(state)) + ", " + std::to_string(pixels) + " pixels");
}
BENCHMARK(BM_qEvaluation)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_qFit(benchmark::State& state)
{
    const q_bench_case c(static_cast<int>(state.range(0)));
    fit_limits limits = c.limits();
    const window_pixels window = gatherForLimits(c.frame, c.settings.fitMinRadius, c.settings.fitMaxRadius, limits,
                                                 c.model->nParameters);
    limits.window = &window;
    fit_run run;
    for (auto _ : state) {
        run = runFit(*c.model, c.frame, c.processed.start, c.settings.fitMinRadius, c.settings.fitMaxRadius, limits);
        benchmark::DoNotOptimize(run.value);
    }
    state.SetLabel(std::string(modeOf(state)) + ", " + std::to_string(run.evaluations) + " evaluations");
}
BENCHMARK(BM_qFit)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_qProcessing(benchmark::State& state)
{
    const q_bench_case c(static_cast<int>(state.range(0)));
    const porod model = benchModel(side);
    processing_result r;
    for (auto _ : state) {
        r = processFrame(model, c.frame, c.settings);
        benchmark::DoNotOptimize(r.chi2Fit);
    }
    state.SetLabel(std::string(modeOf(state)) + ", " + r.status);
}
BENCHMARK(BM_qProcessing)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
