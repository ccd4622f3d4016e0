#pragma once
// Plain-text numeric tables for plotting outside the tool.
#include <cstdint>
#include <string>
#include <vector>

struct value_list {
    int32_t length;
    std::vector<double> values;
    std::vector<double> errors;
    explicit value_list(int32_t n);
};

void write_radial(const value_list& counts, const value_list& radii, const std::vector<int32_t>& order,
                  const std::string& path, double minRadius);

void write_columns(const std::string& path, int32_t nColumns, const std::vector<const std::vector<double>*>& columns,
                   bool overwrite, const std::vector<int32_t>* rowIndices = nullptr);
