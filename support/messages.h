#pragma once
// Message channel of the numeric code. Every message is one whole line, written and
// flushed under one lock, so parallel jobs never mix inside a line.
#include <cstdio>
#include <string>

// One message line to the message stream (standard output unless setMessageStream chose another).
void printLine(const std::string& text);

// A warning of the numeric code (a value outside its recommended interval): one line
// through printLine, or, while a warning_count lives on this thread, counted by it (and
// printed only when it says so).
void printWarning(const std::string& text);

// Counts the warnings of this thread while it lives; the one before it is restored after.
class warning_count {
public:
    explicit warning_count(bool print);
    ~warning_count();
    warning_count(const warning_count&) = delete;
    warning_count& operator=(const warning_count&) = delete;
    long long count() const { return count_; }

private:
    friend void printWarning(const std::string& text);
    bool print_;
    long long count_ = 0;
    warning_count* previous_;
};

// A note of what a reader found ("Matrix size : ..."): one line through printLine,
// unless a notes_off that drops them lives on this thread.
void printNote(const std::string& text);

// While it lives, this thread's notes are dropped when drop is set (kept otherwise).
class notes_off {
public:
    explicit notes_off(bool drop);
    ~notes_off();
    notes_off(const notes_off&) = delete;
    notes_off& operator=(const notes_off&) = delete;

private:
    bool previous_;
};

// Where printLine writes from now on; a program whose standard output carries data
// sends the messages to stderr. The stream must stay open while messages may come.
void setMessageStream(std::FILE* stream);

// One whole line to the stream under printLine's lock, then flushed; false when writing failed.
bool writeLineTo(std::FILE* stream, const std::string& text);

// Misuse by a caller: the message line, then the process ends with status 1.
[[noreturn]] void failWith(const std::string& text);

// The value as the C library's "%.<digits>g" writes it ("." as decimal point); NaN as "nan"
// whatever its sign bit.
std::string formatNumber(double value, int digits);

// Default number output: "%g".
inline std::string formatG(double value) { return formatNumber(value, 6); }
