#include "pipeline/ordered_writer.h"

#include <cmath>

#include "support/messages.h"

namespace {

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

}  // namespace

ordered_writer::ordered_writer(const std::vector<std::FILE*>& outputs, size_t total, bool progress,
                               size_t aheadBytes)
    : outputs_(outputs),
      broken_(outputs.size(), 0),
      heading_(outputs.size()),
      headingWritten_(outputs.size(), 1),
      total_(total),
      progress_(progress),
      aheadBytes_(aheadBytes)
{
}

void ordered_writer::useHeadings(size_t output, std::string heading, bool written)
{
    heading_.at(output) = std::move(heading);
    headingWritten_.at(output) = written ? 1 : 0;
}

bool ordered_writer::writePendingHeadings()
{
    std::lock_guard<std::mutex> turn(turnMutex_);
    bool ok = true;
    for (size_t o = 0; o < outputs_.size(); ++o) {
        if (!outputs_[o] || broken_[o] || headingWritten_[o])
            continue;
        headingWritten_[o] = 1;
        if (!writeLineTo(outputs_[o], heading_[o])) {
            broken_[o] = 1;
            failed_ = true;
            ok = false;
        }
    }
    return ok;
}

bool ordered_writer::writeOutput(size_t o, const file_lines& taken)
{
    if (o >= taken.headed.size() || taken.headed[o].empty())
        return writeLineTo(outputs_[o], taken.text[o]);
    // The headings and lines of a file go out in one write, as a text does.
    std::string text;
    for (const headed_line& each : taken.headed[o]) {
        if (!headingWritten_[o] || (!each.heading.empty() && each.heading != heading_[o])) {
            if (!each.heading.empty())
                heading_[o] = each.heading;
            headingWritten_[o] = 1;
            text += heading_[o] + "\n";
        }
        text += each.line + "\n";
    }
    text.pop_back();
    return writeLineTo(outputs_[o], text);
}

size_t ordered_writer::addSlot()
{
    std::lock_guard<short_lock> guard(lock_);
    slots_.emplace_back();
    return slots_.size() - 1;
}

bool ordered_writer::allWritten()
{
    size_t slots = 0;
    {
        std::lock_guard<short_lock> guard(lock_);
        slots = slots_.size();
    }
    std::lock_guard<std::mutex> turn(turnMutex_);
    return written_ == slots;
}

void ordered_writer::hand(size_t slot, file_lines lines, size_t frames, const std::atomic<int>* stop)
{
    take(slot, std::move(lines), frames, false, stop);
}

void ordered_writer::finish(size_t slot, file_lines lines, size_t frames)
{
    take(slot, std::move(lines), frames, true, nullptr);
}

void ordered_writer::take(size_t slot, file_lines lines, size_t frames, bool last, const std::atomic<int>* stop)
{
    size_t bytes = 0;
    for (const std::string& text : lines.text)
        bytes += text.size();
    for (const std::vector<headed_line>& each : lines.headed)
        for (const headed_line& line : each)
            bytes += line.heading.size() + line.line.size();
    std::vector<file_lines> ready;
    size_t closed = 0;
    uint64_t ticket = 0;
    {
        std::unique_lock<short_lock> guard(lock_);
        // The first unfinished slot never waits, so some worker always moves on. A stop
        // (set by a signal handler, which cannot notify) is seen within the wait's period.
        while (slot != next_ && slots_[slot].bytes >= aheadBytes_ && !(stop && *stop != 0))
            moved_.wait_for(guard, std::chrono::milliseconds(100));
        frames_ += frames;
        slot_lines& mine = slots_[slot];
        if (!lines.text.empty() || !lines.headed.empty()) {
            mine.parts.push_back(std::move(lines));
            mine.bytes += bytes;
        }
        if (last) {
            mine.done = true;
            ++completed_;
        }
        const size_t first = next_;
        while (next_ < slots_.size()) {
            slot_lines& front = slots_[next_];
            for (file_lines& part : front.parts)
                ready.push_back(std::move(part));
            // Taken lines are not needed here again.
            front.parts = std::vector<file_lines>();
            front.bytes = 0;
            if (!front.done)
                break;
            ++closed;
            ++next_;
        }
        if (!ready.empty() || closed > 0)
            ticket = nextTicket_++;
        // A stack's frames come thousands a second: the bar is drawn a few times a second.
        const auto now = std::chrono::steady_clock::now();
        if (progress_ && (last || now - drawn_ >= std::chrono::milliseconds(100))) {
            drawn_ = now;
            drawProgress();
        }
        if (next_ != first)
            moved_.notify_all();
    }
    if (ready.empty() && closed == 0)
        return;
    std::unique_lock<std::mutex> turn(turnMutex_);
    myTurn_.wait(turn, [&] { return serving_ == ticket; });
    // Only the holder of the current ticket writes; the others wait for theirs.
    turn.unlock();
    for (const file_lines& taken : ready)
        for (size_t o = 0; o < outputs_.size() && o < taken.text.size(); ++o)
            if (outputs_[o] && !broken_[o] && !writeOutput(o, taken)) {
                broken_[o] = 1;
                failed_ = true;
            }
    turn.lock();
    written_ += closed;
    ++serving_;
    turn.unlock();
    myTurn_.notify_all();
}

void ordered_writer::endProgress()
{
    std::lock_guard<short_lock> guard(lock_);
    if (progress_ && total_ == 0 && completed_ > 0)
        std::fputc('\n', stderr);
}

// The bar, the files done, the frames per second and the time left at that rate (none
// while no file is done: a stack in hand tells nothing of its own end).
void ordered_writer::drawProgress() const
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
                 rateText(started_, frames_, completed_ ? double(total - completed_) / completed_ : -1.0).c_str());
    if (completed_ == total)
        std::fputc('\n', stderr);
    std::fflush(stderr);
}
