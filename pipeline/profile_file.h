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

// "<name>.dat" for a file of one frame, "<name>_<index>.dat" for a frame of a stack, the
// name being the file's whole name without its folder: a.edf and a.002 write a.edf.dat and
// a.002.dat, frame 1 of s.edf s.edf_1.dat (a listed image's name ends in its extension,
// never in "_<index>").
std::string profileFileName(const std::string& path, int32_t index, int32_t count);

// Writes text to path whole, through a temporary file renamed over it (replaced_file.h): a
// link in its place is replaced, not followed. False, with the reason in problem, when it
// cannot.
bool writeTextFile(const std::string& path, const std::string& text, std::string& problem);
