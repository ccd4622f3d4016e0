#pragma once
#include "batch/batch_options.h"

// Exit statuses of the batch tool.
constexpr int batchOk = 0;
constexpr int batchUsageOrFolderError = 2;
constexpr int batchOutputError = 3;

// Processes the folder (or the files of --files-from), this shard's files only.
int runBatch(const batch_options& options);
