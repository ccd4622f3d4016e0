#pragma once
// The outputs of a run judged before its first frame: each can be written, none is a folder,
// and no two of them, nor an output and an input, are one file (by device and inode, or by
// folder and name for a file still to come). The names of the files written per frame
// (profiles, azimuthal averages) are judged too: no two frames write one file, and none
// takes the place of another output or an input.
#include <map>
#include <string>
#include <utility>
#include <vector>

// A path and the words that name it in a message ("--json out.jsonl", "the frame /d/a.002").
struct named_path {
    std::string what;
    std::string path;
};

struct run_paths {
    std::vector<named_path> outputs;   // files written whole: the table, --json, ... ("-" left out)
    std::vector<named_path> inputs;    // --mask, --config, --files-from, the parts of a merge
    // The frames: their names after folder (frame_source's names).
    std::string folder;
    const std::vector<std::string>* frames = nullptr;
    std::string profileFolder;         // --profile DIR; empty: none
    std::string integrateFolder;       // --integrate DIR; empty: none
};

// 0 when the run may start (the profile and integration folders made when missing, and
// refused as one folder); otherwise the exit
// status (3: an output cannot be written, 2: two paths are one file), with one line in
// message, and nothing written.
int checkRunPaths(const run_paths& paths, std::string& message);

// The files in folder (profiles, azimuthal averages) that belong to frames of the files named (their whole names
// followed by ".dat" or "_<index>.dat"), by the file's name after the folder.
std::map<std::string, std::vector<std::string>> profilesOfFiles(const std::string& folder,
                                                                const std::vector<std::string>& frames);
