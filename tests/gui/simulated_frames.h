#pragma once
// ".002" files of frames simulated by the Porod model with known parameters.
#include <cstdint>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "io/format_002.h"
#include "fit/porod.h"

// I0, p, bg, theta, isotropy, x0, y0; the centre off the pixel grid keeps every count finite.
inline const std::vector<double>& simulatedTruth()
{
    static const std::vector<double> truth = {1e6, 3.0, 0.0, 0.4, 1.5, 31.3, 32.6};
    return truth;
}

// A 64 x 64 frame with 2 % noise; the sample line is added when a name is given.
inline void writeSimulatedFrame(const std::string& path, uint32_t seed, const std::string& sample = "",
                                const std::vector<double>& truth = simulatedTruth())
{
    const porod model(64.0);
    detector_frame frame(64, 1.0);
    model.simulate(truth, frame, 0.02, seed);
    write_frame(path, frame);
    if (!sample.empty()) {
        std::string text = readText(path);
        text.insert(text.find('\n') + 1, "SampleName= " + sample + "\n");
        writeText(path, text);
    }
}

// Every count equal: no intensity levels to estimate an ellipse from.
inline void writeFlatFrame(const std::string& path)
{
    detector_frame frame(64, 1.0);
    frame.counts.assign(64 * 64, 5.0);
    frame.errors.assign(64 * 64, 1.0);
    write_frame(path, frame);
}
