#pragma once
// Whole physical lines of a file, whatever their length.
#include <cstddef>
#include <cstdio>
#include <string>

// Reads the next line into `line`, keeping its line-end characters ("\n" or "\r\n")
// as fgets does; the last line of a file may have none. Embedded NUL bytes are kept.
// False at end of file, when nothing was read.
bool readLine(std::FILE* file, std::string& line);

// The lines of an open file read in large blocks and handed out in place, for a reader
// that goes through a whole file: no copy and no C library call per line.
class block_lines {
public:
    // Reads from `descriptor` (left open) in blocks of `blockSize` bytes; a block grows
    // only for a line longer than it, so a large file is never held whole.
    block_lines(int descriptor, size_t blockSize);
    ~block_lines();
    block_lines(const block_lines&) = delete;
    block_lines& operator=(const block_lines&) = delete;

    // The next line as readLine splits them, without its "\n" ("\r" and NUL bytes stay):
    // `length` characters at `text`, then a NUL and at least seven more readable bytes.
    // False at end of file or on a read error. The text lasts until the next call.
    bool next(const char*& text, size_t& length);

private:
    void fill();

    int descriptor_;
    char* data_ = nullptr;
    size_t capacity_;    // bytes a block can hold, the padding after it not counted
    size_t start_ = 0;   // the next line's first byte
    size_t scanned_ = 0; // searched for a line end up to here
    size_t filled_ = 0;
    bool atEnd_ = false;
};
