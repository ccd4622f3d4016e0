#include "batch/batch_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

const char* const batchUsage =
    "Usage: rumo-batch [--jobs N] [--output FILE] [--json FILE] [--quiet] FOLDER\n"
    "Processes every .002 frame of FOLDER (in file-name order) and writes the results table\n"
    "to FOLDER/results.txt, or to FILE with --output.\n"
    "  --jobs N       N frames in parallel (default: the number of cores)\n"
    "  --output FILE  write the results table to FILE\n"
    "  --json FILE    also write one JSON object per frame and line to FILE ('-': standard output)\n"
    "  --quiet        no progress bar on standard error\n"
    "  --help         this text\n";

namespace {

bool parseJobs(const char* text, int& jobs)
{
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 1024)
        return false;
    jobs = static_cast<int>(value);
    return true;
}

}  // namespace

parse_outcome parseBatchOptions(int argc, char** argv, batch_options& options, std::string& message)
{
    bool folderSeen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool takesValue = arg == "--jobs" || arg == "--output" || arg == "--json";
        if (arg == "--help" || arg == "-h")
            return parse_outcome::help;
        if (takesValue) {
            if (i + 1 >= argc) {
                message = "rumo-batch: " + arg + " needs a value (see --help)";
                return parse_outcome::usage_error;
            }
            const char* value = argv[++i];
            if (arg == "--jobs" && !parseJobs(value, options.jobs)) {
                message = std::string("rumo-batch: --jobs takes a whole number from 1 to 1024, not '") + value + "'";
                return parse_outcome::usage_error;
            }
            if (arg == "--output")
                options.output = value;
            if (arg == "--json")
                options.json = value;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            message = "rumo-batch: unknown option " + arg + " (see --help)";
            return parse_outcome::usage_error;
        } else if (folderSeen) {
            message = "rumo-batch: only one FOLDER may be given (see --help)";
            return parse_outcome::usage_error;
        } else {
            options.folder = arg;
            folderSeen = true;
        }
    }
    if (!folderSeen || options.folder.empty()) {
        message = "rumo-batch: no FOLDER given (see --help)";
        return parse_outcome::usage_error;
    }
    if ((!options.output.empty() && options.output == options.json)) {
        message = "rumo-batch: --output and --json must name different files";
        return parse_outcome::usage_error;
    }
    return parse_outcome::run;
}
