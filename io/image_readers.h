#pragma once
// The readers of detector images as instruments store them, one per format behind one
// entry point that picks it by the file's extension and checks the file's signature.
#include <cstdint>
#include <memory>
#include <string>

#include "frame/detector_image.h"

// Which reader a path goes to, by its extension (case-insensitive).
enum class image_format { frame002, edf, tiff, cbf, hdf5, unknown };
image_format formatOfPath(const std::string& path);

struct image_read_options {
    std::string dataset;           // HDF5: the dataset to read; empty: found by the NeXus rules
};

// An opened image file. Frames are read one at a time, so that a stack of thousands of
// megapixel frames never sits in memory whole.
class image_reader {
public:
    // Inline, so that the readers' module needs nothing of the program that loads it.
    virtual ~image_reader() = default;
    virtual int32_t frameCount() const = 0;
    // Frame index (0-based) into image; false, with a few words in problem, on a broken frame.
    virtual bool read(int32_t index, detector_image& image, std::string& problem) = 0;
    // The size frame index declares, found without reading its pixels, so that a frame too
    // large for the run is refused before it is read; false where the reader cannot tell.
    virtual bool frameSize(int32_t index, int32_t& width, int32_t& height)
    {
        (void)index, (void)width, (void)height;
        return false;
    }
};

// Opens path with the reader of its format. nullptr, with a few words in problem (no path),
// when the file is not of that format, broken, or of an unknown extension. A reader never
// allocates from a size the file declares before it knows the file holds that many values.
std::unique_ptr<image_reader> openImage(const std::string& path, const image_read_options& options,
                                        std::string& problem);

// The readers behind openImage. CBF and HDF5 come from a module loaded at their first use;
// where it cannot be loaded, they return nullptr with the reason in problem.
std::unique_ptr<image_reader> openEdf(const std::string& path, std::string& problem);
std::unique_ptr<image_reader> openTiff(const std::string& path, std::string& problem);
std::unique_ptr<image_reader> openCbf(const std::string& path, std::string& problem);
std::unique_ptr<image_reader> openHdf5(const std::string& path, const image_read_options& options,
                                       std::string& problem);
