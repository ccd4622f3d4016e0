#pragma once
#include <string>

#include "data/detector_frame.h"
#include "fit/processing.h"

// One JSON object on one line: full-precision numbers, non-finite ones as null.
std::string jsonLine(const std::string& file, const detector_frame& frame, const processing_result& result);
