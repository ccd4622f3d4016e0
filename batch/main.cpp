// rumo-batch: the window's folder processing without a window, for many frames and scripts.
#include <clocale>
#include <cstdio>

#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "batch/part_merge.h"
#include "batch/series_plot.h"
#include "support/allocator_settings.h"
#include "support/messages.h"

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "C");
    keepFreedMemoryForReuse();
    // Every message, from the first option read on (the config, the mask), goes to standard
    // error: standard output carries only the data asked for.
    setMessageStream(stderr);
    batch_options options;
    std::string message;
    switch (parseBatchOptions(argc, argv, options, message)) {
    case parse_outcome::help:
        std::fputs(batchUsage, stdout);
        return batchOk;
    case parse_outcome::usage_error:
        std::fprintf(stderr, "%s\n", message.c_str());
        return batchUsageOrFolderError;
    case parse_outcome::run:
        break;
    }
    const int status = options.merge ? runMerge(options.parts, options.output, options.plot) : runBatch(options);
    // A run whose table was written is drawn; a refused one leaves nothing to draw.
    if (options.plot.empty() || status != batchOk)
        return status;
    return writeSeriesPlot(options);
}
