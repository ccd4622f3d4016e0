/*
 * Keeps fit results as a table of named columns and draws plottable series from it. Rows come from
 * text through parseResultTable or straight from a fit through appendResult, and seriesOf then
 * picks columns by name. Columns are only ever appended, so positions already handed out stay
 * valid, and earlier rows are padded to the new width. A missing number is a quiet NaN throughout,
 * which keeps all rows aligned with the columns.
 */
#include "fit/result_series.h"

#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace {

const double noNumber = std::numeric_limits<double>::quiet_NaN();

std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> result;
    std::istringstream in(line);
    std::string word;
    while (in >> word)
        result.push_back(word);
    return result;
}

// The whole word as a number; anything else (a model's name, "nan" included) is no number.
double numberOf(const std::string& word)
{
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    // The end pointer must have moved and reached the end of the word: "1.5e3" gives 1500, while
    // "12px" and "inf" give NaN.
    return end != word.c_str() && *end == '\0' && std::isfinite(value) ? value : noNumber;
}

int columnOf(const result_table& table, const std::string& name)
{
    for (size_t i = 0; i < table.columns.size(); ++i)
        if (table.columns[i] == name)
            return static_cast<int>(i);
    return -1;
}

const char* const valueSuffix = "(val)";
const char* const errorSuffix = "(err)";

bool endsWith(const std::string& text, const std::string& end)
{
    // The strict comparison refuses a text that is nothing but the suffix, so a column called just
    // "(val)" never yields an empty series name.
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string joinedNames(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : " ") + name;
    return text;
}

}  // namespace

bool parseResultTable(std::istream& in, result_table& table, std::string& problem)
{
    table = result_table();
    std::string line;
    // The header may follow blank lines, never data.
    while (std::getline(in, line) && words(line).empty()) {
    }
    // If the input ran out before any text, the line is empty here and the header test below
    // fails.
    const std::vector<std::string> header = words(line);
    if (header.size() < 2 || header[0] != "#samplename" || header[1] != "filename") {
        problem = "no results table (its first line is not \"#samplename filename ...\")";
        return false;
    }
    // Where each column of the header in force lies among the table's: a header further
    // down (a change of model) adds the columns the table lacks.
    std::vector<size_t> place;
    const auto takeHeader = [&](const std::vector<std::string>& names) {
        place.clear();
        for (auto name = names.begin() + 2; name != names.end(); ++name) {
            const int column = columnOf(table, *name);
            // A known name keeps its column and a new one goes to the end. With columns chi2 and
            // a(val) in the table, a later header naming chi2 and b(val) gives the places 0 and 2.
            place.push_back(column >= 0 ? size_t(column) : table.columns.size());
            if (column < 0)
                table.columns.push_back(*name);
        }
    };
    takeHeader(header);
    while (std::getline(in, line)) {
        const std::vector<std::string> cells = words(line);
        if (cells.empty())
            continue;
        if (cells[0][0] == '#') {
            // A repeated header switches the layout for the rows after it; other lines starting
            // with '#' are skipped as comments.
            if (cells.size() >= 2 && cells[0] == header[0] && cells[1] == header[1])
                takeHeader(cells);
            continue;
        }
        result_row row;
        row.sampleName = cells[0];
        row.fileName = cells.size() > 1 ? cells[1] : std::string();
        // The row starts out without numbers, and cells are taken over only when their count fits
        // the header in force. With 5 columns a line needs 7 words; any other length keeps its
        // names and stays NaN.
        row.values.assign(table.columns.size(), noNumber);
        // A frame that gave no numbers has a short line of words instead.
        if (cells.size() == place.size() + 2)
            for (size_t i = 0; i < place.size(); ++i)
                row.values[place[i]] = numberOf(cells[i + 2]);
        table.rows.push_back(std::move(row));
    }
    // The rows above a header that added columns have none of their numbers.
    for (result_row& row : table.rows)
        row.values.resize(table.columns.size(), noNumber);
    // Reading also stops at a normal end of file, so only bad() tells a real read error. The
    // partial table is then discarded.
    if (in.bad()) {
        problem = "the table could not be read to its end";
        table = result_table();
        return false;
    }
    return true;
}

bool readResultTable(const std::string& path, result_table& table, std::string& problem)
{
    // Binary mode leaves carriage returns in the lines, but words() splits on them as white space.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        table = result_table();
        problem = "cannot open " + path;
        return false;
    }
    if (!parseResultTable(in, table, problem)) {
        problem = path + ": " + problem;
        return false;
    }
    return true;
}

void appendResult(result_table& table, const std::string& sampleName, const std::string& fileName,
                  const model_template& model, const processing_result& r)
{
    const std::vector<std::string>& names = model.parameterNames;
    const char* const orientationNames[] = {"axisDeg", "hermans2d", "hermans3d", "fwhmDeg"};
    // The column of a name, added (with no number in the rows before) where a model brings
    // one the table lacks, as a header further down a table does.
    auto column = [&](const std::string& name) {
        // Returns a position, not a reference, because adding further columns may move the
        // vector's storage.
        const auto found = std::find(table.columns.begin(), table.columns.end(), name);
        if (found != table.columns.end())
            return static_cast<size_t>(found - table.columns.begin());
        table.columns.push_back(name);
        for (result_row& earlier : table.rows)
            earlier.values.resize(table.columns.size(), noNumber);
        return table.columns.size() - 1;
    };
    // This order is a contract with the filling code below, which walks through it with k: chi2,
    // then value and error per parameter, then value and error per orientation number.
    std::vector<size_t> where = {column("chi2")};
    for (const std::string& name : names) {
        where.push_back(column(name + valueSuffix));
        where.push_back(column(name + errorSuffix));
    }
    for (const char* name : orientationNames) {
        where.push_back(column(std::string(name) + valueSuffix));
        where.push_back(column(std::string(name) + errorSuffix));
    }
    result_row row;
    row.sampleName = sampleName;
    row.fileName = fileName;
    // Sized after all columns have been added, so that every index in where fits. Without a
    // complete fit the row is still appended, with names but no numbers.
    row.values.assign(table.columns.size(), noNumber);
    const bool fitted = r.fit.size() == names.size() && r.fitErrors.size() == names.size();
    if (fitted) {
        std::vector<double> values, errors;
        model.shownParameters(r.fit, r.fitErrors, values, errors);
        size_t k = 0;
        row.values[where[k++]] = r.chi2Fit;
        for (size_t i = 0; i < names.size(); ++i) {
            row.values[where[k++]] = values[i];
            // An uncertainty the curvature leaves undefined is none.
            row.values[where[k++]] = std::isfinite(errors[i]) ? errors[i] : noNumber;
        }
        const orientation_numbers& o = r.orientation;
        // Has to list the members in the order of orientationNames, since only the running k links
        // a number to its column.
        for (const measured* m : {&o.axisDeg, &o.hermans2d, &o.hermans3d, &o.fwhmDeg}) {
            row.values[where[k++]] = m->value;
            row.values[where[k++]] = m->error;
        }
    }
    table.rows.push_back(std::move(row));
}

std::vector<std::string> seriesNames(const result_table& table)
{
    std::vector<std::string> names;
    for (const std::string& column : table.columns) {
        if (column == "chi2")
            names.push_back(column);
        else if (endsWith(column, valueSuffix))
            names.push_back(column.substr(0, column.size() - std::string(valueSuffix).size()));
    }
    // The centre is offered as one extra name when both coordinates have a value column; seriesOf
    // splits it into two series again.
    if (columnOf(table, std::string("x0") + valueSuffix) >= 0 && columnOf(table, std::string("y0") + valueSuffix) >= 0)
        names.push_back("centre");
    return names;
}

bool seriesOf(const result_table& table, const std::string& name, std::vector<result_series>& series,
              std::string& problem)
{
    series.clear();
    // Names asked for may be aliases: "centre" stands for two columns, and the spelling with a
    // UTF-8 superscript two is the same as chi2.
    std::vector<std::string> wanted = {name};
    if (name == "centre")
        wanted = {"x0", "y0"};
    else if (name == "hermans")
        wanted = {"hermans2d"};
    else if (name == "chi\xC2\xB2")
        wanted = {"chi2"};
    for (const std::string& column : wanted) {
        int value = columnOf(table, column + valueSuffix);
        const int error = columnOf(table, column + errorSuffix);
        // chi2 is stored without a suffix, so the search for "chi2(val)" fails and the bare name
        // is tried.
        if (value < 0 && column == "chi2")
            value = columnOf(table, column);
        if (value < 0) {
            // Clearing drops a series already gathered: if x0 is present but y0 is not, the caller
            // gets no half centre.
            series.clear();
            problem = "no " + name + " in the table; it has " + joinedNames(seriesNames(table));
            return false;
        }
        result_series s;
        s.name = column;
        for (const result_row& row : table.rows) {
            s.values.push_back(row.values[size_t(value)]);
            // A column without an error partner still gets one entry per row, so values and errors
            // have equal length.
            s.errors.push_back(error >= 0 ? row.values[size_t(error)] : noNumber);
        }
        series.push_back(std::move(s));
    }
    return true;
}
