#pragma once
// Conversion of one floating-point number at the start of a text.

// What strtod does in the "C" locale: the longest prefix of p that is a floating-point
// number (after leading white space) goes into value; returns the end of that prefix,
// or p itself when there is none.
const char* scanDouble(const char* p, double& value);
