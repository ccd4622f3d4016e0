/*
 * Formats the orientation table as space-separated text, a header and one line per frame. Both
 * walk the same four numbers in the same order, so numberNames and the list in orientationLine
 * must change together.
 */
#include "batch/orientation_table.h"

#include <cmath>
#include <cstdio>

namespace {

const char* const numberNames[] = {"axisDeg", "hermans2d", "hermans3d", "fwhmDeg"};

std::string number(double value)
{
    // Infinities also become "nan", and the sign printf may give a NaN is dropped.
    if (!std::isfinite(value))
        return "nan";
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

}  // namespace

std::string orientationHeader()
{
    std::string header = "#samplename filename rmin rmax";
    for (const char* name : numberNames)
        header += std::string(" ") + name + "(val) " + name + "(err)";
    return header;
}

std::string orientationLine(const std::string& sampleName, const std::string& fileName, const processing_result& r)
{
    // Without a profile the band prints as two nan, so the columns stay aligned.
    const bool taken = !r.azimuthal.empty();
    std::string line = sampleName + " " + fileName + " " + number(taken ? r.azimuthalBandMin : NAN) + " " +
                       number(taken ? r.azimuthalBandMax : NAN);
    const orientation_numbers& n = r.orientation;
    for (const measured* m : {&n.axisDeg, &n.hermans2d, &n.hermans3d, &n.fwhmDeg})
        line += " " + number(m->value) + " " + number(m->error);
    return line;
}
