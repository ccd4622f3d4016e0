/*
 * Prints locked, flushed message lines and formats numbers; failWith prints through printLine
 * before exiting.
 */
#include "data/report.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {
// Built on first call, so it is ready even during static initialisation.
std::mutex& outputLock()
{
    static std::mutex lock;
    return lock;
}
}

void printLine(const std::string& text)
{
    std::lock_guard<std::mutex> guard(outputLock());
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void failWith(const std::string& text)
{
    printLine(text);
    std::exit(1);
}

// With 6 digits, 1234567 becomes "1.23457e+06".
std::string formatNumber(double value, int digits)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
    return buffer;
}
