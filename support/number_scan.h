#pragma once
// Conversion of floating-point numbers at the start of a text.
#include <vector>

// What strtod does in the "C" locale: the longest prefix of p that is a floating-point
// number (after leading white space) goes into value; returns the end of that prefix,
// or p itself when there is none.
const char* scanDouble(const char* p, double& value);

// The same conversion, to the bit, for a text in a buffer that has at least seven more
// readable bytes after the NUL that ends it: plain decimals are then taken eight
// characters at a time.
const char* scanDoubleInBuffer(const char* p, double& value);

// Up to `limit` numbers, each after optional white space, converted as scanDoubleInBuffer
// does and appended to `values` until the text ends or holds no number; the count converted.
int appendNumbersInBuffer(const char* p, int limit, std::vector<double>& values);
