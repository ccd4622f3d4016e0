#pragma once
// The ".002" frame file: size line, optional sample line, %Counts and %Errors sections.
#include <string>

#include "frame/detector_frame.h"

// Fills the frame from the file; true exactly when the frame ends up loaded. reason, when
// given, receives why a frame was not loaded in a few words (empty when it was).
bool read_frame(const std::string& path, detector_frame& frame, std::string* reason = nullptr);

// Writes the frame in the same format (ten-character number fields, eight per line).
void write_frame(const std::string& path, const detector_frame& frame);

// The same with a "SampleName= <name>" line after the size line, when the frame has a
// sample name (blanks in it become "_": the reader takes one word).
void write_frame_with_sample(const std::string& path, const detector_frame& frame);
