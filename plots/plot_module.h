#pragma once
// The series graph for programs without a window (rumo-batch --plot): a module with Qt and
// QCustomPlot, loaded only when a plot is asked for, so that the batch tool itself starts
// without mapping the window's libraries. One C entry point hands out the table below.
#include <cstddef>
#include <string>
#include <vector>

#include "fit/result_series.h"

// Raised whenever the table or the types it passes change, so that a stale module is refused.
constexpr int plotModuleAbi = 1;

struct plot_module_table {
    int abi;
    size_t seriesSize;   // sizeof(result_series) where the module was built
    // writeSeriesGraph's contract; the module makes the application object it needs, off screen.
    bool (*writeSeriesGraph)(const std::vector<result_series>& series, const std::string& title,
                             const std::string& path, int width, int height, std::string& problem);
};

#define RUMO_PLOT_MODULE_FILE "librumo_plots.so"
#define RUMO_PLOT_MODULE_ENTRY "rumoPlotModule"
