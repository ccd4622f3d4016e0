#pragma once
#include <string>

#include "data/detector_frame.h"
#include "fit/processing.h"

// One JSON object on one line: full-precision numbers, non-finite ones as null. Besides
// the values and the result line: "evaluations", "nloptResult" (null when no fit ran),
// "atBounds" (parameter names), "fitCovariance" (row-major) and "fitStdErrors", the
// arrays empty when the processing had none; "binning", the N of N x N binning
// (centres are in binned pixels); last "orientation": "band" [rmin, rmax], "profile"
// ([phiDeg, mean, error, pixels] per bin), "axisDeg", "hermans2d", "hermans3d", "fwhmDeg"
// each followed by its "...Error"; band null and profile empty where no fit ran.
std::string jsonLine(const std::string& file, const detector_frame& frame, const processing_result& result,
                     int binning = 1);
