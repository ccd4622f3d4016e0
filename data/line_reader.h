#pragma once
// Whole physical lines from a C stream, whatever their length.
#include <cstdio>
#include <string>

// Reads the next line into `line`, keeping its line-end characters ("\n" or "\r\n")
// as fgets does; the last line of a file may have none. Embedded NUL bytes are kept.
// False at end of file, when nothing was read.
bool readLine(std::FILE* file, std::string& line);
