#pragma once
// Simulated frames for the benchmarks: an anisotropic Porod pattern near the middle of
// an n x n frame, and the model that the processing of such a frame uses.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "frame/detector_frame.h"
#include "io/format_002.h"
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

// The simulated frame as a detector writes it: an EDF image of 32-bit counts (the counts
// rounded, negatives as -1, a detector's gap), removed with the object.
class bench_edf_file {
public:
    explicit bench_edf_file(int side)
    {
        char pattern[] = "/tmp/rumo-bench-XXXXXX.edf";
        const int descriptor = ::mkstemps(pattern, 4);
        if (descriptor >= 0)
            ::close(descriptor);
        path_ = pattern;
        const detector_frame frame = benchFrame(side);
        std::string header = "{\nHeaderID = EH:000001:000000:000000 ;\nByteOrder = LowByteFirst ;\n"
                             "DataType = SignedInteger ;\nDim_1 = " + std::to_string(side) +
                             " ;\nDim_2 = " + std::to_string(side) + " ;\nSize = " +
                             std::to_string(4LL * side * side) + " ;\n";
        header.resize(1022, ' ');
        header += "}\n";
        std::vector<int32_t> counts(frame.counts.size());
        for (size_t i = 0; i < counts.size(); ++i)
            counts[i] = frame.counts[i] < 0 ? -1 : static_cast<int32_t>(std::lround(frame.counts[i]));
        std::FILE* out = std::fopen(path_.c_str(), "wb");
        if (out) {
            std::fwrite(header.data(), 1, header.size(), out);
            std::fwrite(counts.data(), sizeof(int32_t), counts.size(), out);
            std::fclose(out);
        }
    }
    ~bench_edf_file() { std::remove(path_.c_str()); }
    bench_edf_file(const bench_edf_file&) = delete;
    bench_edf_file& operator=(const bench_edf_file&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};
