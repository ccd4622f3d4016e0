#pragma once
// The CBF, HDF5 and TIFF readers live in a module of their own, loaded the first time a
// program opens such a file. Their libraries (HDF5 with curl, TLS and Kerberos; CBFlib, which
// links HDF5 as well; libtiff with nine compression libraries) are some sixty shared objects:
// linked into every program they cost each start about 30 ms, most of a batch run over a
// folder of small frames. The module is built
// with the program and exports one C entry point, which hands out the table below.
#include <cstddef>
#include <memory>
#include <string>

#include "io/image_readers.h"

// Raised whenever the table or the types it passes change, so that a stale module is refused.
constexpr int readerModuleAbi = 4;

struct reader_module_table {
    int abi;
    size_t imageSize;    // sizeof(detector_image) where the module was built
    size_t optionsSize;  // sizeof(image_read_options)
    std::unique_ptr<image_reader> (*openCbf)(const std::string& path, std::string& problem);
    std::unique_ptr<image_reader> (*openHdf5)(const std::string& path, const image_read_options& options,
                                              std::string& problem);
    std::unique_ptr<image_reader> (*openTiff)(const std::string& path, std::string& problem);
};

// The module's file name (looked for beside the program, then in the build folder)
// and its entry point: const reader_module_table* rumoReaderModule(void).
#define RUMO_READER_MODULE_FILE "librumo_readers.so"
#define RUMO_READER_MODULE_ENTRY "rumoReaderModule"

// Loads the module from file (a bare name is looked for beside the program, in the build
// folder, then by the system's library search) and returns its table, which stays valid for
// the rest of the process; nullptr, with the reason in problem, where it is missing, broken
// or of another build. openCbf, openHdf5 and openTiff call it once, on their first use.
const reader_module_table* loadReaderModule(const std::string& file, std::string& problem);

// Inside the module: the readers behind openCbf, openHdf5 and openTiff, with their contracts.
std::unique_ptr<image_reader> cbfImageReader(const std::string& path, std::string& problem);
std::unique_ptr<image_reader> hdf5ImageReader(const std::string& path, const image_read_options& options,
                                              std::string& problem);
std::unique_ptr<image_reader> tiffImageReader(const std::string& path, std::string& problem);
