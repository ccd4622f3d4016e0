#include "batch/batch_run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "io/folder_listing.h"
#include "batch/folder_watch.h"
#include "batch/json_lines.h"
#include "io/image_readers.h"
#include "support/line_reader.h"
#include "batch/orientation_table.h"
#include "io/format_002.h"
#include "io/file_frames.h"
#include "support/messages.h"
#include "support/short_lock.h"
#include "fit/porod.h"
#include "fit/processing.h"

namespace {

// What one file adds to each output: the results table, the JSON Lines, the orientation table.
constexpr size_t outputCount = 3;

struct file_outcome {
    std::string text[outputCount];
    bool done = false;
};

// The frame as the window leaves it after loading: the path relative to the folder (as
// many characters cut as the folder has), loaded or not; a frame of a stack adds "#<index>".
void nameForBatch(const std::string& folder, const std::string& path, int32_t index, int32_t count,
                  detector_frame& frame)
{
    // One form for every row, loaded or not: the path after the folder.
    const std::string name = path.size() > folder.size() ? path.substr(folder.size()) : std::string();
    frame.fileName = frameName(name, index, count);
    if (frame.sampleName.empty())
        frame.sampleName = "UnnamedSample";
}

// "123.4 frames/s, 0:42 left" from the frames done since start; the time left is the time
// so far times remainingShare (the work left over the work done), none when it is negative;
// "" in the first fifth of a second, where a rate means little.
std::string rateText(std::chrono::steady_clock::time_point start, size_t frames, double remainingShare)
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds < 0.2 || frames == 0)
        return std::string();
    char text[96];
    if (remainingShare < 0) {
        std::snprintf(text, sizeof text, "%.1f frames/s  ", frames / seconds);
        return text;
    }
    const long left = std::lround(seconds * remainingShare);
    std::snprintf(text, sizeof text, "%.1f frames/s, %ld:%02ld left  ", frames / seconds, left / 60, left % 60);
    return text;
}

class ordered_writer {
public:
    // One stream per output, null for an output not asked for. total: the files to come,
    // 0 when unknown (following a folder): the progress then shows what is done.
    ordered_writer(const std::vector<std::FILE*>& outputs, size_t total, bool progress)
        : outputs_(outputs), total_(total), progress_(progress)
    {
    }

    // A place for the next file's lines, after those of every file before it.
    size_t addSlot()
    {
        std::lock_guard<short_lock> guard(lock_);
        outcomes_.emplace_back();
        return outcomes_.size() - 1;
    }

    // Every slot's lines written.
    bool allWritten()
    {
        size_t slots = 0;
        {
            std::lock_guard<short_lock> guard(lock_);
            slots = outcomes_.size();
        }
        std::lock_guard<std::mutex> turn(turnMutex_);
        return written_ == slots;
    }

    // Writes every outcome that is complete and whose predecessors are written, so an
    // interrupted run leaves each finished line on disk in file order. The lines are taken
    // under the lock and written outside it, in the order they were taken: the other
    // workers hand in their outcomes meanwhile instead of waiting for the disk.
    void finish(size_t index, file_outcome outcome, size_t frames)
    {
        std::vector<file_outcome> ready;
        uint64_t ticket = 0;
        {
            std::lock_guard<short_lock> guard(lock_);
            frames_ += frames;
            outcomes_[index] = std::move(outcome);
            outcomes_[index].done = true;
            ++completed_;
            while (next_ < outcomes_.size() && outcomes_[next_].done) {
                ready.push_back(std::move(outcomes_[next_]));
                // Taken lines are not needed here again.
                outcomes_[next_] = file_outcome();
                outcomes_[next_].done = true;
                ++next_;
            }
            if (!ready.empty())
                ticket = nextTicket_++;
            if (progress_)
                drawProgress();
        }
        if (ready.empty())
            return;
        std::unique_lock<std::mutex> turn(turnMutex_);
        myTurn_.wait(turn, [&] { return serving_ == ticket; });
        // Only the holder of the current ticket writes; the others wait for theirs.
        turn.unlock();
        for (const file_outcome& lines : ready)
            for (size_t o = 0; o < outputCount; ++o)
                if (outputs_[o] && !writeLineTo(outputs_[o], lines.text[o]))
                    failed_ = true;
        turn.lock();
        written_ += ready.size();
        ++serving_;
        turn.unlock();
        myTurn_.notify_all();
    }

    // Ends the progress line.
    void endProgress()
    {
        std::lock_guard<short_lock> guard(lock_);
        if (progress_ && total_ == 0 && completed_ > 0)
            std::fputc('\n', stderr);
    }

    bool failed() const { return failed_.load(); }

private:
    // The bar, the files done, the frames per second and the time left at that rate.
    void drawProgress() const
    {
        if (total_ == 0) {
            std::fprintf(stderr, "\r%zu files, %zu frames done %s", completed_, frames_,
                         rateText(started_, frames_, -1.0).c_str());
            std::fflush(stderr);
            return;
        }
        const size_t total = total_;
        const int width = 40;
        const int filled = total ? static_cast<int>(completed_ * width / total) : width;
        std::fprintf(stderr, "\r[%s%s] %zu/%zu %s", std::string(filled, '#').c_str(),
                     std::string(width - filled, ' ').c_str(), completed_, total,
                     rateText(started_, frames_, completed_ ? double(total - completed_) / completed_ : 0.0).c_str());
        if (completed_ == total)
            std::fputc('\n', stderr);
        std::fflush(stderr);
    }

    std::vector<std::FILE*> outputs_;
    std::deque<file_outcome> outcomes_;
    size_t total_;
    bool progress_;
    short_lock lock_;
    size_t next_ = 0;
    size_t completed_ = 0;
    size_t frames_ = 0;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::atomic<bool> failed_{false};
    // The order of writing: tickets handed out under lock_, served one after another.
    std::mutex turnMutex_;
    std::condition_variable myTurn_;
    uint64_t nextTicket_ = 0;
    uint64_t serving_ = 0;
    size_t written_ = 0;
};

// The files to process, in the order their lines go out; workers wait for the next.
class work_queue {
public:
    void push(size_t slot, std::string path)
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            items_.emplace_back(slot, std::move(path));
        }
        ready_.notify_one();
    }
    void close()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            closed_ = true;
        }
        ready_.notify_all();
    }
    // The next file; false once the queue is closed and empty, or a stop was asked for.
    bool pop(size_t& slot, std::string& path, const std::atomic<int>& stop)
    {
        std::unique_lock<std::mutex> guard(lock_);
        // Woken by push and close; a stop is seen within the wait's period.
        while (items_.empty() && !closed_ && stop == 0)
            ready_.wait_for(guard, std::chrono::milliseconds(100));
        if (stop != 0 || items_.empty())
            return false;
        slot = items_.front().first;
        path = std::move(items_.front().second);
        items_.pop_front();
        return true;
    }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::pair<size_t, std::string>> items_;
    bool closed_ = false;
};

// Written by the signal handler, read by every worker between frames.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only write a lock-free atomic");

extern "C" void requestStop(int signal)
{
    stopSignal = signal;
}

// SIGINT and SIGTERM stop the run between frames: the frames in hand are finished and
// their lines written, so no completed line is lost; then the signal takes its usual
// course. A second signal ends the process at once.
void stopBetweenFrames()
{
    struct sigaction action {};
    action.sa_handler = requestStop;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void endAsSignalled()
{
    if (stopSignal == 0)
        return;
    const int signal = stopSignal;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::FILE* openForWriting(const std::string& path)
{
    return std::fopen(path.c_str(), "w");
}

int outputError(const std::string& path)
{
    std::fprintf(stderr, "rumo-batch: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return batchOutputError;
}

// "/a/./b//c" as "/a/b/c"; a relative path is taken from the current folder.
std::string absolutePath(const std::string& path)
{
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        char buffer[4096];
        if (::getcwd(buffer, sizeof buffer))
            full = std::string(buffer) + "/" + path;
    }
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = 0; i <= full.size(); ++i) {
        if (i == full.size() || full[i] == '/') {
            if (part == "..") {
                if (!parts.empty())
                    parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += full[i];
        }
    }
    std::string out;
    for (const std::string& p : parts)
        out += "/" + p;
    return out.empty() ? "/" : out;
}

}  // namespace

bool readFileList(const std::string& listPath, std::string& folder, std::vector<std::string>& names,
                  std::string& problem)
{
    std::FILE* list = listPath == "-" ? stdin : std::fopen(listPath.c_str(), "r");
    if (!list) {
        problem = "cannot read the file list " + listPath + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> paths;
    std::string line;
    while (readLine(list, line)) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (!line.empty())
            paths.push_back(absolutePath(line));
    }
    const bool failed = std::ferror(list) != 0;
    if (list != stdin)
        std::fclose(list);
    if (failed) {
        problem = "cannot read the file list " + listPath;
        return false;
    }
    if (paths.empty()) {
        problem = "the file list " + listPath + " names no file";
        return false;
    }
    // The common folder: the longest run of whole folders that every path starts with.
    std::string common = paths[0].substr(0, paths[0].rfind('/'));
    for (const std::string& path : paths) {
        while (!common.empty() && path.compare(0, common.size() + 1, common + "/") != 0)
            common.erase(common.rfind('/'));
    }
    folder = common.empty() ? "/" : common;
    names.clear();
    for (const std::string& path : paths)
        names.push_back(path.substr(common.size() + 1));
    std::sort(names.begin(), names.end());
    for (size_t i = 1; i < names.size(); ++i) {
        if (names[i] == names[i - 1]) {
            problem = "the file list " + listPath + " names " + joinPath(folder, names[i]) + " twice";
            return false;
        }
    }
    return true;
}

int runBatch(const batch_options& givenOptions)
{
    batch_options options = givenOptions;
    std::vector<std::string> names;
    if (!options.filesFrom.empty()) {
        std::string problem;
        if (!readFileList(options.filesFrom, options.folder, names, problem)) {
            std::fprintf(stderr, "rumo-batch: %s\n", problem.c_str());
            return batchUsageOrFolderError;
        }
    } else if (!listImageFiles(options.folder, names)) {
        std::fprintf(stderr, "rumo-batch: cannot read folder %s: %s\n", options.folder.c_str(), std::strerror(errno));
        return batchUsageOrFolderError;
    }
    if (options.shardCount > 1) {
        std::vector<std::string> mine;
        for (size_t i = size_t(options.shardIndex - 1); i < names.size(); i += size_t(options.shardCount))
            mine.push_back(names[i]);
        names.swap(mine);
    }

    frame_load_options loadOptions;
    loadOptions.bin = options.bin;
    loadOptions.read.dataset = options.dataset;
    if (!options.mask.empty()) {
        auto mask = std::make_shared<detector_image>();
        std::string problem;
        if (!readMask(options.mask, loadOptions.read, *mask, problem)) {
            std::fprintf(stderr, "rumo-batch: cannot read the mask %s: %s\n", options.mask.c_str(), problem.c_str());
            return batchUsageOrFolderError;
        }
        loadOptions.mask = mask;
    }

    const porod model(64.0);
    // Messages (the readers' lines, why a frame was not loaded) go to standard error:
    // standard output carries data only when asked for.
    setMessageStream(stderr);
    const std::string tablePath = options.output.empty() ? options.folder + "/results.txt" : options.output;
    std::FILE* table = openForWriting(tablePath);
    if (!table)
        return outputError(tablePath);
    // The JSON Lines and the orientation table; standard output ("-") carries that one alone,
    // and the messages go to standard error.
    std::FILE* json = nullptr;
    std::FILE* orientation = nullptr;
    for (const auto& [path, stream] : {std::pair<const std::string*, std::FILE**>{&options.json, &json},
                                       {&options.orientation, &orientation}}) {
        if (path->empty())
            continue;
        if (*path == "-") {
            *stream = stdout;
            continue;
        }
        *stream = openForWriting(*path);
        if (!*stream) {
            const int error = errno;
            std::fclose(table);
            if (json && json != stdout)
                std::fclose(json);
            errno = error;
            return outputError(*path);
        }
    }

    const bool progress = !options.quiet && ::isatty(STDERR_FILENO);
    ordered_writer writer({table, json, orientation}, options.follow ? 0 : names.size(), progress);

    std::string header = resultsHeader(model) + "\n";
    // Binned centres are not the detector's pixels; the table says so under its header.
    if (options.bin > 1)
        header += binnedCentreNote(options.bin) + "\n";
    bool headerWritten = std::fputs(header.c_str(), table) >= 0 && std::fflush(table) == 0;
    if (orientation)
        headerWritten = headerWritten && writeLineTo(orientation, orientationHeader());

    stopBetweenFrames();
    work_queue queue;
    // Whether every frame of a file loaded, by slot; read by the follow loop.
    short_lock loadedLock;
    std::vector<char> allLoaded;
    auto work = [&]() {
        size_t slot = 0;
        std::string path;
        while (queue.pop(slot, path, stopSignal)) {
            file_frames source(path, loadOptions);
            file_outcome outcome;
            std::string problem;
            bool loaded = source.count() > 0;
            for (int32_t k = 0; k < source.count(); ++k) {
                // The model's warnings, one per pixel and evaluation, are counted for JSON and
                // printed only when asked for.
                const warning_count warnings(options.verbose);
                // What the reader found in each file only with --verbose: the reasons and
                // errors are what standard error is read for.
                const notes_off quiet(!options.verbose);
                detector_frame frame = source.frame(k, problem);
                loaded = loaded && frame.loaded;
                nameForBatch(options.folder, path, k, source.count(), frame);
                const processing_result result = processFrame(model, frame, options.settings);
                const std::string separator = k ? "\n" : "";
                outcome.text[0] += separator + resultsLine(frame.sampleName, frame.fileName, result.resultText);
                if (json)
                    outcome.text[1] += separator + jsonLine(frameName(path, k, source.count()), frame, result,
                                                            options.bin, frame.loaded ? std::string() : problem,
                                                            warnings.count());
                if (orientation)
                    outcome.text[2] += separator + orientationLine(frame.sampleName, frame.fileName, result);
            }
            {
                std::lock_guard<short_lock> guard(loadedLock);
                if (allLoaded.size() <= slot)
                    allLoaded.resize(slot + 1, 0);
                allLoaded[slot] = loaded ? 1 : 0;
            }
            writer.finish(slot, std::move(outcome), size_t(std::max(source.count(), 1)));
        }
    };

    // Following: watching starts before the listing, so that no file arriving meanwhile is missed.
    folder_watch watch;
    if (options.follow && !watch.start(options.folder)) {
        std::fprintf(stderr, "rumo-batch: cannot follow %s: %s\n", options.folder.c_str(), std::strerror(errno));
        std::fclose(table);
        return batchUsageOrFolderError;
    }
    std::map<std::string, size_t> slotOf;
    for (const std::string& name : names) {
        const size_t slot = writer.addSlot();
        slotOf[name] = slot;
        queue.push(slot, joinPath(options.folder, name));
    }
    if (!options.follow)
        queue.close();

    unsigned jobs = options.jobs > 0 ? static_cast<unsigned>(options.jobs) : std::thread::hardware_concurrency();
    if (jobs == 0)
        jobs = 1;
    if (!options.follow)
        jobs = static_cast<unsigned>(std::min<size_t>(jobs, std::max<size_t>(names.size(), 1)));
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < jobs; ++j)
        workers.emplace_back(work);

    bool watchFailed = false;
    if (options.follow) {
        auto lastArrival = std::chrono::steady_clock::now();
        while (stopSignal == 0) {
            std::string name;
            const folder_watch::event e = watch.next(200, name);
            if (e == folder_watch::event::failed) {
                watchFailed = true;
                break;
            }
            if (e == folder_watch::event::file && !name.empty() && name[0] != '.' &&
                formatOfPath(name) != image_format::unknown) {
                // A file seen before is read again only when it did not load then: it may
                // have been listed while its writer was still at work.
                auto known = slotOf.find(name);
                bool again = known == slotOf.end();
                if (!again) {
                    std::lock_guard<short_lock> guard(loadedLock);
                    again = known->second < allLoaded.size() && allLoaded[known->second] == 0;
                }
                if (again) {
                    const size_t slot = writer.addSlot();
                    slotOf[name] = slot;
                    queue.push(slot, joinPath(options.folder, name));
                    lastArrival = std::chrono::steady_clock::now();
                }
            }
            if (options.idleExit >= 0 && writer.allWritten() &&
                std::chrono::steady_clock::now() - lastArrival >= std::chrono::duration<double>(options.idleExit))
                break;
        }
        queue.close();
    }
    for (std::thread& worker : workers)
        worker.join();
    writer.endProgress();
    if (watchFailed)
        std::fprintf(stderr, "rumo-batch: stopped following %s: the folder went away or changed too fast\n",
                     options.folder.c_str());

    const bool tableClosed = std::fclose(table) == 0;
    bool jsonClosed = true;
    for (std::FILE* stream : {json, orientation})
        if (stream && stream != stdout && std::fclose(stream) != 0)
            jsonClosed = false;
    if ((json == stdout || orientation == stdout) && std::fflush(stdout) != 0)
        jsonClosed = false;
    endAsSignalled();
    if (!headerWritten || writer.failed() || !tableClosed || !jsonClosed) {
        std::fprintf(stderr, "rumo-batch: writing the results failed (%s)\n", tablePath.c_str());
        return batchOutputError;
    }
    // The lines so far are written; the folder itself failed.
    return watchFailed ? batchUsageOrFolderError : batchOk;
}
