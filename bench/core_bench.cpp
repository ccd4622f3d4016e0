// The core steps of one processing, and the whole processing, at 64, 128 and 256 pixels a side.
#include <benchmark/benchmark.h>

#include "bench/bench_frames.h"
#include "io/format_002.h"
#include "io/file_frames.h"
#include "fit/fit_driver.h"
#include "fit/frame_processing.h"
#include "fit/start_grid.h"
#include "geometry/beam_centre.h"
#include "geometry/ellipse_estimate.h"
#include "geometry/orientation.h"

namespace {

void sides(benchmark::internal::Benchmark* b)
{
    b->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_read_frame(benchmark::State& state)
{
    const bench_file file(static_cast<int>(state.range(0)));
    detector_frame frame(0, 1.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(read_frame(file.path(), frame));
}
BENCHMARK(BM_read_frame)->Apply(sides);

void BM_estimateEllipse(benchmark::State& state)
{
    const detector_frame frame = benchFrame(static_cast<int>(state.range(0)));
    std::vector<double> errors;
    for (auto _ : state)
        benchmark::DoNotOptimize(estimateEllipse(frame, errors));
}
BENCHMARK(BM_estimateEllipse)->Apply(sides);

// The processing's own start vector, so that the fit does what it does in a processing.
std::vector<double> startOf(const porod& model, const detector_frame& frame)
{
    return processFrame(model, frame).start;
}

void BM_nloptFit(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const porod model = benchModel(side);
    const detector_frame frame = benchFrame(side);
    const std::vector<double> start = startOf(model, frame);
    for (auto _ : state)
        benchmark::DoNotOptimize(nloptFit(model, frame, start, processing_settings().fitMinRadius, processing_settings().fitMaxRadius));
}
BENCHMARK(BM_nloptFit)->Apply(sides);

// The fit as the processing runs it (its bounds and stopping rule), against the spread
// rule of 1e-4: the evaluations are the cost of the tighter rule.
void BM_fitStoppingRule(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const porod model = benchModel(side);
    const detector_frame frame = benchFrame(side);
    const processing_result processed = processFrame(model, frame);
    fit_limits limits;
    limits.lower = processed.lowerBounds;
    limits.upper = processed.upperBounds;
    limits.relativeTolerance = state.range(1) == 0 ? 1e-4 : processing_settings().relativeTolerance;
    const processing_settings settings;
    fit_run run;
    for (auto _ : state) {
        run = runFit(model, frame, processed.start, settings.fitMinRadius, settings.fitMaxRadius, limits);
        benchmark::DoNotOptimize(run.value);
    }
    // In the label: the table script's CSV output takes no counters that other benchmarks lack.
    state.SetLabel(std::string(state.range(1) == 0 ? "ftol 1e-4" : "processing's rule") + ", " +
                   std::to_string(run.evaluations) + " evaluations");
}
BENCHMARK(BM_fitStoppingRule)->ArgsProduct({{64, 128, 256}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_chiSquareHessian(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const porod model = benchModel(side);
    const detector_frame frame = benchFrame(side);
    const std::vector<double> fit = processFrame(model, frame).fit;
    for (auto _ : state)
        benchmark::DoNotOptimize(model.chiSquareHessian(frame, fit, processing_settings().fitMinRadius, processing_settings().fitMaxRadius));
}
BENCHMARK(BM_chiSquareHessian)->Apply(sides);

// The pixels the processing gathers for its fit's centre bounds.
window_pixels gatheredForFit(const detector_frame& frame, const processing_result& processed,
                             fit_statistic statistic = fit_statistic::chiSquare)
{
    const processing_settings settings;
    return gatherWindow(frame, settings.fitMinRadius, settings.fitMaxRadius, processed.lowerBounds[5],
                        processed.upperBounds[5], processed.lowerBounds[6], processed.upperBounds[6], statistic);
}

// The same Hessian from the pixels the processing gathered for its fit.
void BM_chiSquareHessianGathered(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const porod model = benchModel(side);
    const detector_frame frame = benchFrame(side);
    const processing_result processed = processFrame(model, frame);
    const window_pixels window = gatheredForFit(frame, processed);
    for (auto _ : state)
        benchmark::DoNotOptimize(model.chiSquareHessian(window, processed.fit));
}
BENCHMARK(BM_chiSquareHessianGathered)->Apply(sides);

// One objective evaluation of the fit: chi-square with its gradient, over the pixels the
// fit gathered for the processing's centre bounds.
void evaluation(benchmark::State& state, fit_statistic statistic)
{
    const int side = static_cast<int>(state.range(0));
    const porod model = benchModel(side);
    const detector_frame frame = benchFrame(side);
    const std::vector<double> truth = benchTruth(side);
    const processing_result processed = processFrame(model, frame);
    const window_pixels window = gatheredForFit(frame, processed, statistic);
    std::vector<double> gradient;
    int32_t pixels = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(model.chiSquare(window, truth, &gradient, &pixels));
    state.SetLabel("one fit evaluation, " + std::to_string(pixels) + " of " + std::to_string(window.x.size()) +
                   " gathered pixels");
}
void BM_chiSquare(benchmark::State& state) { evaluation(state, fit_statistic::chiSquare); }
BENCHMARK(BM_chiSquare)->Apply(sides)->Unit(benchmark::kMicrosecond);

// The same evaluation of the Poisson deviance, zero counts included.
void BM_poissonDeviance(benchmark::State& state) { evaluation(state, fit_statistic::poisson); }
BENCHMARK(BM_poissonDeviance)->Apply(sides)->Unit(benchmark::kMicrosecond);

// The start grid of the fit's search at one centre (the search looks at nine): every
// shape of the grid with its best amplitude and background, and the grid's best minima.
void BM_gridStarts(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const porod model = benchModel(side);
    const detector_frame frame = benchFrame(side);
    const processing_settings settings;
    const processing_result processed = processFrame(model, frame);
    const window_pixels window = gatheredForFit(frame, processed);
    for (auto _ : state)
        benchmark::DoNotOptimize(gridStarts(window, {{processed.start[5], processed.start[6]}},
                                            settings.search.grid, static_cast<size_t>(settings.search.gridStarts)));
}
BENCHMARK(BM_gridStarts)->Arg(64)->Unit(benchmark::kMicrosecond);

// The azimuthal profile in the default band, then its orientation numbers with their
// uncertainties, at the true centre and background.
void BM_orientation(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const detector_frame frame = benchFrame(side);
    const std::vector<double> truth = benchTruth(side);
    const processing_settings settings;
    for (auto _ : state) {
        const std::vector<azimuthal_bin> profile = azimuthalProfile(
            frame, truth[5], truth[6], truth[2], settings.azimuthalBandMin(), settings.azimuthalBandMax());
        benchmark::DoNotOptimize(orientationFromProfile(profile));
    }
}
BENCHMARK(BM_orientation)->Apply(sides)->Unit(benchmark::kMicrosecond);

// What the window and the batch tool do for one file: read it, then process it.
void BM_processFrame(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const porod model = benchModel(side);
    const bench_file file(side);
    for (auto _ : state) {
        detector_frame frame(0, 1.0);
        read_frame(file.path(), frame);
        benchmark::DoNotOptimize(processFrame(model, frame));
    }
    state.SetLabel("read included");
}
BENCHMARK(BM_processFrame)->Apply(sides);

// A detector's megapixel image (EDF, 32-bit counts): opened, mapped into a frame and processed.
void BM_processImage(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const porod model = benchModel(side);
    const bench_edf_file file(side);
    processing_settings settings;
    settings.profilePoints = false;  // as the batch tool processes
    for (auto _ : state) {
        file_frames source(file.path(), frame_load_options());
        std::string problem;
        const detector_frame frame = source.frame(0, problem);
        benchmark::DoNotOptimize(processFrame(model, frame, settings));
    }
    state.SetLabel("EDF, read included, as rumo-batch");
}
BENCHMARK(BM_processImage)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();

// The beam centre found in the pattern, as for an image without a centre of its own.
void BM_findBeamCentre(benchmark::State& state)
{
    const detector_frame frame = benchFrame(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(findBeamCentre(frame));
    state.SetLabel("default radii 5 to 25");
}
BENCHMARK(BM_findBeamCentre)->Arg(64)->Arg(256)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
