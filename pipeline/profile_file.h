#pragma once
// A frame's radial profile as a file of numbers that small-angle tools read as a 1D data
// set: "#" comment lines, then three blank-separated columns (q in 1/Å, or the radius in
// pixels without a scale; mean count - bg; its standard error), one line per radius.
#include <cstdint>
#include <string>

#include "fit/frame_processing.h"
#include "frame/detector_frame.h"

// The file's text for the frame read from file; empty when the result holds no profile
// (no fit, or the profile was not asked for).
std::string profileFileText(const std::string& file, const detector_frame& frame, const processing_result& result);

// "<stem>.dat" for a file of one frame, "<stem>_<index>.dat" for a frame of a stack, the
// stem being the file name without its folder and last extension.
std::string profileFileName(const std::string& path, int32_t index, int32_t count);

// Writes text to path; false, with the reason in problem, when it cannot.
bool writeTextFile(const std::string& path, const std::string& text, std::string& problem);
