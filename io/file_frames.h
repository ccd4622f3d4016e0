#pragma once
// The frames of one file, whatever its format, as the processing reads them: a ".002"
// frame as its reader gives it, an image of another format through the one mapping of
// frame/image_to_frame.h. The window and the batch tool both open files through here.
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "frame/detector_frame.h"
#include "frame/image_to_frame.h"
#include "io/image_readers.h"

struct frame_load_options {
    image_read_options read;                      // the HDF5 dataset
    int32_t bin = 1;                              // N x N binning; 1: none
    std::shared_ptr<const detector_image> mask;   // non-zero pixels masked; null: none
    // The most pixels of a frame after binning and padding (side x side); a larger one is
    // not loaded, refused before it is read.
    uint64_t maxPixels = defaultMaxFramePixels;
};

// The largest N of N x N binning.
constexpr int32_t maxBinning = 1024;
// What is wrong with the options, in a few words ("binning: ..."); empty when they can be
// used. Every front end judges its binning here, so that all refuse it alike.
std::string loadOptionsProblem(const frame_load_options& options);

class file_frames {
public:
    // Opens path. A file that cannot be opened still counts one frame, which comes back
    // not loaded with the reason.
    file_frames(const std::string& path, const frame_load_options& options);

    int32_t count() const { return count_; }
    // Frame index (0-based), with sampleName set and fileName left to the caller. A frame
    // that cannot be loaded comes back not loaded, its reason in problem and printed as
    // "Frame not loaded : <reason> in <path>" (<path>#<index> in a stack) on the message
    // channel, as the ".002" reader prints its own. A loaded frame's metadata notes (a
    // geometry key present but unusable) go there too, one line each, once per file:
    // "<note> in <path>".
    detector_frame frame(int32_t index, std::string& problem);

private:
    std::string path_;
    frame_load_options options_;
    std::unique_ptr<image_reader> reader_;
    std::string openProblem_;
    int32_t count_ = 1;
    std::set<std::string> notesSaid_;
};

// The mask of a run: the first frame of any supported file (a ".002" one included, where
// its counts mark the pixels). False, with the reason, when it cannot be read, or when a
// frame of its size binned by bin would have more than maxPixels pixels (refused before it
// is read: no image it fits could be loaded).
bool readMask(const std::string& path, const image_read_options& options, detector_image& mask, std::string& problem,
              int32_t bin = 1, uint64_t maxPixels = defaultMaxFramePixels);

// "<name>#<index>" for a frame of a stack, the name itself for a file of one frame.
std::string frameName(const std::string& name, int32_t index, int32_t count);
