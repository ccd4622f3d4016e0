/*
 * Refuses each HDF5 path, whatever the options, with a message and a null reader.
 */
#include "data/detector_image.h"

std::unique_ptr<image_reader> openHdf5(const std::string& path, const image_read_options& options, std::string& problem)
{
    (void)path; (void)options;
    problem = "HDF5 files are not read yet";
    return nullptr;
}
