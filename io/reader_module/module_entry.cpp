// The module's one exported symbol; everything else in it is hidden.
#include "io/reader_module_loader.h"

extern "C" __attribute__((visibility("default"))) const reader_module_table* rumoReaderModule()
{
    static const reader_module_table table = {readerModuleAbi, sizeof(detector_image), sizeof(image_read_options),
                                              cbfImageReader, hdf5ImageReader, tiffImageReader};
    return &table;
}
