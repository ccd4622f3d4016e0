#pragma once
// Simulated frames for the benchmarks: an anisotropic Porod pattern near the middle of
// an n x n frame, and the model that the processing of such a frame uses.
#include <cstdio>
#include <string>
#include <unistd.h>

#include "data/detector_frame.h"
#include "data/frame_file.h"
#include "fit/porod.h"

// The centre bound is the side, so that the fit of a large frame is not refused.
inline porod benchModel(int side) { return porod(static_cast<double>(side)); }

inline std::vector<double> benchTruth(int side)
{
    const double half = 0.5 * side;
    return {1e6, 3.0, 2.0, 0.6, 1.5, half - 0.7, half + 0.4};
}

inline detector_frame benchFrame(int side)
{
    detector_frame frame(side, 1.0);
    benchModel(side).simulate(benchTruth(side), frame, 0.02, 17);
    frame.loaded = true;
    return frame;
}

// The simulated frame written as a ".002" file, removed with the object.
class bench_file {
public:
    explicit bench_file(int side)
    {
        char pattern[] = "/tmp/rumo-bench-XXXXXX";
        const int descriptor = ::mkstemp(pattern);
        if (descriptor >= 0)
            ::close(descriptor);
        path_ = pattern;
        write_frame(path_, benchFrame(side));
    }
    ~bench_file() { std::remove(path_.c_str()); }
    bench_file(const bench_file&) = delete;
    bench_file& operator=(const bench_file&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};
