#pragma once
// The lines of a run's files, written in the order of the files while the files finish in
// any order. Each output (a results table, JSON Lines, an orientation table, ...) is one
// stream; a file hands in its lines for every output at once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "support/short_lock.h"

// A line and the heading it stands under (a table's header); an empty heading: the one in
// force, whichever it is (a line without columns).
struct headed_line {
    std::string heading;
    std::string line;
};

// One file's lines, one text per output (several lines for a stack, "" for an output that
// takes none).
struct file_lines {
    std::vector<std::string> text;
    bool done = false;
    // By output, for one whose lines stand under headings: each frame's line with its
    // heading, written instead of text.
    std::vector<std::vector<headed_line>> headed;
};

class ordered_writer {
public:
    // The lines a file not yet at the front may hold back, in bytes, before its worker
    // waits: a stack's lines are written as its frames are done, and one that runs ahead of
    // an earlier file keeps at most this much of them.
    static constexpr size_t defaultAheadBytes = size_t(8) << 20;

    // One stream per output, null for an output not asked for; the streams stay the
    // caller's. total: the files to come, 0 when unknown (following a folder): the progress
    // then shows what is done. progress: a bar on standard error.
    ordered_writer(const std::vector<std::FILE*>& outputs, size_t total, bool progress,
                   size_t aheadBytes = defaultAheadBytes);

    // A place for the next file's lines, after those of every file before it.
    size_t addSlot();

    // Hands in some of the lines of slot (frames: how many frames they hold, for the rate),
    // after those handed in for it before: once every slot before it is finished they are
    // written at once, so that an interrupted run leaves each finished line on disk in file
    // order. When slot is not the first unfinished one and holds aheadBytes of lines
    // already, waits until it is (or stop, when given, turns non-zero). Safe from any
    // thread; one thread hands in the lines of a slot.
    void hand(size_t slot, file_lines lines, size_t frames, const std::atomic<int>* stop = nullptr);

    // Hands in the last lines of slot (a file_lines without texts: none) and writes every
    // complete slot whose predecessors are written. Safe from any thread. The lines
    // are taken under a lock and written outside it, in the order they were taken.
    void finish(size_t slot, file_lines lines, size_t frames);

    // Every slot's lines written (or given up on, after a failed write).
    bool allWritten();

    // Ends the progress line.
    void endProgress();

    // The lines of output o stand under headings (headed lines): before a line whose heading
    // is not the one in force, that heading is written. Until a line brings its own, heading
    // is in force: already on the stream when written, else written before the first line
    // or by writePendingHeadings. Called before any file finishes.
    void useHeadings(size_t output, std::string heading, bool written);
    // Writes the heading in force of each output that has none on its stream yet (a run
    // without lines); after the last file finished. False when a write failed.
    bool writePendingHeadings();

    // A write to some output failed; that output takes no more lines, so that it never
    // holds a later line without an earlier one.
    bool failed() const { return failed_.load(); }

private:
    // A file's lines handed in and not yet taken for writing.
    struct slot_lines {
        std::vector<file_lines> parts;
        size_t bytes = 0;
        bool done = false;
    };

    void take(size_t slot, file_lines lines, size_t frames, bool last, const std::atomic<int>* stop);
    void drawProgress() const;
    // One output's part of a file: its text, or its headed lines with their headings.
    bool writeOutput(size_t output, const file_lines& taken);

    std::vector<std::FILE*> outputs_;
    std::vector<char> broken_;   // by output; only the writer of the current ticket touches it
    // By output, as broken_: the heading in force and whether it is on the stream.
    std::vector<std::string> heading_;
    std::vector<char> headingWritten_;
    std::deque<slot_lines> slots_;
    size_t total_;
    bool progress_;
    size_t aheadBytes_;
    short_lock lock_;
    // Signalled under lock_ when the first unfinished slot moves on.
    std::condition_variable_any moved_;
    size_t next_ = 0;
    size_t completed_ = 0;
    size_t frames_ = 0;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point drawn_{};
    std::atomic<bool> failed_{false};
    // The order of writing: tickets handed out under lock_, served one after another.
    std::mutex turnMutex_;
    std::condition_variable myTurn_;
    uint64_t nextTicket_ = 0;
    uint64_t serving_ = 0;
    size_t written_ = 0;
};
