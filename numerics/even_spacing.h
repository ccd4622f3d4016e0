#pragma once
#include <cstdint>
#include <vector>

// n evenly spaced values from the smaller to the larger end, both included. Ends the
// process (misuse) when a == b or n < 2.
std::vector<double> mapInterval(double a, double b, int32_t n);

// The same without ending the process: the failure message, or nullptr with the values.
// For callers where data, not misuse, can give such an interval.
const char* mapIntervalChecked(double a, double b, int32_t n, std::vector<double>& values);
