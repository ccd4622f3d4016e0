// Any bytes as a PONI file: the reader and the geometry made of it must neither crash nor
// end the process, and what they take must be a geometry.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "io/poni_file.h"
#include "pipeline/config_geometry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > maxPoniBytes)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    poni_file poni;
    if (!parsePoniText(text, "f.poni", poni).empty())
        return 0;
    for (const double positive : {poni.pixel1, poni.pixel2, poni.distance, poni.wavelength})
        if (!(std::isfinite(positive) && positive > 0.0))
            std::abort();
    for (const double finite : {poni.poni1, poni.poni2, poni.rot1, poni.rot2, poni.rot3})
        if (!std::isfinite(finite))
            std::abort();
    for (const int bin : {1, 3}) {
        detector_geometry g;
        if (poniGeometry(poni, "f.poni", bin, g).empty() && (!g.hasScale() || !g.hasBeamCentre()))
            std::abort();
    }
    return 0;
}
