#include "io/table_writers.h"

#include <cstdio>
#include <memory>

#include "support/messages.h"

namespace {

using FileHandle = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

FileHandle openFile(const std::string& path, const char* mode)
{
    return FileHandle(std::fopen(path.c_str(), mode), &std::fclose);
}

bool fitsIndex(int32_t index, const std::vector<double>& values)
{
    return index >= 0 && static_cast<size_t>(index) < values.size();
}

// Every point written must exist in all four vectors.
bool orderFitsLists(const value_list& counts, const value_list& radii, const std::vector<int32_t>& order)
{
    if (counts.length < 0 || order.size() < static_cast<size_t>(counts.length))
        return false;
    for (int32_t i = 0; i < counts.length; ++i) {
        const int32_t k = order[i];
        if (!fitsIndex(k, counts.values) || !fitsIndex(k, counts.errors) || !fitsIndex(k, radii.values) ||
            !fitsIndex(k, radii.errors))
            return false;
    }
    return true;
}

// Written so that NaN in any of the three tested values excludes the point.
bool isRadialPointValid(double count, double countError, double radius, double minRadius)
{
    return count > 0 && countError < 1e10 && radius > minRadius;
}

}  // namespace

value_list::value_list(int32_t n)
    // A negative count becomes a huge size and is refused by the vector itself.
    : length(n), values(static_cast<size_t>(n), 0.0), errors(static_cast<size_t>(n), 0.0)
{
}

void write_radial(const value_list& counts, const value_list& radii, const std::vector<int32_t>& order,
                  const std::string& path, double minRadius)
{
    // Checked before opening, so that a refused write leaves an existing file as it was.
    if (counts.length != radii.length)
        failWith("write_radial : Lists must be of same size;");
    if (!orderFitsLists(counts, radii, order))
        failWith("write_radial : Order refers to missing values;");

    FileHandle file = openFile(path, "w");
    if (!file)
        return;
    for (int32_t i = 0; i < counts.length; ++i) {
        const int32_t k = order[i];
        if (!isRadialPointValid(counts.values[k], counts.errors[k], radii.values[k], minRadius))
            continue;
        const std::string line = formatG(radii.values[k]) + " " + formatG(counts.values[k]) + " " +
                                 formatG(radii.errors[k]) + " " + formatG(counts.errors[k]) + " \n";
        std::fwrite(line.data(), 1, line.size(), file.get());
    }
}

void write_columns(const std::string& path, int32_t nColumns, const std::vector<const std::vector<double>*>& columns,
                   bool overwrite, const std::vector<int32_t>* rowIndices)
{
    const auto column = [&](int32_t i) -> const std::vector<double>* {
        return static_cast<size_t>(i) < columns.size() ? columns[i] : nullptr;
    };
    if (nColumns < 1)
        failWith("Column 0 doesn't exist !");
    const size_t rows = column(0) ? column(0)->size() : 0;
    for (int32_t i = 0; i < nColumns; ++i) {
        const std::vector<double>* values = column(i);
        if (!values || values->empty())
            failWith("Column " + std::to_string(i) + " doesn't exist !");
        if (values->size() != rows)
            failWith("Columns must have same sizes !");
    }
    if (rowIndices && rowIndices->size() != rows)
        failWith("Index vector has wrong size !");

    FileHandle file = openFile(path, overwrite ? "w" : "a");
    if (!file)
        return;
    const std::string header = "#Datasize = " + std::to_string(rows) + "\n";
    std::fwrite(header.data(), 1, header.size(), file.get());
    for (size_t n = 0; n < rows; ++n) {
        // A row index outside a column raises std::out_of_range; the lines so far stay written.
        const size_t r = rowIndices ? static_cast<size_t>((*rowIndices)[n]) : n;
        std::string line;
        for (int32_t i = 0; i < nColumns; ++i)
            line += formatG(columns[i]->at(r)) + " ";
        line += "\n";
        std::fwrite(line.data(), 1, line.size(), file.get());
    }
}
