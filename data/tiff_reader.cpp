/*
 * Refuses each TIFF path with a message in problem and a null reader.
 */
#include "data/detector_image.h"

std::unique_ptr<image_reader> openTiff(const std::string& path, std::string& problem)
{
    (void)path;
    problem = "TIFF files are not read yet";
    return nullptr;
}
