#pragma once
#include <string>

#include "frame/detector_frame.h"
#include "fit/frame_processing.h"

// One JSON object on one line: full-precision numbers, non-finite ones as null. Besides
// the values and the result line: "verdict" (a word of fit/fit_verdict.h; null where nothing was
// fitted) with "verdictReasons" (sentences), "model" (its key; null without a fit), "parameterNames"
// and "parameterUnits" (the fit's, in the order of the fit's arrays: with a scale the model
// is fitted in q, its radii in 1/Å and its amplitudes on the q scale), "fixed" (the names
// held at a value), "models" (with "auto", each model tried: "model", "status", "chi2",
// "pixels", "parameters", "freeParameters", "criterion", "verdict"; null otherwise), "evaluations", "nloptResult"
// (null when no fit ran), "atBounds" (parameter names), "fitCovariance" (row-major) and
// "fitStdErrors", the arrays empty when the processing had none; "binning", the N of N x N
// binning (centres are in binned pixels); "orientation": "band" [rmin, rmax], "profile"
// ([phiDeg, mean, error, pixels] per bin), "axisDeg", "hermans2d", "hermans3d", "fwhmDeg"
// each followed by its "...Error"; band null and profile empty where no fit ran; then
// "reason", why the frame was not loaded (null when it was), "warnings", how many
// warning lines the model gave for it, "detectorCentre" [x, y] with its
// "detectorCentreErrors", the fitted centre in unbinned detector pixels (null without a
// fit), and "geometry", whose "radiiQ" holds the q (1/Å) of each fitted radius by name
// (as fitted, since a fit with a scale is in q; null without a scale or a fit) and whose
// "I0q" is Porod's I0 as fitted in q, the counts at q = 1/Å.
std::string jsonLine(const std::string& file, const detector_frame& frame, const processing_result& result,
                     int binning = 1, const std::string& reason = std::string(), long long warnings = 0);
