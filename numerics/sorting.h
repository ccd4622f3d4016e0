#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Ascending order of the values as a permutation (NaN values last); the copy ends up sorted.
std::vector<int32_t> sortIndices(std::vector<double> values);

// The values at the given ranks of that order (each rank below the number of values),
// found by partial selection instead of a full sort.
std::vector<double> valuesAtRanks(const std::vector<double>& values, const std::vector<size_t>& ranks);
