// Loads the CBF, HDF5 and TIFF readers' module on the first such file, once per process.
#include "io/reader_module_loader.h"

#include <dlfcn.h>

#include "support/module_loading.h"

namespace {

struct loaded_module {
    const reader_module_table* table = nullptr;
    std::string problem;  // why there is no table
};

loaded_module loadModule()
{
    loaded_module module;
    module.table = loadReaderModule(RUMO_READER_MODULE_FILE, module.problem);
    return module;
}

const loaded_module& readerModule()
{
    static const loaded_module module = loadModule();
    return module;
}

}  // namespace

const reader_module_table* loadReaderModule(const std::string& file, std::string& problem)
{
    void* handle = openModuleFile(file, problem);
    if (handle == nullptr)
        return nullptr;
    // The module stays loaded: HDF5 registers handlers for the end of the process.
    using entry_point = const reader_module_table* (*)();
    const auto entry = reinterpret_cast<entry_point>(::dlsym(handle, RUMO_READER_MODULE_ENTRY));
    const reader_module_table* table = entry != nullptr ? entry() : nullptr;
    if (table == nullptr || table->abi != readerModuleAbi || table->imageSize != sizeof(detector_image) ||
        table->optionsSize != sizeof(image_read_options) || table->openCbf == nullptr || table->openHdf5 == nullptr ||
        table->openTiff == nullptr) {
        problem = file + " is not the readers' module of this build";
        ::dlclose(handle);
        return nullptr;
    }
    problem.clear();
    return table;
}

namespace {

// The loaded module's table; nullptr, with the reason given for the format's reader, where
// it could not be loaded.
const reader_module_table* tableFor(const char* format, std::string& problem)
{
    const loaded_module& module = readerModule();
    if (module.table == nullptr)
        problem = std::string("the ") + format + " reader cannot be loaded: " + module.problem;
    return module.table;
}

}  // namespace

std::unique_ptr<image_reader> openCbf(const std::string& path, std::string& problem)
{
    const reader_module_table* table = tableFor("CBF", problem);
    return table != nullptr ? table->openCbf(path, problem) : nullptr;
}

std::unique_ptr<image_reader> openHdf5(const std::string& path, const image_read_options& options,
                                       std::string& problem)
{
    const reader_module_table* table = tableFor("HDF5", problem);
    return table != nullptr ? table->openHdf5(path, options, problem) : nullptr;
}

std::unique_ptr<image_reader> openTiff(const std::string& path, std::string& problem)
{
    const reader_module_table* table = tableFor("TIFF", problem);
    return table != nullptr ? table->openTiff(path, problem) : nullptr;
}
