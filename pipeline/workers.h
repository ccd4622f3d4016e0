#pragma once
// The work of a run: the files in a queue, taken by worker threads, each file's frames
// loaded, processed and turned into one line per frame for every output sink.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fit/model_template.h"
#include "fit/frame_processing.h"
#include "io/file_frames.h"
#include "pipeline/azimuthal_integration.h"
#include "pipeline/ordered_writer.h"
#include "pipeline/output_sinks.h"

// The files to process, in the order their lines go out; workers wait for the next.
class work_queue {
public:
    void push(size_t slot, std::string path);
    // No more files will come; the workers end once the queue is empty.
    void close();
    // The next file; false once the queue is closed and empty, or stop is non-zero.
    bool pop(size_t& slot, std::string& path, const std::atomic<int>& stop);

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::pair<size_t, std::string>> items_;
    bool closed_ = false;
};

// What the profiles of a run came to, shared by the workers.
struct profile_log {
    std::mutex lock;
    // Profiles found in the folder before the run (file names) and not written again yet.
    std::unordered_set<std::string> old;
    std::string firstFailed;                   // the path of the first that could not be written
    size_t failed = 0;
};

// What every file of a run shares.
struct run_work {
    std::string folder;                 // table names are the paths after it
    frame_load_options load;
    // The model fitted to every frame; null: settings.model's (every model's with "auto").
    const model_template* model = nullptr;
    processing_settings settings;
    bool verbose = false;               // the model's warning lines and the readers' notes printed
    std::vector<output_sink> sinks;
    // Each processed frame's radial profile written there as a file (profile_file.h);
    // empty: none. A file that cannot be written says so on the message channel and sets
    // profileFailed; profiles records each old profile written again and each failure.
    std::string profileFolder;
    std::shared_ptr<std::atomic<bool>> profileFailed = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<profile_log> profiles = std::make_shared<profile_log>();
    // Each loaded frame's azimuthal average in q written there as a file
    // (azimuthal_integration.h), by the same rules as the profiles; empty: none. A frame
    // without a geometry says so on the message channel and gets no file.
    std::string integrateFolder;
    integration_settings integration;
    std::shared_ptr<std::atomic<bool>> integrationFailed = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<profile_log> integrations = std::make_shared<profile_log>();
};

// How the frames of one file went: whether every frame loaded, how many were processed
// (at least 1 for a file that was not stopped before its first frame), and whether a stop
// cut the file short.
struct file_outcome {
    bool loaded = false;
    size_t frames = 0;
    bool stopped = false;
};

// The frames of the file at path, processed in order, each frame's lines (one text per sink,
// or its heading and line for a sink with headings) handed to hand as soon as the frame is
// done, so that a stack of any length holds one frame's lines at a time. Once stop (when
// given) turns non-zero, no further frame is begun. Why a frame was not processed goes to
// the message channel naming the file and frame, once per file and reason (unfitted_lines).
file_outcome handLinesOfFile(const run_work& work, const std::string& path,
                             const std::function<void(file_lines)>& hand, const std::atomic<int>* stop = nullptr);

// The lines of every frame of the file at path, one text per sink (the frames' lines joined
// by newlines); loaded: whether every frame loaded; frames: how many there were (at least 1).
file_lines linesOfFile(const run_work& work, const std::string& path, bool& loaded, size_t& frames);

// The message lines of one file's frames (frameNote: left unprocessed for a reason of their
// data, not fitted, a centre given they do not hold): the first frame with a note says it at
// once, naming the frame; later frames of the file with the same note are counted, and said
// in one line each note when the file ends ("No ellipse : <reason> in <n> more frames of <path>"), so a
// stack of a million flat frames gives two lines, not a million.
class unfitted_lines {
public:
    explicit unfitted_lines(std::string path) : path_(std::move(path)) {}
    ~unfitted_lines() { finish(); }
    unfitted_lines(const unfitted_lines&) = delete;
    unfitted_lines& operator=(const unfitted_lines&) = delete;
    void add(const processing_result& result, int32_t index, int32_t count);
    // Any other note of a frame, by the same rule.
    void addNote(const std::string& note, int32_t index, int32_t count);
    // The counts of repeated reasons; after it, the file starts afresh.
    void finish();

private:
    std::string path_;
    std::vector<std::pair<std::string, long long>> repeats_;   // by note, in order of first sight
};

// The frame as the window leaves it after loading: the path relative to the folder (as
// many characters cut as the folder has), loaded or not; a frame of a stack adds "#<index>";
// a frame without a sample name is "UnnamedSample".
void nameForTable(const std::string& folder, const std::string& path, int32_t index, int32_t count,
                  detector_frame& frame);
