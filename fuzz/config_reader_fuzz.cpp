// Any bytes as "rumogui.conf": the line grammar and the UTF-8 decoding of the paths must
// neither crash nor end the process.
#include <QString>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/colour_limits.h"
#include "support/config_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::FILE* stream = ::fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!stream)
        std::abort();
    config_settings settings;
    readConfigLines(stream, settings);
    std::fclose(stream);

    // As readConfig decodes them, and as writeConfig encodes them again.
    const QString folder = QString::fromUtf8(settings.workingFolder.c_str());
    const QString file = QString::fromUtf8(settings.workingFile.c_str());
    for (const std::string* text : {&settings.workingFolder, &settings.workingFile, &settings.colourMin,
                                    &settings.colourMax})
        if (text->find('\'') != std::string::npos)
            std::abort();  // a value ends at the first quote
    // As the window takes the colour limits: a limit read is a finite count or a percentile 0..100.
    for (const std::string* text : {&settings.colourMin, &settings.colourMax}) {
        colour_limit limit;
        std::string problem;
        if (!parseColourLimit(*text, limit, problem))
            continue;
        const bool percentile = limit.kind == colour_limit::percentile;
        if (!std::isfinite(limit.value) || (percentile && !(limit.value >= 0 && limit.value <= 100)))
            std::abort();
    }
    const QByteArray written = folder.toUtf8() + file.toUtf8();
    return written.size() < 0 ? 1 : 0;
}
