#include "data/line_reader.h"

#include <sys/types.h>

#include <cstdlib>

namespace {
// getline's buffer, kept for the next line of the same thread.
struct line_buffer {
    char* data = nullptr;
    size_t capacity = 0;
    ~line_buffer() { std::free(data); }
};
}

bool readLine(std::FILE* file, std::string& line)
{
    thread_local line_buffer buffer;
    // getline finds the line end in the stream's own buffer, NUL bytes included.
    const ssize_t length = ::getline(&buffer.data, &buffer.capacity, file);
    if (length <= 0) {
        line.clear();
        return false;
    }
    line.assign(buffer.data, static_cast<size_t>(length));
    return true;
}
