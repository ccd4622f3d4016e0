// Any bytes as "rumogui.conf": the line grammar and the UTF-8 decoding of the paths must
// neither crash nor end the process.
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "data/config_lines.h"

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
    if (settings.workingFolder.find('\'') != std::string::npos || settings.workingFile.find('\'') != std::string::npos)
        std::abort();  // a value ends at the first quote
    const QByteArray written = folder.toUtf8() + file.toUtf8();
    return written.size() < 0 ? 1 : 0;
}
