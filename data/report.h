#pragma once
// Standard-output channel of the numeric code. Every message is one whole line,
// written and flushed under one lock, so parallel jobs never mix inside a line.
#include <string>

void printLine(const std::string& text);

// Misuse by a caller: the message line, then the process ends with status 1.
[[noreturn]] void failWith(const std::string& text);

// The value as the C library's "%.<digits>g" writes it ("." as decimal point).
std::string formatNumber(double value, int digits);

// Default number output: "%g".
inline std::string formatG(double value) { return formatNumber(value, 6); }
