#pragma once
// A run's results as numbers per frame, for following one result over a series of frames:
// read from a results table or an orientation table (as the window and rumo-batch write
// them), or gathered from the processings of a run in hand.
#include <istream>
#include <string>
#include <vector>

#include "fit/frame_processing.h"

struct result_row {
    std::string sampleName;
    std::string fileName;        // as the table's file-name column gives it
    std::vector<double> values;  // one per column; NaN where the frame has no number
};

struct result_table {
    // The columns after the sample and file names, as the header names them ("chi2",
    // "p(val)", "p(err)", "hermans2d(val)", ...); a text column ("model") holds NaN.
    std::vector<std::string> columns;
    std::vector<result_row> rows;
};

// A table as written: a header line "#samplename filename ..." and one line per frame; a
// header line further down (a change of model) names the columns of the lines under it,
// and the table's columns are those of every header, in the order they first come, a row
// holding NaN in the columns its header lacks. A line with fewer numbers than its header (a
// frame not loaded, "No correct data") keeps its names with NaN values. False, with a few words in problem, for a text that is no such table
// (no header, or a header without those two names first); table is then left empty.
bool parseResultTable(std::istream& in, result_table& table, std::string& problem);
bool readResultTable(const std::string& path, result_table& table, std::string& problem);

// The columns of a run's processing results: chi2, every model parameter's value and
// uncertainty, the azimuthal axis, Hermans' order parameters and the peak width, at full
// precision. A model with parameters the table lacks adds their columns, with NaN in the
// rows before; a frame without a fit gets NaN throughout.
// The values as the results table shows them (the model's shownParameters).
void appendResult(result_table& table, const std::string& sampleName, const std::string& fileName,
                  const model_template& model, const processing_result& r);

// One result over the frames of a table, in its order.
struct result_series {
    std::string name;                // the column's name without "(val)"
    std::vector<double> values;      // one per row; NaN where the frame has none
    std::vector<double> errors;      // the uncertainties; NaN where there are none
};

// What can be followed in a table: "chi2" and every name with a "(val)" column, in the
// table's order; with both "x0" and "y0", "centre" as well.
std::vector<std::string> seriesNames(const result_table& table);

// The series a name asks for: a column name ("p", "isotropy", "chi2", "hermans2d"), "hermans"
// for "hermans2d", "chi²" for "chi2", and "centre" for the two series x0 and y0. False, with the
// names the table has in problem, when it has no such column.
bool seriesOf(const result_table& table, const std::string& name, std::vector<result_series>& series,
              std::string& problem);
