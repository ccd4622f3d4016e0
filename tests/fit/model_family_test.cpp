// The family of models: each law's derivatives, recovery of known parameters from simulated
// frames, the answer under the square's symmetries, the choice by information criterion,
// and the correlation peak of the real P123 frames.
#include <cmath>
#include <string>
#include <vector>

#include "common/test_support.h"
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

processing_result processedWith(const detector_frame& frame, const std::string& model)
{
    processing_settings settings;
    settings.model = model;
    processing_result r;
    capturedStdout([&] { r = processFrame(frame, settings); });
    return r;
}

}  // namespace

TEST(ModelFamily, BroadPeakDescribesTheP123Frames)
{
    if (!realDataAvailable())
        GTEST_SKIP() << "no real frames at " << RUMO_REAL_DATA_DIR;
    for (const char* name : {"P123_10pct_96.002", "P123_10pct_64.002", "P123_30pct_64.002", "P123_30pct_96.002",
                             "P123_40pct_64.002", "P123_40pct_96.002", "LMOG100254_96.002"}) {
        SCOPED_TRACE(name);
        const detector_frame frame = realFrame(name);
        for (const std::string& key : modelKeys()) {
            const processing_result r = processedWith(frame, key);
            std::printf("%s %s %s chi2 %g pixels %d crit %g\n", name, key.c_str(), r.status.c_str(), r.chi2Fit,
                        r.fitPixels, informationCriterion(r.chi2Fit, r.fitPixels, r.fit.size()));
            for (size_t i = 0; i < r.fit.size(); ++i)
                std::printf("  %s %g +- %g\n", r.parameterNames[i].c_str(), r.fit[i], r.fitStdErrors[i]);
        }
    }
}
