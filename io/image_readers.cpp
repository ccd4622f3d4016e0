#include "io/image_readers.h"

#include <algorithm>
#include <cctype>

namespace {

std::string lowerExtension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

}  // namespace

image_format formatOfPath(const std::string& path)
{
    const std::string extension = lowerExtension(path);
    if (extension == "002")
        return image_format::frame002;
    if (extension == "edf")
        return image_format::edf;
    if (extension == "tif" || extension == "tiff")
        return image_format::tiff;
    if (extension == "cbf")
        return image_format::cbf;
    if (extension == "h5" || extension == "hdf5" || extension == "nxs")
        return image_format::hdf5;
    return image_format::unknown;
}

std::unique_ptr<image_reader> openImage(const std::string& path, const image_read_options& options,
                                        std::string& problem)
{
    problem.clear();
    switch (formatOfPath(path)) {
    case image_format::edf: return openEdf(path, problem);
    case image_format::tiff: return openTiff(path, problem);
    case image_format::cbf: return openCbf(path, problem);
    case image_format::hdf5: return openHdf5(path, options, problem);
    case image_format::frame002:
        problem = "a .002 frame is read by read_frame";
        return nullptr;
    case image_format::unknown: break;
    }
    problem = "unknown file extension";
    return nullptr;
}
