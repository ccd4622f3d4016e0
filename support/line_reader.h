#pragma once
// Whole physical lines of a file, whatever their length.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Reads the next line into `line`, keeping its line-end characters ("\n" or "\r\n")
// as fgets does; the last line of a file may have none. Embedded NUL bytes are kept.
// False at end of file, when nothing was read.
bool readLine(std::FILE* file, std::string& line);

// The same for a reader that must not follow an endless input (/dev/zero) or an oversized
// one: at most `budget` bytes are read, over all the lines of one file; each line read
// takes its bytes from it. False at end of file, and false with `overBudget` set, when the
// budget is spent, or the line grows beyond maxLine bytes, before it ends (that line is not
// handed out).
bool readLine(std::FILE* file, std::string& line, uint64_t& budget, bool& overBudget, size_t maxLine = SIZE_MAX);

// The lines of an open file read in large blocks and handed out in place, for a reader
// that goes through a whole file: no copy and no C library call per line.
class block_lines {
public:
    // Reads from `descriptor` (left open) in blocks of `blockSize` bytes; a block grows
    // only for a line longer than it, so a large file is never held whole. A line longer
    // than maxLine bytes ends the reading (next gives false and tooLong() says so), so that
    // an endless input without line ends (/dev/zero) takes no more than that.
    block_lines(int descriptor, size_t blockSize, size_t maxLine = SIZE_MAX);
    ~block_lines();
    block_lines(const block_lines&) = delete;
    block_lines& operator=(const block_lines&) = delete;

    // The next line as readLine splits them, without its "\n" ("\r" and NUL bytes stay):
    // `length` characters at `text`, then a NUL and at least seven more readable bytes.
    // False at end of file or on a read error. The text lasts until the next call.
    bool next(const char*& text, size_t& length);

    // Whether the reading stopped at a line longer than maxLine.
    bool tooLong() const { return tooLong_; }
    // The bytes of the lines handed out so far, their line ends included.
    uint64_t consumed() const { return consumed_; }

private:
    void fill();

    int descriptor_;
    char* data_ = nullptr;
    size_t capacity_;    // bytes a block can hold, the padding after it not counted
    size_t start_ = 0;   // the next line's first byte
    size_t scanned_ = 0; // searched for a line end up to here
    size_t filled_ = 0;
    bool atEnd_ = false;
    size_t maxLine_;
    bool tooLong_ = false;
    uint64_t consumed_ = 0;
};
