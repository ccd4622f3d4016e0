/*
 * Pins down the text that write_radial and write_columns put into a file and the input they
 * refuse. The tests build small lists, pass them to a writer aimed at a path in a temporary
 * folder, then read the whole file back and compare it. Refusals come in two kinds: those that
 * print a message and end the process, and those that arrive as exceptions. The process-ending
 * ones are tried on a file that already holds known text, so a writer that opened it before
 * checking would be noticed.
 */
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "io/table_writers.h"

namespace {

// The length comes from values alone and errors is not compared with it, so callers must pass two
// vectors of the same size.
value_list listOf(const std::vector<double>& values, const std::vector<double>& errors)
{
    value_list list(static_cast<int32_t>(values.size()));
    list.values = values;
    list.errors = errors;
    return list;
}

}  // namespace

TEST(ValueList, ConstructionGivesZerosAndRefusesNegativeCounts)
{
    const value_list list(3);
    EXPECT_EQ(list.length, 3);
    EXPECT_EQ(list.values, std::vector<double>(3, 0.0));
    EXPECT_EQ(list.errors, std::vector<double>(3, 0.0));
    EXPECT_THROW(value_list(-1), std::length_error);
}

TEST(WriteRadial, WritesValidPointsInTheGivenOrder)
{
    TempDir dir;
    const std::string path = dir.file("radial.txt");
    // Index 1 is dropped for its zero count and index 2 for its error of 1e12, which is above the
    // limit probed in PointSelection. Only index 0 is left of the order {2, 1, 0}, hence a single
    // line.
    const value_list counts = listOf({5, 0, 3}, {1, 1, 1e12});
    const value_list radii = listOf({1, 2, 3}, {0.5, 0.5, 0.5});
    write_radial(counts, radii, {2, 1, 0}, path, 0.0);
    EXPECT_EQ(readText(path), "1 5 0.5 1 \n");

    const value_list ordered = listOf({1.5, 2.25, 0.1234567}, {0.1, 0.2, 1e-7});
    const value_list distances = listOf({10, 20, 30}, {1, 2, 3});
    // Index 2 leads the order, so the first line holds radius 30, count 0.1234567 shortened to six
    // significant digits, radius error 3 and count error 1e-07. The values differ enough to show a
    // swapped column.
    write_radial(ordered, distances, {2, 0, 1}, path, 0.0);
    EXPECT_EQ(readText(path), "30 0.123457 3 1e-07 \n10 1.5 1 0.1 \n20 2.25 2 0.2 \n");
}

TEST(WriteRadial, PointSelection)
{
    const double nan = std::nan("");
    // The limits are strict: a radius equal to minRadius is dropped and 1.0001 is kept, a count
    // must exceed 0, and a count error of 1e10 is too large while 9.99e9 passes. A NaN in the
    // count, its error or the radius drops the point.
    const struct {
        double count, countError, radius, minRadius;
        bool written;
    } cases[] = {
        {5, 1, 1, 1, false},
        {5, 1, 1.0001, 1, true},
        {0, 1, 2, 1, false},
        {-3, 1, 2, 1, false},
        {5, 1e10, 2, 1, false},
        {5, 9.99e9, 2, 1, true},
        {nan, 1, 2, 1, false},
        {5, nan, 2, 1, false},
        {5, 1, nan, 1, false},
    };
    TempDir dir;
    const std::string path = dir.file("radial.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " " << c.countError << " " << c.radius);
        // All cases share one path, so each call must replace what the last one wrote; otherwise
        // the line from a kept point would make the next dropped one look written.
        write_radial(listOf({c.count}, {c.countError}), listOf({c.radius}, {0.5}), {0}, path, c.minRadius);
        EXPECT_EQ(readText(path).empty(), !c.written);
    }
}

TEST(WriteRadialDeathTest, RefusalsLeaveAnExistingFileUntouched)
{
    TempDir dir;
    const std::string path = dir.file("radial.txt");
    writeText(path, "keep me\n");
    const value_list three = listOf({1, 2, 3}, {1, 1, 1});
    const value_list two = listOf({1, 2}, {1, 1});
    EXPECT_EXIT_WITH_MESSAGE(write_radial(three, two, {0, 1, 2}, path, 0.0),
                             "^write_radial : Lists must be of same size;\n$");
    EXPECT_EQ(readText(path), "keep me\n");

    // An order entry beyond the lists, or an order shorter than the lists.
    EXPECT_EXIT_WITH_MESSAGE(write_radial(three, three, {0, 3, 1}, path, 0.0), "^write_radial : .*\n$");
    EXPECT_EXIT_WITH_MESSAGE(write_radial(three, three, {0, 1}, path, 0.0), "^write_radial : .*\n$");
    EXPECT_EXIT_WITH_MESSAGE(write_radial(three, three, {0, -1, 2}, path, 0.0), "^write_radial : .*\n$");
    // The order {0, 3, 1} begins with a usable entry, yet nothing reached the file, so the entries
    // must be checked as a whole before it is opened.
    EXPECT_EQ(readText(path), "keep me\n");
}

TEST(WriteColumns, WritesHeaderAndRows)
{
    TempDir dir;
    const std::string path = dir.file("columns.txt");
    const std::vector<double> first = {1, 2, 3.5};
    const std::vector<double> second = {4, 1e-7, 6};
    const std::string table = "#Datasize = 3\n1 4 \n2 1e-07 \n3.5 6 \n";

    write_columns(path, 2, {&first, &second}, true);
    EXPECT_EQ(readText(path), table);
    // Appending repeats the header, so the file becomes two complete tables, and the overwriting
    // call after it must leave just one.
    write_columns(path, 2, {&first, &second}, false);
    EXPECT_EQ(readText(path), table + table);
    write_columns(path, 2, {&first, &second}, true);
    EXPECT_EQ(readText(path), table);

    const std::vector<int32_t> order = {2, 0, 1};
    // The order picks rows for all columns together: row 2 (3.5 and 6) comes first, then rows 0
    // and 1.
    write_columns(path, 2, {&first, &second}, true, &order);
    EXPECT_EQ(readText(path), "#Datasize = 3\n3.5 6 \n1 4 \n2 1e-07 \n");

    const std::string appended = dir.file("new.txt");
    write_columns(appended, 1, {&first}, false);
    EXPECT_EQ(readText(appended), "#Datasize = 3\n1 \n2 \n3.5 \n");
}

TEST(WriteColumns, RowIndexOutsideAColumnThrowsAfterTheRowsBefore)
{
    TempDir dir;
    const std::string path = dir.file("columns.txt");
    const std::vector<double> first = {1, 2, 3};
    // The order has as many entries as the column, so the size check lets it pass. Entry 1 writes
    // the value 2, then entry 7 throws, and the row for entry 0 is never reached.
    const std::vector<int32_t> order = {1, 7, 0};
    EXPECT_THROW(write_columns(path, 1, {&first}, true, &order), std::out_of_range);
    EXPECT_EQ(readText(path), "#Datasize = 3\n2 \n");
}

TEST(WriteColumnsDeathTest, RefusalsLeaveTheFileUntouched)
{
    TempDir dir;
    const std::string path = dir.file("columns.txt");
    writeText(path, "keep me\n");
    const std::vector<double> three = {1, 2, 3};
    const std::vector<double> two = {1, 2};
    const std::vector<double> empty;
    const std::vector<int32_t> shortOrder = {0, 1};
    // A null pointer, an empty column and a count larger than the list all give the same message.
    // Columns are judged from the left: with sizes 3, 2, 0 the mismatch at column 1 is reported
    // before the empty column 2, while with 3, 0, 2 the empty column 1 comes first.
    const struct {
        int32_t nColumns;
        std::vector<const std::vector<double>*> columns;
        const std::vector<int32_t>* order;
        std::string message;
    } cases[] = {
        {2, {&three, &empty}, nullptr, "Column 1 doesn't exist !"},
        {3, {&three, &three, nullptr}, nullptr, "Column 2 doesn't exist !"},
        {3, {&three, &three}, nullptr, "Column 2 doesn't exist !"},
        {1, {&empty}, nullptr, "Column 0 doesn't exist !"},
        {1, {nullptr}, nullptr, "Column 0 doesn't exist !"},
        {3, {&three, &two, &empty}, nullptr, "Columns must have same sizes !"},
        {3, {&three, &empty, &two}, nullptr, "Column 1 doesn't exist !"},
        {2, {&three, &three}, &shortOrder, "Index vector has wrong size !"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        for (bool overwrite : {true, false}) {
            // The message enters the pattern unescaped, so a new case must avoid characters that
            // are special in a regular expression.
            EXPECT_EXIT_WITH_MESSAGE(write_columns(path, c.nColumns, c.columns, overwrite, c.order),
                                     "^" + c.message + "\n$");
            EXPECT_EQ(readText(path), "keep me\n");
        }
    }
}
