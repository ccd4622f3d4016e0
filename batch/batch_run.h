#pragma once
#include "batch/batch_options.h"

// Exit statuses of the batch tool.
constexpr int batchOk = 0;
constexpr int batchUsageOrFolderError = 2;
constexpr int batchOutputError = 3;

int runBatch(const batch_options& options);
