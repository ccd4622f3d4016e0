#pragma once
// ".002" files of frames simulated by a model with known parameters.
#include <cstdint>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "io/format_002.h"
#include "fit/model_catalogue.h"
#include "fit/porod.h"

// I0, p, bg, theta, isotropy, x0, y0; the centre off the pixel grid keeps every count finite.
inline const std::vector<double>& simulatedTruth()
{
    static const std::vector<double> truth = {1e6, 3.0, 0.0, 0.4, 1.5, 31.3, 32.6};
    return truth;
}

// A 64 x 64 frame of the model with 2 % noise; the sample line is added when a name is given.
inline void writeModelFrame(const std::string& path, const model_template& model, const std::vector<double>& truth,
                            uint32_t seed, const std::string& sample)
{
    detector_frame frame(64, 1.0);
    model.simulate(truth, frame, 0.02, seed);
    write_frame(path, frame);
    if (!sample.empty()) {
        std::string text = readText(path);
        text.insert(text.find('\n') + 1, "SampleName= " + sample + "\n");
        writeText(path, text);
    }
}

inline void writeSimulatedFrame(const std::string& path, uint32_t seed, const std::string& sample = "",
                                const std::vector<double>& truth = simulatedTruth())
{
    writeModelFrame(path, porod(64.0), truth, seed, sample);
}

// porod_scale, porod_exp, lorentz_scale, lorentz_length, peak_pos, lorentz_exp, background,
// theta, isotropy, x0, y0 of the broad-peak model: a correlation ring at radius 14 over a
// Porod slope.
inline const std::vector<double>& broadPeakTruth()
{
    static const std::vector<double> truth = {1e5, 4, 500, 0.25, 14, 2, 2, 0.6, 1.4, 31.3, 32.4};
    return truth;
}

inline void writeBroadPeakFrame(const std::string& path, uint32_t seed, const std::string& sample = "")
{
    writeModelFrame(path, *makeModel("broad-peak", 64.0), broadPeakTruth(), seed, sample);
}

// Every count equal: no intensity levels to estimate an ellipse from.
inline void writeFlatFrame(const std::string& path)
{
    detector_frame frame(64, 1.0);
    frame.counts.assign(64 * 64, 5.0);
    frame.errors.assign(64 * 64, 1.0);
    write_frame(path, frame);
}
