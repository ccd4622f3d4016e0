#include "support/line_reader.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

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

bool readLine(std::FILE* file, std::string& line, uint64_t& budget, bool& overBudget, size_t maxLine)
{
    line.clear();
    overBudget = false;
    ::flockfile(file);
    int c = EOF;
    while ((c = ::getc_unlocked(file)) != EOF) {
        if (budget == 0 || line.size() == maxLine) {
            overBudget = true;
            break;
        }
        --budget;
        line.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    ::funlockfile(file);
    if (overBudget) {
        line.clear();
        return false;
    }
    return !line.empty();
}

namespace {
// Zero bytes after the data: the line end's NUL and the seven bytes a word-wide scan may read.
constexpr size_t blockPadding = 16;

char* allocateBlock(char* old, size_t capacity)
{
    char* data = static_cast<char*>(std::realloc(old, capacity + blockPadding));
    if (!data)
        throw std::bad_alloc();
    return data;
}
}

block_lines::block_lines(int descriptor, size_t blockSize, size_t maxLine)
    : descriptor_(descriptor), capacity_(blockSize > 0 ? blockSize : 1), maxLine_(maxLine)
{
    data_ = allocateBlock(nullptr, capacity_);
    std::memset(data_, 0, blockPadding);
}

block_lines::~block_lines() { std::free(data_); }

bool block_lines::next(const char*& text, size_t& length)
{
    if (tooLong_)
        return false;
    for (;;) {
        char* end = static_cast<char*>(std::memchr(data_ + scanned_, '\n', filled_ - scanned_));
        if (end && static_cast<size_t>(end - (data_ + start_)) <= maxLine_) {
            *end = '\0';
            text = data_ + start_;
            length = static_cast<size_t>(end - text);
            start_ = scanned_ = static_cast<size_t>(end - data_) + 1;
            consumed_ += length + 1;
            return true;
        }
        scanned_ = filled_;
        if (end || filled_ - start_ > maxLine_) {
            tooLong_ = true;
            return false;
        }
        if (atEnd_) {
            if (start_ == filled_)
                return false;
            // The last line without a line end: the padding's first byte ends it.
            text = data_ + start_;
            length = filled_ - start_;
            start_ = filled_;
            consumed_ += length;
            return true;
        }
        fill();
    }
}

void block_lines::fill()
{
    // The unfinished line moves to the front; a block that it fills grows.
    if (start_ > 0) {
        std::memmove(data_, data_ + start_, filled_ - start_);
        filled_ -= start_;
        scanned_ -= start_;
        start_ = 0;
    }
    if (filled_ == capacity_) {
        capacity_ *= 2;
        data_ = allocateBlock(data_, capacity_);
    }
    const ssize_t count = ::read(descriptor_, data_ + filled_, capacity_ - filled_);
    if (count <= 0)
        atEnd_ = true;
    else
        filled_ += static_cast<size_t>(count);
    std::memset(data_ + filled_, 0, blockPadding);
}
