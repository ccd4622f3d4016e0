#pragma once
// Message channel of the numeric code. Every message is one whole line, written and
// flushed under one lock, so parallel jobs never mix inside a line.
#include <cstdio>
#include <string>

// One message line to the message stream (standard output unless setMessageStream chose another).
void printLine(const std::string& text);

// Where printLine writes from now on; a program whose standard output carries data
// sends the messages to stderr. The stream must stay open while messages may come.
void setMessageStream(std::FILE* stream);

// One whole line to the stream under printLine's lock, then flushed; false when writing failed.
bool writeLineTo(std::FILE* stream, const std::string& text);

// Misuse by a caller: the message line, then the process ends with status 1.
[[noreturn]] void failWith(const std::string& text);

// The value as the C library's "%.<digits>g" writes it ("." as decimal point).
std::string formatNumber(double value, int digits);

// Default number output: "%g".
inline std::string formatG(double value) { return formatNumber(value, 6); }
