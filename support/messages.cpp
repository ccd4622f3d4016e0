#include "support/messages.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "support/short_lock.h"

namespace {
short_lock& outputLock()
{
    static short_lock lock;
    return lock;
}

// nullptr: standard output, whose FILE* is not a constant to initialise with.
std::atomic<std::FILE*> messageStream{nullptr};

thread_local warning_count* currentCount = nullptr;
thread_local bool notesDropped = false;
}

notes_off::notes_off(bool drop) : previous_(notesDropped) { notesDropped = drop || previous_; }

notes_off::~notes_off() { notesDropped = previous_; }

void printNote(const std::string& text)
{
    if (!notesDropped)
        printLine(text);
}

warning_count::warning_count(bool print) : print_(print), previous_(currentCount) { currentCount = this; }

warning_count::~warning_count() { currentCount = previous_; }

void printWarning(const std::string& text)
{
    warning_count* counting = currentCount;
    if (counting)
        ++counting->count_;
    if (!counting || counting->print_)
        printLine(text);
}

void setMessageStream(std::FILE* stream) { messageStream = stream; }

bool writeLineTo(std::FILE* stream, const std::string& text)
{
    std::lock_guard<short_lock> guard(outputLock());
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
                         std::fputc('\n', stream) != EOF;
    return std::fflush(stream) == 0 && written;
}

void printLine(const std::string& text)
{
    std::FILE* stream = messageStream;
    writeLineTo(stream ? stream : stdout, text);
}

void failWith(const std::string& text)
{
    printLine(text);
    std::exit(1);
}

std::string formatNumber(double value, int digits)
{
    // One token for a missing number, whatever the sign bit the arithmetic left on it.
    if (std::isnan(value))
        return "nan";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
    return buffer;
}
