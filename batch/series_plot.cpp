#include "batch/series_plot.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "batch/batch_run.h"
#include "support/module_loading.h"
#include "fit/result_series.h"
#include "pipeline/replaced_file.h"
#include "plots/plot_module.h"

namespace {

// The plots' module, loaded once; nullptr with the reason where it is missing or of another build.
const plot_module_table* plotModule(std::string& problem)
{
    void* handle = openModuleFile(RUMO_PLOT_MODULE_FILE, problem);
    if (handle == nullptr)
        return nullptr;
    using entry_point = const plot_module_table* (*)();
    const auto entry = reinterpret_cast<entry_point>(::dlsym(handle, RUMO_PLOT_MODULE_ENTRY));
    const plot_module_table* table = entry != nullptr ? entry() : nullptr;
    // The null test must come first, as the others read the table. A vector of result_series
    // crosses into the module, so both sides must agree on its layout; a different size is refused
    // before any call.
    if (table == nullptr || table->abi != plotModuleAbi || table->seriesSize != sizeof(result_series) ||
        table->writeSeriesGraph == nullptr) {
        problem = std::string(RUMO_PLOT_MODULE_FILE) + " is not the plots' module of this build";
        ::dlclose(handle);
        return nullptr;
    }
    // Stays loaded: Qt's objects live to the end of the process.
    return table;
}

// The names of the orientation table's series.
bool orientationName(const std::string& name)
{
    // This only decides whether the error message carries the --orientation hint; the lookup in
    // the orientation table takes any name.
    for (const char* orientation : {"hermans", "hermans2d", "hermans3d", "axisDeg", "fwhmDeg"})
        if (name == orientation)
            return true;
    return false;
}

int failed(const std::string& problem)
{
    std::fprintf(stderr, "rumo-batch: no plot: %s\n", problem.c_str());
    return batchOutputError;
}

}  // namespace

int writeSeriesPlot(const batch_options& options)
{
    const std::string tablePath = options.output.empty() ? options.folder + "/results.txt" : options.output;
    result_table table;
    std::vector<result_series> series;
    std::string problem;
    if (!readResultTable(tablePath, table, problem))
        return failed(problem);
    std::string source = tablePath;
    if (!seriesOf(table, options.series, series, problem)) {
        // The orientation numbers are in a table of their own.
        std::string orientationProblem;
        if (options.merge || options.orientation.empty() || options.orientation == "-")
            return failed(problem + (options.merge || !orientationName(options.series)
                                         ? ""
                                         : " (the orientation numbers need --orientation FILE)"));
        if (!readResultTable(options.orientation, table, orientationProblem))
            return failed(orientationProblem);
        if (!seriesOf(table, options.series, series, orientationProblem))
            return failed(problem + "; " + orientationProblem);
        source = options.orientation;
    }
    const plot_module_table* module = plotModule(problem);
    if (module == nullptr)
        return failed("the plots' module cannot be loaded: " + problem);
    // Drawn into a file beside the plot and renamed over it: a failed drawing leaves the
    // previous plot, and a link in its place is replaced, not written through. A device or
    // a pipe is drawn into in place.
    struct stat info {};
    const bool inPlace = ::stat(options.plot.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
    std::string drawn = options.plot;
    if (!inPlace && !temporaryBeside(options.plot, drawn, problem))
        return failed("cannot write " + options.plot + ": " + problem);
    if (!module->writeSeriesGraph(series, options.series + " over the frames of " + source, drawn,
                                  seriesPlotWidth, seriesPlotHeight, problem)) {
        if (!inPlace)
            ::unlink(drawn.c_str());
        return failed(problem);
    }
    if (!inPlace && ::rename(drawn.c_str(), options.plot.c_str()) != 0) {
        problem = "cannot write " + options.plot + ": " + std::strerror(errno);
        ::unlink(drawn.c_str());
        return failed(problem);
    }
    return batchOk;
}
