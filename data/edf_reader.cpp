/*
 * Refuses each EDF path with a message in problem and a null reader.
 */
#include "data/detector_image.h"

std::unique_ptr<image_reader> openEdf(const std::string& path, std::string& problem)
{
    (void)path;
    problem = "EDF files are not read yet";
    return nullptr;
}
