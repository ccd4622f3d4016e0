#pragma once
#include <string>

struct batch_options {
    std::string folder;
    std::string output;   // empty: FOLDER/results.txt
    std::string json;     // empty: none; "-": standard output
    int jobs = 0;         // 0: one per core
    bool quiet = false;
};

enum class parse_outcome { run, help, usage_error };

// Reads the command line; on a usage error, message says what is wrong in one line.
parse_outcome parseBatchOptions(int argc, char** argv, batch_options& options, std::string& message);

extern const char* const batchUsage;
