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
#include <memory>
#include <thread>
#include <vector>

#include "pipeline/json_lines.h"
#include "batch/orientation_table.h"
#include "batch/output_paths.h"
#include "fit/frame_processing.h"
#include "fit/model_catalogue.h"
#include "io/folder_listing.h"
#include "pipeline/frame_source.h"
#include "pipeline/ordered_writer.h"
#include "pipeline/replaced_file.h"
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

// The run's outputs: the tables written whole (replaced_file.h), standard output for "-".
class run_outputs {
public:
    struct output {
        std::string what;      // the words of the last line, "the results", "the JSON lines", ...
        std::string path;
        std::unique_ptr<replaced_file> file;   // null: standard output
        std::FILE* stream = nullptr;
    };

    // An empty path: not asked for. False, with the reason in problem, when the temporary
    // file cannot be made.
    bool open(const std::string& what, const std::string& path, bool dashMeansStandardOutput, std::FILE*& stream,
              std::string& problem)
    {
        if (path.empty())
            return true;
        output each{what, path, nullptr, stdout};
        if (!(dashMeansStandardOutput && path == "-")) {
            each.file = std::make_unique<replaced_file>();
            if (!each.file->open(path, problem))
                return false;
            each.stream = each.file->stream();
        }
        stream = each.stream;
        outputs_.push_back(std::move(each));
        return true;
    }

    // Following: each output that holds a line is put in place, so that its lines can be
    // read as they come; until then the previous file stays.
    void placeWritten()
    {
        for (output& each : outputs_) {
            std::string problem;
            if (each.file && !placed(each) && std::ftell(each.stream) > 0 && each.file->place(problem))
                placed_.push_back(each.path);
        }
    }

    // Closes every output and puts each one written without an error in place; a line on
    // standard error for each that failed, naming it. True when none failed. Without
    // keepUnplaced, an output not yet in place is thrown away, its previous file kept.
    bool close(bool keepUnplaced = true)
    {
        bool ok = true;
        for (output& each : outputs_) {
            std::string problem;
            const bool keep = keepUnplaced || placed(each);
            const bool closed = each.file ? each.file->close(keep, problem) || !keep : std::fflush(stdout) == 0;
            if (!closed) {
                ok = false;
                std::fprintf(stderr, "rumo-batch: writing %s failed (%s)%s%s\n", each.what.c_str(), each.path.c_str(),
                             problem.empty() ? "" : ": ", problem.c_str());
            }
        }
        outputs_.clear();
        return ok;
    }

private:
    bool placed(const output& each) const
    {
        return std::find(placed_.begin(), placed_.end(), each.path) != placed_.end();
    }
    std::vector<output> outputs_;
    std::vector<std::string> placed_;
};

// The files of a per-frame folder (profiles, azimuthal averages) for the file at path
// found before the run that the run did not write again: a frame that failed, a stack grown
// shorter. Each is removed, with a line, so that none looks current.
void removeStaleFiles(profile_log& log, const std::string& folder, const char* what,
                      const std::map<std::string, std::vector<std::string>>& oldFiles, const std::string& path)
{
    if (oldFiles.empty())
        return;
    const auto found = oldFiles.find(path);
    if (found == oldFiles.end())
        return;
    for (const std::string& file : found->second) {
        {
            std::lock_guard<std::mutex> guard(log.lock);
            if (log.old.erase(file) == 0)
                continue;
        }
        const std::string target = folder + "/" + file;
        if (::unlink(target.c_str()) == 0)
            printLine(std::string("rumo-batch: removed the old ") + what + " " + target +
                      ": this run wrote none for its frame of " + path);
    }
}

// The files a per-frame folder holds for the run's frames before it starts, by the frame's
// path; each is also put in log's old.
std::map<std::string, std::vector<std::string>> oldFilesOf(const std::string& folder, const std::string& frameFolder,
                                                           const std::vector<std::string>& names, profile_log& log)
{
    std::map<std::string, std::vector<std::string>> found;
    for (auto& [name, files] : profilesOfFiles(folder, names)) {
        log.old.insert(files.begin(), files.end());
        found[joinPath(frameFolder, name)] = std::move(files);
    }
    return found;
}

// The last line of a run whose per-frame files could not all be written.
bool reportFailedFiles(const std::atomic<bool>& failed, const profile_log& log, const char* what)
{
    if (!failed)
        return false;
    const size_t more = log.failed - 1;
    std::fprintf(stderr, "rumo-batch: writing the %s %s failed%s\n", what, log.firstFailed.c_str(),
                 more ? (" (and " + std::to_string(more) + " more)").c_str() : "");
    return true;
}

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
    work.load.bin = options.bin;
    work.load.maxPixels = options.maxPixels;
    work.load.read.dataset = options.dataset;
    if (!options.mask.empty()) {
        auto mask = std::make_shared<detector_image>();
        // The reader's notes on the mask, like those on the frames, only when asked for.
        const notes_off quiet(!options.verbose);
        if (!readMask(options.mask, work.load.read, *mask, problem, options.bin, options.maxPixels)) {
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

    // Every output judged before the first frame, and nothing written when one is refused.
    const std::string tablePath = options.output.empty() ? work.folder + "/results.txt" : options.output;
    {
        run_paths paths;
        paths.outputs.push_back({options.output.empty() ? "the results table " + tablePath : "--output " + tablePath,
                                 tablePath});
        if (!options.json.empty() && options.json != "-")
            paths.outputs.push_back({"--json " + options.json, options.json});
        if (!options.orientation.empty() && options.orientation != "-")
            paths.outputs.push_back({"--orientation " + options.orientation, options.orientation});
        if (!options.plot.empty())
            paths.outputs.push_back({"--plot " + options.plot, options.plot});
        for (const auto& [what, path] : {std::pair<const char*, const std::string&>{"--mask", options.mask},
                                          {"--config", options.config}, {"--files-from", options.filesFrom}})
            if (!path.empty() && path != "-")
                paths.inputs.push_back({std::string(what) + " " + path, path});
        paths.folder = work.folder;
        paths.frames = &names;
        paths.profileFolder = options.profileFolder;
        paths.integrateFolder = options.integrateFolder;
        const int refused = checkRunPaths(paths, problem);
        if (refused != 0) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            return refused;
        }
    }
    // The profiles there before the run, by file: one that this run gives no new one is removed.
    std::map<std::string, std::vector<std::string>> oldProfiles, oldAverages;
    if (!options.profileFolder.empty()) {
        work.profileFolder = options.profileFolder;
        work.settings.radialProfile = true;
        oldProfiles = oldFilesOf(options.profileFolder, work.folder, names, *work.profiles);
    }
    if (!options.integrateFolder.empty()) {
        work.integrateFolder = options.integrateFolder;
        work.integration = options.integration;
        oldAverages = oldFilesOf(options.integrateFolder, work.folder, names, *work.integrations);
    }
    run_outputs outputs;
    std::FILE* table = nullptr;
    std::FILE* json = nullptr;
    std::FILE* orientation = nullptr;
    struct wanted_output {
        const char* what;
        const std::string& path;
        bool dash;
        std::FILE*& stream;
    };
    for (const wanted_output& wanted :
         {wanted_output{"the results", tablePath, false, table}, wanted_output{"the JSON lines", options.json, true, json},
          wanted_output{"the orientation table", options.orientation, true, orientation}}) {
        // Those opened before are thrown away with outputs: no file is touched.
        if (!outputs.open(wanted.what, wanted.path, wanted.dash, wanted.stream, problem)) {
            std::fprintf(stderr, "rumo-batch: cannot write %s: %s\n", wanted.path.c_str(), problem.c_str());
            return batchOutputError;
        }
    }
    // Each model's header with its notes: a table whose frames end with different models has
    // a header before each change.
    std::map<std::string, std::string> headers;
    for (const std::string& key : modelKeys())
        headers[key] = tableHeader(key, options.bin, options.settings.model == automaticModel);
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
            removeStaleFiles(*work.profiles, work.profileFolder, "profile", oldProfiles, path);
            removeStaleFiles(*work.integrations, work.integrateFolder, "azimuthal average", oldAverages, path);
        }
    };

    if (options.follow && !source.watch()) {
        std::fprintf(stderr, "rumo-batch: cannot follow %s: %s\n", work.folder.c_str(), std::strerror(errno));
        return batchUsageOrFolderError;
    }
    // Following, a table whose header is written is in place from the start.
    if (options.follow)
        outputs.placeWritten();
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
            outputs.placeWritten();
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

    // Each output that failed names itself in a line of its own, the last lines of the run.
    // A followed folder that went away before an output held a line leaves its previous file.
    bool failed = !outputs.close(!watchFailed) || !headerWritten || writer.failed();
    failed = reportFailedFiles(*work.profileFailed, *work.profiles, "profile") || failed;
    failed = reportFailedFiles(*work.integrationFailed, *work.integrations, "azimuthal average") || failed;
    endAsSignalled();
    if (failed)
        return batchOutputError;
    // The lines so far are written; the folder itself failed.
    return watchFailed ? batchUsageOrFolderError : batchOk;
}
