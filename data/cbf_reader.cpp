/*
 * Refuses each CBF path with a message in problem and a null reader.
 */
#include "data/detector_image.h"

std::unique_ptr<image_reader> openCbf(const std::string& path, std::string& problem)
{
    (void)path;
    problem = "CBF files are not read yet";
    return nullptr;
}
