#pragma once
// The outputs of a run: each is a stream and the line it takes for one frame. A new output
// is one more sink; the workers and the ordered writer need no change.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "fit/frame_processing.h"
#include "frame/detector_frame.h"

// One processed frame as the sinks see it.
struct frame_record {
    const std::string& path;            // the file, as the source gave it
    int32_t index;                      // the frame in it (0-based)
    int32_t count;                      // the frames in it
    const detector_frame& frame;        // named for the table: fileName relative to the folder
    const processing_result& result;
    const std::string& problem;         // why the frame did not load; empty when it did
    long long warnings;                 // the model's warning lines while processing it
};

struct output_sink {
    std::FILE* stream = nullptr;        // null: not asked for, and no line is made
    std::function<std::string(const frame_record&)> line;
    // For an output whose lines stand under headings (a table's header by model): the
    // heading of a frame's line, empty where any heading will do; null: no headings.
    std::function<std::string(const frame_record&)> heading = nullptr;
};
