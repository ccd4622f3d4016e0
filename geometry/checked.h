#pragma once
// Non-exiting cores of the numeric steps that data, not only a caller's misuse,
// can make fail. Each returns its failure message, or nullptr on success; the
// public functions end the process with that message, the ellipse estimate
// reports it to its caller instead.
#include <cstdint>
#include <vector>

const char* generalToCanonicalChecked(const std::vector<double>& general, std::vector<double>& canonical);
const char* mapIntervalChecked(double a, double b, int32_t n, std::vector<double>& values);
