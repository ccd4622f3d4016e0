#pragma once
// The ".002" frame file: size line, optional sample line, %Counts and %Errors sections.
#include <string>

#include "frame/detector_frame.h"
#include "frame/image_to_frame.h"

// Fills the frame from the file; true exactly when the frame ends up loaded. reason, when
// given, receives why a frame was not loaded in a few words (empty when it was). The read
// is bounded before it is spent: a DataSize whose frame, binned by bin, has more than
// maxPixels pixels is refused, and none of its values is kept beyond what the first 16 MiB
// after the size line hold; a section keeps no more than 2^20 values beyond DataSize (the
// rest are only counted); a line longer than 16 MiB (an endless /dev/zero) or a file running on for more
// than 16 MiB beyond what DataSize values can take (256 bytes each) ends the read, with the
// frame not loaded.
bool read_frame(const std::string& path, detector_frame& frame, std::string* reason = nullptr,
                uint64_t maxPixels = defaultMaxFramePixels, int32_t bin = 1);

// Writes the frame in the same format (ten-character number fields, eight per line).
void write_frame(const std::string& path, const detector_frame& frame);

// The same with a "SampleName= <name>" line after the size line, when the frame has a
// sample name (blanks in it become "_": the reader takes one word).
void write_frame_with_sample(const std::string& path, const detector_frame& frame);
