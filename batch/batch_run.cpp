#include "batch/batch_run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "data/folder_listing.h"
#include "batch/json_lines.h"
#include "data/frame_file.h"
#include "data/frame_source.h"
#include "data/report.h"
#include "fit/porod.h"
#include "fit/processing.h"

namespace {

struct file_outcome {
    std::string line;
    std::string json;
    bool done = false;
};

// The frame as the window leaves it after loading: a loaded frame carries the path
// relative to the folder (as many characters cut as the folder has), the others the
// full path handed to the reader; a frame of a stack adds "#<index>".
void nameForBatch(const std::string& folder, const std::string& path, int32_t index, int32_t count,
                  detector_frame& frame)
{
    const std::string name =
        frame.loaded ? (path.size() > folder.size() ? path.substr(folder.size()) : std::string()) : path;
    frame.fileName = frameName(name, index, count);
    if (frame.sampleName.empty())
        frame.sampleName = "UnnamedSample";
}

class ordered_writer {
public:
    ordered_writer(std::FILE* table, std::FILE* json, std::vector<file_outcome>& outcomes, bool progress)
        : table_(table), json_(json), outcomes_(outcomes), progress_(progress)
    {
    }

    // Writes every line that is complete and whose predecessors are written, so an
    // interrupted run leaves each finished line on disk in file order.
    void finish(size_t index, std::string line, std::string json)
    {
        std::lock_guard<std::mutex> guard(lock_);
        outcomes_[index].line = std::move(line);
        outcomes_[index].json = std::move(json);
        outcomes_[index].done = true;
        ++completed_;
        while (next_ < outcomes_.size() && outcomes_[next_].done) {
            if (!writeLineTo(table_, outcomes_[next_].line))
                failed_ = true;
            if (json_ && !writeLineTo(json_, outcomes_[next_].json))
                failed_ = true;
            ++next_;
        }
        if (progress_)
            drawProgress();
    }

    bool failed() const { return failed_; }

private:
    void drawProgress() const
    {
        const size_t total = outcomes_.size();
        const int width = 40;
        const int filled = total ? static_cast<int>(completed_ * width / total) : width;
        std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(filled, '#').c_str(),
                     std::string(width - filled, ' ').c_str(), completed_, total);
        if (completed_ == total)
            std::fputc('\n', stderr);
        std::fflush(stderr);
    }

    std::FILE* table_;
    std::FILE* json_;
    std::vector<file_outcome>& outcomes_;
    bool progress_;
    std::mutex lock_;
    size_t next_ = 0;
    size_t completed_ = 0;
    bool failed_ = false;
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

}  // namespace

int runBatch(const batch_options& options)
{
    std::vector<std::string> names;
    if (!listImageFiles(options.folder, names)) {
        std::fprintf(stderr, "rumo-batch: cannot read folder %s: %s\n", options.folder.c_str(), std::strerror(errno));
        return batchUsageOrFolderError;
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
    const std::string tablePath = options.output.empty() ? options.folder + "/results.txt" : options.output;
    std::FILE* table = openForWriting(tablePath);
    if (!table)
        return outputError(tablePath);
    std::FILE* json = nullptr;
    if (options.json == "-") {
        // Standard output carries the JSON Lines alone.
        setMessageStream(stderr);
        json = stdout;
    } else if (!options.json.empty()) {
        json = openForWriting(options.json);
        if (!json) {
            std::fclose(table);
            return outputError(options.json);
        }
    }

    std::vector<file_outcome> outcomes(names.size());
    const bool progress = !options.quiet && ::isatty(STDERR_FILENO);
    ordered_writer writer(table, json, outcomes, progress);

    bool headerWritten = std::fputs((resultsHeader(model) + "\n").c_str(), table) >= 0 && std::fflush(table) == 0;

    stopBetweenFrames();
    std::atomic<size_t> nextFile{0};
    auto work = [&]() {
        while (stopSignal == 0) {
            const size_t i = nextFile++;
            if (i >= names.size())
                break;
            const std::string path = joinPath(options.folder, names[i]);
            frame_source source(path, loadOptions);
            std::string lines, jsonLines, problem;
            for (int32_t k = 0; k < source.count(); ++k) {
                detector_frame frame = source.frame(k, problem);
                nameForBatch(options.folder, path, k, source.count(), frame);
                const processing_result result = processFrame(model, frame, options.settings);
                lines += (k ? "\n" : "") + resultsLine(frame.sampleName, frame.fileName, result.resultText);
                if (json)
                    jsonLines += (k ? "\n" : "") +
                                 jsonLine(frameName(path, k, source.count()), frame, result, options.bin);
            }
            writer.finish(i, lines, jsonLines);
        }
    };
    unsigned jobs = options.jobs > 0 ? static_cast<unsigned>(options.jobs) : std::thread::hardware_concurrency();
    if (jobs == 0)
        jobs = 1;
    jobs = static_cast<unsigned>(std::min<size_t>(jobs, std::max<size_t>(names.size(), 1)));
    std::vector<std::thread> workers;
    for (unsigned j = 1; j < jobs; ++j)
        workers.emplace_back(work);
    work();
    for (std::thread& worker : workers)
        worker.join();

    const bool tableClosed = std::fclose(table) == 0;
    const bool jsonClosed = !json || json == stdout || std::fclose(json) == 0;
    endAsSignalled();
    if (!headerWritten || writer.failed() || !tableClosed || !jsonClosed) {
        std::fprintf(stderr, "rumo-batch: writing the results failed (%s)\n", tablePath.c_str());
        return batchOutputError;
    }
    return batchOk;
}
