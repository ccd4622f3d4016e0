// The real frames under the eight symmetries of the square, one after another in one
// thread: the cost of the search where real samples are never exactly the model.
// Counters: the median frame's time, and the median evaluations over the real frames
// themselves (symmetry 0). With RUMO_REAL_FITS set, each frame's statistic and
// evaluations are written to that file after the run, for comparing two builds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>

#include "common/square_symmetries.h"
#include "fit/frame_processing.h"
#include "io/format_002.h"

namespace {

struct named_frame {
    std::string name;
    int symmetry;
    detector_frame frame;
};

std::string realDataDir()
{
    const char* given = std::getenv("RUMO_REAL_DATA_DIR");
    return given && *given ? given : RUMO_REAL_DATA_DIR;
}

std::vector<named_frame> realFrames()
{
    std::vector<std::string> names;
    const std::string dir = realDataDir();
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".002") == 0)
                names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<named_frame> frames;
    for (const std::string& name : names) {
        detector_frame frame(0, 1.0);
        if (!read_frame(dir + "/" + name, frame))
            continue;
        for (int k = 0; k < 8; ++k)
            frames.push_back({name, k, symmetric(frame, k)});
    }
    return frames;
}

template <class T>
T median(std::vector<T> v)
{
    if (v.empty())
        return T();
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_realFrameSymmetries(benchmark::State& state)
{
    const std::vector<named_frame> frames = realFrames();
    if (frames.empty()) {
        state.SkipWithError("no real frames");
        return;
    }
    const processing_settings settings;
    std::vector<processing_result> results(frames.size());
    std::vector<double> seconds(frames.size());
    for (auto _ : state) {
        for (size_t i = 0; i < frames.size(); ++i) {
            const auto start = std::chrono::steady_clock::now();
            results[i] = processFrame(frames[i].frame, settings);
            seconds[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            benchmark::DoNotOptimize(results[i].chi2Fit);
        }
    }
    std::vector<double> evaluations;
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].symmetry == 0)
            evaluations.push_back(results[i].evaluations);
    state.counters["frames"] = static_cast<double>(frames.size());
    state.counters["median_frame_ms"] = 1e3 * median(seconds);
    state.counters["median_evaluations"] = median(evaluations);
    if (const char* out = std::getenv("RUMO_REAL_FITS")) {
        if (std::FILE* f = std::fopen(out, "w")) {
            for (size_t i = 0; i < frames.size(); ++i)
                std::fprintf(f, "%s %d %.9g %d %s\n", frames[i].name.c_str(), frames[i].symmetry,
                             results[i].chi2Fit, results[i].evaluations, results[i].status.c_str());
            std::fclose(f);
        }
    }
}
BENCHMARK(BM_realFrameSymmetries)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
