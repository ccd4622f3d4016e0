#include "pipeline/workers.h"

#include <chrono>

#include "pipeline/profile_file.h"
#include "support/messages.h"

void work_queue::push(size_t slot, std::string path)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        items_.emplace_back(slot, std::move(path));
    }
    ready_.notify_one();
}

void work_queue::close()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        closed_ = true;
    }
    ready_.notify_all();
}

bool work_queue::pop(size_t& slot, std::string& path, const std::atomic<int>& stop)
{
    std::unique_lock<std::mutex> guard(lock_);
    // Woken by push and close; a stop (set by a signal handler, which cannot notify) is
    // seen within the wait's period.
    while (items_.empty() && !closed_ && stop == 0)
        ready_.wait_for(guard, std::chrono::milliseconds(100));
    if (stop != 0 || items_.empty())
        return false;
    slot = items_.front().first;
    path = std::move(items_.front().second);
    items_.pop_front();
    return true;
}

void nameForTable(const std::string& folder, const std::string& path, int32_t index, int32_t count,
                  detector_frame& frame)
{
    // One form for every row, loaded or not: the path after the folder.
    const std::string name = path.size() > folder.size() ? path.substr(folder.size()) : std::string();
    frame.fileName = frameName(name, index, count);
    if (frame.sampleName.empty())
        frame.sampleName = "UnnamedSample";
}

namespace {
void writeProfile(const run_work& work, const std::string& path, int32_t index, int32_t count,
                  const detector_frame& frame, const processing_result& result)
{
    const std::string text = profileFileText(frameName(path, index, count), frame, result);
    if (text.empty())
        return;
    const std::string name = profileFileName(path, index, count);
    const std::string target = work.profileFolder + "/" + name;
    std::string problem;
    const bool written = writeTextFile(target, text, problem);
    if (!written)
        printLine("rumo-batch: cannot write " + target + ": " + problem);
    std::lock_guard<std::mutex> guard(work.profiles->lock);
    if (written) {
        work.profiles->old.erase(name);
        return;
    }
    *work.profileFailed = true;
    if (work.profiles->failed++ == 0)
        work.profiles->firstFailed = target;
}
}  // namespace

file_lines linesOfFile(const run_work& work, const std::string& path, bool& loaded, size_t& frames)
{
    file_frames source(path, work.load);
    file_lines lines;
    lines.text.resize(work.sinks.size());
    lines.headed.resize(work.sinks.size());
    std::string problem;
    loaded = source.count() > 0;
    for (int32_t k = 0; k < source.count(); ++k) {
        // The model's warnings, one per pixel and evaluation, are counted for JSON and
        // printed only when asked for.
        const warning_count warnings(work.verbose);
        // What the reader found in each file only when asked for: the reasons and errors
        // are what standard error is read for.
        const notes_off quiet(!work.verbose);
        detector_frame frame = source.frame(k, problem);
        loaded = loaded && frame.loaded;
        nameForTable(work.folder, path, k, source.count(), frame);
        const processing_result result =
            work.model ? processFrame(*work.model, frame, work.settings) : processFrame(frame, work.settings);
        // A frame that loaded but was not fitted says why, as one that did not load does.
        const std::string note = processingNote(result);
        if (!note.empty())
            printLine(note + " in " + frameName(path, k, source.count()));
        if (!work.profileFolder.empty())
            writeProfile(work, path, k, source.count(), frame, result);
        const std::string reason = frame.loaded ? std::string() : problem;
        const frame_record record{path, k, source.count(), frame, result, reason, warnings.count()};
        for (size_t s = 0; s < work.sinks.size(); ++s) {
            if (!work.sinks[s].stream)
                continue;
            if (work.sinks[s].heading) {
                lines.headed[s].push_back({work.sinks[s].heading(record), work.sinks[s].line(record)});
                continue;
            }
            if (k)
                lines.text[s] += "\n";
            lines.text[s] += work.sinks[s].line(record);
        }
    }
    frames = size_t(std::max(source.count(), 1));
    return lines;
}
