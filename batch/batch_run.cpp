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
#include "batch/orientation_table.h"
#include "data/frame_file.h"
#include "data/frame_source.h"
#include "data/report.h"
#include "fit/porod.h"
#include "fit/processing.h"

namespace {

// What one file adds to each output: the results table, the JSON Lines, the orientation table.
constexpr size_t outputCount = 3;

struct file_outcome {
    std::string text[outputCount];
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
    // One stream per output, null for an output not asked for.
    ordered_writer(const std::vector<std::FILE*>& outputs, std::vector<file_outcome>& outcomes, bool progress)
        : outputs_(outputs), outcomes_(outcomes), progress_(progress)
    {
    }

    // Writes every outcome that is complete and whose predecessors are written, so an
    // interrupted run leaves each finished line on disk in file order.
    void finish(size_t index, file_outcome outcome)
    {
        std::lock_guard<std::mutex> guard(lock_);
        outcomes_[index] = std::move(outcome);
        outcomes_[index].done = true;
        ++completed_;
        while (next_ < outcomes_.size() && outcomes_[next_].done) {
            for (size_t o = 0; o < outputCount; ++o)
                if (outputs_[o] && !writeLineTo(outputs_[o], outcomes_[next_].text[o]))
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

    std::vector<std::FILE*> outputs_;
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
    // The JSON Lines and the orientation table; standard output ("-") carries that one alone,
    // and the messages go to standard error.
    std::FILE* json = nullptr;
    std::FILE* orientation = nullptr;
    for (const auto& [path, stream] : {std::pair<const std::string*, std::FILE**>{&options.json, &json},
                                       {&options.orientation, &orientation}}) {
        if (path->empty())
            continue;
        if (*path == "-") {
            setMessageStream(stderr);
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

    std::vector<file_outcome> outcomes(names.size());
    const bool progress = !options.quiet && ::isatty(STDERR_FILENO);
    ordered_writer writer({table, json, orientation}, outcomes, progress);

    bool headerWritten = std::fputs((resultsHeader(model) + "\n").c_str(), table) >= 0 && std::fflush(table) == 0;
    if (orientation)
        headerWritten = headerWritten && writeLineTo(orientation, orientationHeader());

    stopBetweenFrames();
    std::atomic<size_t> nextFile{0};
    auto work = [&]() {
        while (stopSignal == 0) {
            const size_t i = nextFile++;
            if (i >= names.size())
                break;
            const std::string path = joinPath(options.folder, names[i]);
            frame_source source(path, loadOptions);
            file_outcome outcome;
            std::string problem;
            for (int32_t k = 0; k < source.count(); ++k) {
                detector_frame frame = source.frame(k, problem);
                nameForBatch(options.folder, path, k, source.count(), frame);
                const processing_result result = processFrame(model, frame, options.settings);
                const std::string separator = k ? "\n" : "";
                outcome.text[0] += separator + resultsLine(frame.sampleName, frame.fileName, result.resultText);
                if (json)
                    outcome.text[1] +=
                        separator + jsonLine(frameName(path, k, source.count()), frame, result, options.bin);
                if (orientation)
                    outcome.text[2] += separator + orientationLine(frame.sampleName, frame.fileName, result);
            }
            writer.finish(i, std::move(outcome));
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
    return batchOk;
}
