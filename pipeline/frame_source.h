#pragma once
// Which files a run processes and in which order: a folder's detector images or the paths of
// a file list, this shard's share of them, then, when following, each new file of the folder
// as its writer finishes it. rumo-batch and the window's Process Folder list through here, so
// that their tables hold the same files in the same order.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pipeline/folder_watch.h"

struct source_settings {
    std::string folder;        // the folder to list; with filesFrom: set to the paths' common folder
    std::string filesFrom;     // a file of paths, one per line ("-": standard input); empty: the folder
    int shardIndex = 1;        // only the files at positions i of the sorted list with
    int shardCount = 1;        // i mod shardCount = shardIndex - 1
};

class frame_source {
public:
    explicit frame_source(const source_settings& settings) : settings_(settings) {}

    // Lists the files: their names after folder(), in file-name order, this shard's only.
    // False, with a few words in problem ("cannot read folder <folder>: <reason>", or what is
    // wrong with the file list), when there is nothing to list.
    bool list(std::string& problem);

    const std::string& folder() const { return settings_.folder; }
    const std::vector<std::string>& names() const { return names_; }

    // Following: watching starts before the listing, so that no file arriving meanwhile is
    // missed. False, with errno set, when the folder cannot be watched.
    bool watch();

    enum class follow_end { stopped, idle, failed };
    // Hands each new image file of the folder to arrived(name) until stop turns non-zero,
    // idle() says so (asked about five times a second), or the folder goes away (failed).
    // A name already handed out (or listed) comes again only when again(name) says so.
    follow_end follow(const std::function<void(const std::string&)>& arrived,
                      const std::function<bool(const std::string&)>& again, const std::function<bool()>& idle,
                      const std::atomic<int>& stop);

private:
    source_settings settings_;
    std::vector<std::string> names_;
    folder_watch watch_;
};

// The most a file list may hold: a million paths, of 256 bytes each on average.
constexpr size_t maxFileListNames = 1000000;
constexpr uint64_t maxFileListBytes = uint64_t(256) * maxFileListNames;
constexpr size_t maxFileListLine = 65536;   // no path is that long

// The paths of a file list (one per line, "-": standard input; relative ones from the current
// folder): their common folder, and their names after it, sorted. False, with a few words in
// problem, when the list cannot be read, names nothing or names a file twice, or holds more
// than maxFileListNames paths or maxFileListBytes bytes (an endless /dev/zero is refused there).
bool readFileList(const std::string& listPath, std::string& folder, std::vector<std::string>& names,
                  std::string& problem);
