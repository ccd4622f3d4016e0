#pragma once
// rumo-batch --series NAME --plot FILE: one result over the frames, drawn after the run or the
// merge from the table it wrote.
#include <string>

#include "batch/batch_options.h"

// The plot's size in pixels (PNG), or in the SVG's units.
constexpr int seriesPlotWidth = 800;
constexpr int seriesPlotHeight = 500;

// Draws options.series from the table just written (options.output, or FOLDER/results.txt;
// after a merge, the merged table) into options.plot; a name the results table lacks
// ("hermans") is looked for in the orientation table when one was written to a file.
// Returns batchOk, or batchOutputError with one line on standard error when the table has
// no such series, cannot be read, or the plot cannot be drawn or written.
int writeSeriesPlot(const batch_options& options);
