#include "pipeline/profile_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "fit/model_catalogue.h"
#include "frame/image_to_frame.h"
#include "pipeline/replaced_file.h"
#include "support/messages.h"

namespace {
const double pi = 3.14159265358979323846;

std::string number(double value) { return formatNumber(value, 10); }
}  // namespace

std::string profileFileText(const std::string& file, const detector_frame& frame, const processing_result& r)
{
    // Every model ends in theta, isotropy, x0 and y0; the background goes by its role.
    const size_t n = r.fit.size();
    if (r.radialProfile.empty() || n < 4 || r.parameterNames.size() != n)
        return std::string();
    const std::vector<std::string>& names = r.parameterNames;
    const std::unique_ptr<model_template> model = makeModel(r.model, 1.0);
    const size_t bg = model && model->parameterNames == names ? model->indexOfRole(parameter_role::background) : n;
    const bool inQ = r.scale.hasScale();
    std::string text = "# RUMO radial profile\n";
    text += "# file: " + file + "\n";
    text += "# sample: " + frame.sampleName + "\n";
    text += "# averaged over the fitted ellipse: theta " + number(r.fit[n - 4] * 180.0 / pi) + " deg, isotropy " +
            number(r.fit[n - 3]) + ", centre " + number(r.fit[n - 2]) + " " + number(r.fit[n - 1]) + " (pixels)" +
            (bg < n ? ", " + names[bg] + " " + number(r.fit[bg]) : std::string()) + "\n";
    text += "# radius: along the long axis of the pattern, in unit bins\n";
    if (inQ)
        text += "# geometry (" + r.scaleSource + "): pixel size " + number(r.scale.pixelSize) + " m, distance " +
                number(r.scale.distance) + " m, wavelength " + number(r.scale.wavelength) + " Å" +
                (r.scale.tilted() ? ", rot1 " + number(r.scale.rot1) + ", rot2 " + number(r.scale.rot2) + ", rot3 " +
                                        number(r.scale.rot3) + " rad"
                                  : std::string()) +
                "\n";
    // A tilted detector's radius has no one q.
    if (inQ && r.fittedInQ && r.scale.tilted())
        text += "# q: the mean elliptic q of each bin's pixels\n";
    text += inQ ? "# q (1/Å)  I - bg (counts)  error (counts)\n" : "# radius (pixels)  I - bg (counts)  error (counts)\n";
    for (const radial_bin& b : r.radialProfile)
        text += number(inQ ? b.q : b.radius) + " " + number(b.mean) + " " + number(b.error) + "\n";
    return text;
}

std::string profileFileName(const std::string& path, int32_t index, int32_t count)
{
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return count > 1 ? name + "_" + std::to_string(index) + ".dat" : name + ".dat";
}

bool writeTextFile(const std::string& path, const std::string& text, std::string& problem)
{
    return writeWholeFile(path, text, problem);
}
