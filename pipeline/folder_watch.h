#pragma once
// New files in a folder as their writers finish them (Linux inotify): a file closed after
// writing, or moved into the folder whole. A file still being written is never reported.
#include <string>

class folder_watch {
public:
    folder_watch() = default;
    ~folder_watch();
    folder_watch(const folder_watch&) = delete;
    folder_watch& operator=(const folder_watch&) = delete;

    // Starts watching; false, with errno set, when the folder cannot be watched.
    bool start(const std::string& folder);

    enum class event { file, timeout, failed };
    // Waits up to timeoutMs for the next finished file: its name (in the folder, not a path)
    // in name. failed when the watch broke (the folder removed, the queue overflowed) or
    // was never started.
    event next(int timeoutMs, std::string& name);

private:
    int fd_ = -1;
    std::string pending_;   // events read but not yet handed out
    size_t offset_ = 0;
};
