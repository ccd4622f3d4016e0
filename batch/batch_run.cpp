#include "batch/batch_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "pipeline/json_lines.h"
#include "batch/orientation_table.h"
#include "fit/frame_processing.h"
#include "fit/model_catalogue.h"
#include "io/folder_listing.h"
#include "pipeline/frame_source.h"
#include "pipeline/ordered_writer.h"
#include "pipeline/workers.h"
#include "support/messages.h"
#include "support/short_lock.h"

namespace {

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

// The run's outputs, opened; closed (and checked) by close. A failure to open says why on
// standard error, as the exit status 3 does.
class run_outputs {
public:
    ~run_outputs() { close(); }

    // With dashMeansStandardOutput, "-" is standard output, which then carries that output
    // alone; the messages go to standard error. An empty path: not asked for.
    bool open(const std::string& path, bool dashMeansStandardOutput, std::FILE*& stream)
    {
        if (path.empty())
            return true;
        stream = dashMeansStandardOutput && path == "-" ? stdout : openForWriting(path);
        if (!stream)
            return false;
        streams_.push_back(stream);
        return true;
    }

    // True when every stream was flushed and closed without an error.
    bool close()
    {
        bool ok = true;
        for (std::FILE* stream : streams_)
            if (stream == stdout ? std::fflush(stdout) != 0 : std::fclose(stream) != 0)
                ok = false;
        streams_.clear();
        return ok;
    }

private:
    std::vector<std::FILE*> streams_;
};

}  // namespace

int runBatch(const batch_options& options)
{
    source_settings sourceSettings;
    sourceSettings.folder = options.folder;
    sourceSettings.filesFrom = options.filesFrom;
    sourceSettings.shardIndex = options.shardIndex;
    sourceSettings.shardCount = options.shardCount;
    frame_source source(sourceSettings);
    std::string problem;
    if (!source.list(problem)) {
        std::fprintf(stderr, "rumo-batch: %s\n", problem.c_str());
        return batchUsageOrFolderError;
    }
    const std::vector<std::string>& names = source.names();

    run_work work;
    work.folder = source.folder();
    work.settings = options.settings;
    work.verbose = options.verbose;
    if (!options.profileFolder.empty()) {
        // The folder is made when missing; one that cannot be made is an output error.
        if (::mkdir(options.profileFolder.c_str(), 0777) != 0 && errno != EEXIST)
            return outputError(options.profileFolder);
        work.profileFolder = options.profileFolder;
        work.settings.radialProfile = true;
    }
    work.load.bin = options.bin;
    work.load.read.dataset = options.dataset;
    if (!options.mask.empty()) {
        auto mask = std::make_shared<detector_image>();
        if (!readMask(options.mask, work.load.read, *mask, problem)) {
            std::fprintf(stderr, "rumo-batch: cannot read the mask %s: %s\n", options.mask.c_str(), problem.c_str());
            return batchUsageOrFolderError;
        }
        work.load.mask = mask;
    }

    // Messages (the readers' lines, why a frame was not loaded) go to standard error:
    // standard output carries data only when asked for.
    setMessageStream(stderr);
    // A centre given on the command line must lie on the frames: the first one tells.
    if (options.settings.beamCentre == beam_centre_rule::given && options.settings.beamCentreGivenBy == "command line" &&
        !names.empty()) {
        const std::string first = joinPath(work.folder, names.front());
        std::string ignored;
        detector_frame frame;
        {
            const notes_off quiet(true);
            frame = file_frames(first, work.load).frame(0, ignored);
        }
        if (frame.loaded && !insideFrame(frame, options.settings.beamCentreX, options.settings.beamCentreY)) {
            std::fprintf(stderr, "rumo-batch: --beam-centre %s:%s lies outside the frame of %s (%d x %d)\n",
                         formatG(options.settings.beamCentreX).c_str(), formatG(options.settings.beamCentreY).c_str(),
                         first.c_str(), frame.size, frame.size);
            return batchUsageOrFolderError;
        }
    }

    const std::string tablePath = options.output.empty() ? work.folder + "/results.txt" : options.output;
    run_outputs outputs;
    std::FILE* table = nullptr;
    std::FILE* json = nullptr;
    std::FILE* orientation = nullptr;
    struct wanted_output {
        const std::string& path;
        bool dash;
        std::FILE*& stream;
    };
    for (const wanted_output& wanted : {wanted_output{tablePath, false, table}, wanted_output{options.json, true, json},
                                        wanted_output{options.orientation, true, orientation}}) {
        if (!outputs.open(wanted.path, wanted.dash, wanted.stream)) {
            const int error = errno;
            outputs.close();
            errno = error;
            return outputError(wanted.path);
        }
    }
    // Each model's header, and under it the note that binned centres are not the detector's
    // pixels: a table whose frames end with different models has a header before each change.
    std::map<std::string, std::string> headers;
    for (const std::string& key : modelKeys()) {
        headers[key] = resultsHeader(*makeModel(key, 64.0));
        if (options.bin > 1)
            headers[key] += "\n" + binnedCentreNote(options.bin);
    }
    const int bin = options.bin;
    work.sinks = {
        {table,
         [](const frame_record& r) { return resultsLine(r.frame.sampleName, r.frame.fileName, r.result.resultText); },
         // A frame without a model (not loaded, no ellipse) stands under whichever header is in force.
         [&headers](const frame_record& r) {
             return r.result.model.empty() ? std::string() : headers.at(r.result.model);
         }},
        {json, [bin](const frame_record& r) {
             return jsonLine(frameName(r.path, r.index, r.count), r.frame, r.result, bin, r.problem, r.warnings);
         }},
        {orientation, [](const frame_record& r) {
             return orientationLine(r.frame.sampleName, r.frame.fileName, r.result);
         }},
    };

    // One model's header is known before any frame and written at once; with "auto", the
    // first frame's model tells, and a table without any model's frame has Porod's.
    const bool automatic = options.settings.model == automaticModel;
    const std::string& header = headers.at(automatic ? modelKeys().front() : options.settings.model);
    bool headerWritten = automatic || writeLineTo(table, header);
    if (orientation)
        headerWritten = headerWritten && writeLineTo(orientation, orientationHeader());

    const bool progress = !options.quiet && ::isatty(STDERR_FILENO);
    ordered_writer writer({table, json, orientation}, options.follow ? 0 : names.size(), progress);
    writer.useHeadings(0, header, !automatic);
    work_queue queue;
    // Whether every frame of a file loaded, by slot; read by the follow loop.
    short_lock loadedLock;
    std::vector<char> allLoaded;
    stopBetweenFrames();
    auto worker = [&]() {
        size_t slot = 0;
        std::string path;
        while (queue.pop(slot, path, stopSignal)) {
            // Each frame's lines go to the writer as the frame is done, and a stop is seen
            // between the frames of a stack.
            const file_outcome outcome = handLinesOfFile(
                work, path, [&](file_lines lines) { writer.hand(slot, std::move(lines), 1, &stopSignal); },
                &stopSignal);
            {
                std::lock_guard<short_lock> guard(loadedLock);
                if (allLoaded.size() <= slot)
                    allLoaded.resize(slot + 1, 0);
                allLoaded[slot] = outcome.loaded ? 1 : 0;
            }
            writer.finish(slot, file_lines(), 0);
        }
    };

    if (options.follow && !source.watch()) {
        std::fprintf(stderr, "rumo-batch: cannot follow %s: %s\n", work.folder.c_str(), std::strerror(errno));
        return batchUsageOrFolderError;
    }
    std::map<std::string, size_t> slotOf;
    const auto enqueue = [&](const std::string& name) {
        const size_t slot = writer.addSlot();
        slotOf[name] = slot;
        queue.push(slot, joinPath(work.folder, name));
    };
    for (const std::string& name : names)
        enqueue(name);
    if (!options.follow)
        queue.close();

    unsigned jobs = options.jobs > 0 ? static_cast<unsigned>(options.jobs) : std::thread::hardware_concurrency();
    if (jobs == 0)
        jobs = 1;
    if (!options.follow)
        jobs = static_cast<unsigned>(std::min<size_t>(jobs, std::max<size_t>(names.size(), 1)));
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < jobs; ++j)
        workers.emplace_back(worker);

    bool watchFailed = false;
    if (options.follow) {
        auto lastArrival = std::chrono::steady_clock::now();
        const auto arrived = [&](const std::string& name) {
            enqueue(name);
            lastArrival = std::chrono::steady_clock::now();
        };
        // A file seen before is read again when it did not load then.
        const auto again = [&](const std::string& name) {
            const size_t slot = slotOf.at(name);
            std::lock_guard<short_lock> guard(loadedLock);
            return slot < allLoaded.size() && allLoaded[slot] == 0;
        };
        const auto idle = [&] {
            return options.idleExit >= 0 && writer.allWritten() &&
                   std::chrono::steady_clock::now() - lastArrival >= std::chrono::duration<double>(options.idleExit);
        };
        watchFailed = source.follow(arrived, again, idle, stopSignal) == frame_source::follow_end::failed;
        queue.close();
    }
    for (std::thread& thread : workers)
        thread.join();
    writer.endProgress();
    headerWritten = writer.writePendingHeadings() && headerWritten;
    if (watchFailed)
        std::fprintf(stderr, "rumo-batch: stopped following %s: the folder went away or changed too fast\n",
                     work.folder.c_str());

    const bool closed = outputs.close();
    endAsSignalled();
    if (!headerWritten || writer.failed() || !closed || *work.profileFailed) {
        std::fprintf(stderr, "rumo-batch: writing the results failed (%s)\n", tablePath.c_str());
        return batchOutputError;
    }
    // The lines so far are written; the folder itself failed.
    return watchFailed ? batchUsageOrFolderError : batchOk;
}
