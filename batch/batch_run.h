#pragma once
#include <string>
#include <vector>

#include "batch/batch_options.h"

// Exit statuses of the batch tool.
constexpr int batchOk = 0;
constexpr int batchUsageOrFolderError = 2;
constexpr int batchOutputError = 3;

// Processes the folder (or the files of --files-from), this shard's files only.
int runBatch(const batch_options& options);

// The paths of a file list (one per line, "-": standard input; relative ones from the current
// folder): their common folder, and their names after it, sorted. False, with a few words in
// problem, when the list cannot be read, names nothing or names a file twice.
bool readFileList(const std::string& listPath, std::string& folder, std::vector<std::string>& names,
                  std::string& problem);
