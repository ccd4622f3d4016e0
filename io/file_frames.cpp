#include "io/file_frames.h"

#include <string>
#include <vector>

#include "io/format_002.h"
#include "frame/image_to_frame.h"
#include "support/messages.h"

std::string loadOptionsProblem(const frame_load_options& options)
{
    if (options.bin < 1 || options.bin > maxBinning)
        return "binning: needs a whole number from 1 to " + std::to_string(maxBinning);
    return std::string();
}

file_frames::file_frames(const std::string& path, const frame_load_options& options)
    : path_(path), options_(options)
{
    if (formatOfPath(path) == image_format::frame002)
        return;
    reader_ = openImage(path, options.read, openProblem_);
    if (reader_)
        count_ = std::max<int32_t>(reader_->frameCount(), 1);
}

detector_frame file_frames::frame(int32_t index, std::string& problem)
{
    problem.clear();
    detector_frame frame(0, 1.0);
    std::vector<std::string> notes;
    if (formatOfPath(path_) == image_format::frame002) {
        // The reader has said why, in its own words.
        if (!read_frame(path_, frame, &problem, options_.maxPixels, options_.bin)) {
            if (problem.empty())
                problem = "not a loadable .002 frame";
            return frame;
        }
        // Only binning and masks send a ".002" frame through the mapping: without them
        // it is processed exactly as read.
        if (options_.bin == 1 && !options_.mask)
            return frame;
        const std::string sampleName = frame.sampleName;
        const detector_image image = imageFromFrame(frame);
        problem = frameFromImage(image, options_.mask.get(), options_.bin, sampleName, frame, &notes,
                                 options_.maxPixels);
        // Refused by the mapping, it is still the file whose sample line was read.
        frame.sampleName = sampleName;
    } else if (!reader_) {
        problem = openProblem_;
    } else if (index < 0 || index >= reader_->frameCount()) {
        problem = "no frame " + std::to_string(index);
    } else {
        detector_image image;
        int32_t width = 0, height = 0;
        if (reader_->frameSize(index, width, height))
            problem = framePixelsProblem(width, height, options_.bin, options_.maxPixels);
        if (problem.empty() && reader_->read(index, image, problem))
            problem = frameFromImage(image, options_.mask.get(), options_.bin, fileStem(path_), frame, &notes,
                                     options_.maxPixels);
        // Without a centre of its own, an image's beam is found in its pattern.
        frame.geometry.fromImage = true;
    }
    if (!problem.empty()) {
        frame.loaded = false;
        printLine("Frame not loaded : " + problem + " in " + frameName(path_, index, count_));
    }
    // printLine, not printNote: a batch run's notes_off must not hide a key the user has to fix.
    // A note is about the file's metadata, which every frame of a stack shares: said once.
    for (const std::string& note : notes)
        if (notesSaid_.insert(note).second)
            printLine(note + " in " + path_);
    return frame;
}

bool readMask(const std::string& path, const image_read_options& options, detector_image& mask, std::string& problem,
              int32_t bin, uint64_t maxPixels)
{
    problem.clear();
    if (formatOfPath(path) == image_format::frame002) {
        detector_frame frame(0, 1.0);
        if (!read_frame(path, frame, &problem, maxPixels, bin)) {
            if (problem.empty())
                problem = "not a loadable .002 frame";
            return false;
        }
        mask = imageFromFrame(frame);
        // In a mask file the counts say which pixels are masked, whatever the uncertainties.
        mask.masked.clear();
        return true;
    }
    std::unique_ptr<image_reader> reader = openImage(path, options, problem);
    if (!reader)
        return false;
    if (reader->frameCount() < 1) {
        problem = "no frame";
        return false;
    }
    int32_t width = 0, height = 0;
    if (reader->frameSize(0, width, height))
        problem = framePixelsProblem(width, height, bin, maxPixels);
    if (!problem.empty() || !reader->read(0, mask, problem))
        return false;
    problem = framePixelsProblem(mask.width, mask.height, bin, maxPixels);
    if (problem.empty())
        return true;
    mask = detector_image();
    return false;
}

std::string frameName(const std::string& name, int32_t index, int32_t count)
{
    return count > 1 ? name + "#" + std::to_string(index) : name;
}
