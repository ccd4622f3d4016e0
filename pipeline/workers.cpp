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
// Writes one frame's file of a per-frame folder (a profile, an azimuthal average) and
// records it in log: written again, or failed.
void writeFrameFile(const std::string& folder, profile_log& log, std::atomic<bool>& failed, const std::string& path,
                    int32_t index, int32_t count, const std::string& text)
{
    const std::string name = profileFileName(path, index, count);
    const std::string target = folder + "/" + name;
    std::string problem;
    const bool written = writeTextFile(target, text, problem);
    if (!written)
        printLine("rumo-batch: cannot write " + target + ": " + problem);
    std::lock_guard<std::mutex> guard(log.lock);
    if (written) {
        log.old.erase(name);
        return;
    }
    failed = true;
    if (log.failed++ == 0)
        log.firstFailed = target;
}

void writeProfile(const run_work& work, const std::string& path, int32_t index, int32_t count,
                  const detector_frame& frame, const processing_result& result)
{
    const std::string text = profileFileText(frameName(path, index, count), frame, result);
    if (text.empty())
        return;
    writeFrameFile(work.profileFolder, *work.profiles, *work.profileFailed, path, index, count, text);
}

// The frame's azimuthal average, or why it has none ("Not integrated : ..."), empty for a
// frame that did not load (the reader says why).
std::string writeIntegration(const run_work& work, const std::string& path, int32_t index, int32_t count,
                             const detector_frame& frame, const processing_result& result)
{
    if (!frame.loaded)
        return std::string();
    integration_geometry geometry;
    std::string problem;
    if (!integrationGeometry(frame, work.settings, result, geometry, problem))
        return "Not integrated : " + problem;
    const azimuthal_average average = integrateAzimuthally(frame, geometry.geometry, work.integration);
    if (!average.problem.empty())
        return "Not integrated : " + average.problem;
    const std::string text =
        integrationFileText(frameName(path, index, count), frame, geometry, work.integration, average);
    writeFrameFile(work.integrateFolder, *work.integrations, *work.integrationFailed, path, index, count, text);
    return std::string();
}
}  // namespace

void unfitted_lines::add(const processing_result& result, int32_t index, int32_t count)
{
    addNote(frameNote(result), index, count);
}

void unfitted_lines::addNote(const std::string& note, int32_t index, int32_t count)
{
    if (note.empty())
        return;
    for (auto& [seen, again] : repeats_)
        if (seen == note) {
            ++again;
            return;
        }
    repeats_.emplace_back(note, 0);
    printLine(note + " in " + frameName(path_, index, count));
}

void unfitted_lines::finish()
{
    for (const auto& [note, again] : repeats_)
        if (again > 0)
            printLine(note + " in " + std::to_string(again) + (again == 1 ? " more frame of " : " more frames of ") +
                      path_);
    repeats_.clear();
}

file_outcome handLinesOfFile(const run_work& work, const std::string& path,
                             const std::function<void(file_lines)>& hand, const std::atomic<int>* stop)
{
    file_frames source(path, work.load);
    unfitted_lines unfitted(path);
    file_outcome outcome;
    std::string problem;
    outcome.loaded = source.count() > 0;
    for (int32_t k = 0; k < source.count(); ++k) {
        if (stop && *stop != 0) {
            outcome.stopped = true;
            break;
        }
        file_lines lines;
        lines.text.resize(work.sinks.size());
        lines.headed.resize(work.sinks.size());
        {
            // The model's warnings, one per pixel and evaluation, are counted for JSON and
            // printed only when asked for.
            const warning_count warnings(work.verbose);
            // What the reader found in each file only when asked for: the reasons and errors
            // are what standard error is read for.
            const notes_off quiet(!work.verbose);
            detector_frame frame = source.frame(k, problem);
            outcome.loaded = outcome.loaded && frame.loaded;
            nameForTable(work.folder, path, k, source.count(), frame);
            const processing_result result =
                work.model ? processFrame(*work.model, frame, work.settings) : processFrame(frame, work.settings);
            unfitted.add(result, k, source.count());
            if (!work.profileFolder.empty())
                writeProfile(work, path, k, source.count(), frame, result);
            if (!work.integrateFolder.empty())
                unfitted.addNote(writeIntegration(work, path, k, source.count(), frame, result), k, source.count());
            const std::string reason = frame.loaded ? std::string() : problem;
            const frame_record record{path, k, source.count(), frame, result, reason, warnings.count()};
            for (size_t s = 0; s < work.sinks.size(); ++s) {
                if (!work.sinks[s].stream)
                    continue;
                if (work.sinks[s].heading)
                    lines.headed[s].push_back({work.sinks[s].heading(record), work.sinks[s].line(record)});
                else
                    lines.text[s] = work.sinks[s].line(record);
            }
        }
        ++outcome.frames;
        hand(std::move(lines));
    }
    if (!outcome.stopped)
        outcome.frames = std::max<size_t>(outcome.frames, 1);
    return outcome;
}

file_lines linesOfFile(const run_work& work, const std::string& path, bool& loaded, size_t& frames)
{
    file_lines all;
    all.text.resize(work.sinks.size());
    all.headed.resize(work.sinks.size());
    bool first = true;
    const file_outcome outcome = handLinesOfFile(work, path, [&](file_lines lines) {
        for (size_t s = 0; s < lines.text.size(); ++s) {
            if (!work.sinks[s].stream)
                continue;
            for (headed_line& each : lines.headed[s])
                all.headed[s].push_back(std::move(each));
            if (!work.sinks[s].heading)
                all.text[s] += (first ? "" : "\n") + lines.text[s];
        }
        first = false;
    });
    loaded = outcome.loaded;
    frames = outcome.frames;
    return all;
}
