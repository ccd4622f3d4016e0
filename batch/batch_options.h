#pragma once
#include <string>
#include <vector>

#include "fit/frame_processing.h"
#include "frame/image_to_frame.h"
#include "pipeline/azimuthal_integration.h"

struct batch_options {
    std::string folder;        // with --files-from: the paths' common folder, set by runBatch
    std::string output;   // empty: FOLDER/results.txt
    std::string json;     // empty: none; "-": standard output
    std::string orientation;   // the orientation table; empty: none; "-": standard output
    int jobs = 0;         // 0: one per core
    bool quiet = false;
    bool verbose = false;   // --verbose: the model's warning lines too (always counted in JSON)
    // The defaults, then the config file's fit window, then the windows given as options.
    processing_settings settings;
    std::string mask;     // empty: none
    std::string config;   // --config FILE; empty: none
    int bin = 1;          // N x N binning
    uint64_t maxPixels = defaultMaxFramePixels;   // --max-pixels: the most pixels of a frame
    std::string dataset;  // HDF5 dataset; empty: found by the NeXus rules
    // --shard K/N: only the files at positions i of the sorted list with i mod N = K - 1.
    int shardIndex = 1;
    int shardCount = 1;
    std::string filesFrom;   // --files-from: a file of paths, one per line ("-": standard input)
    // --merge: write one table (or JSON Lines) to output from the shards' parts, in order.
    bool merge = false;
    // --follow: after the folder's files, each new one as its writer finishes it.
    bool follow = false;
    double idleExit = -1;    // --idle-exit SECONDS: end following after so long without a new file; < 0: never
    std::vector<std::string> parts;
    // --series NAME --plot FILE: NAME over the frames, drawn to FILE (.png or .svg) after the
    // run or the merge.
    std::string series;
    std::string plot;
    // --profile DIR: each frame's radial profile written to DIR/<name>.dat (profile_file.h).
    std::string profileFolder;
    // --integrate DIR: each frame's azimuthal average in q written to DIR/<name>.dat, by
    // --bins, --q-range, --solid-angle and --polarisation (azimuthal_integration.h).
    std::string integrateFolder;
    integration_settings integration;
};

enum class parse_outcome { run, help, usage_error };

// Reads the command line and the config file it names; the settings that come out pass
// settingsProblem. On a usage error or a config file that cannot be read, message says
// what is wrong in one line.
parse_outcome parseBatchOptions(int argc, char** argv, batch_options& options, std::string& message);

extern const char* const batchUsage;
