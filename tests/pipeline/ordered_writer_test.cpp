#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/test_support.h"
#include "pipeline/ordered_writer.h"

namespace {

// Files finishing in a shuffled order on several threads still come out in slot order,
// every output in step, each line once.
TEST(OrderedWriter, LinesComeOutInSlotOrderWhateverOrderTheyFinishIn)
{
    TempDir dir;
    std::FILE* first = std::fopen(dir.file("a.txt").c_str(), "w");
    std::FILE* second = std::fopen(dir.file("b.txt").c_str(), "w");
    ASSERT_TRUE(first && second);
    const size_t files = 400;
    ordered_writer writer({first, nullptr, second}, files, false);
    std::vector<size_t> slots(files);
    for (size_t& slot : slots)
        slot = writer.addSlot();
    std::vector<size_t> order(files);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (size_t i = t; i < files; i += 4) {
                const size_t k = order[i];
                writer.finish(slots[k], file_lines{{"a" + std::to_string(k), "unused", "b" + std::to_string(k)}}, 1);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(writer.allWritten());
    EXPECT_FALSE(writer.failed());
    std::fclose(first);
    std::fclose(second);
    const std::vector<std::string> a = linesOf(readText(dir.file("a.txt")));
    const std::vector<std::string> b = linesOf(readText(dir.file("b.txt")));
    ASSERT_EQ(a.size(), files);
    ASSERT_EQ(b.size(), files);
    for (size_t k = 0; k < files; ++k) {
        EXPECT_EQ(a[k], "a" + std::to_string(k));
        EXPECT_EQ(b[k], "b" + std::to_string(k));
    }
}

// A slot whose predecessor has not finished waits; nothing after a gap reaches the disk.
TEST(OrderedWriter, ALaterFileWaitsForAnEarlierOne)
{
    TempDir dir;
    std::FILE* out = std::fopen(dir.file("t.txt").c_str(), "w");
    ASSERT_TRUE(out);
    ordered_writer writer({out}, 0, false);
    const size_t early = writer.addSlot();
    const size_t late = writer.addSlot();
    writer.finish(late, file_lines{{"late 1\nlate 2"}}, 2);
    std::fflush(out);
    EXPECT_EQ(readText(dir.file("t.txt")), "");
    EXPECT_FALSE(writer.allWritten());
    writer.finish(early, file_lines{{"early"}}, 1);
    EXPECT_TRUE(writer.allWritten());
    std::fclose(out);
    EXPECT_EQ(readText(dir.file("t.txt")), "early\nlate 1\nlate 2\n");
}

// The first unfinished file's lines are written as they are handed in; a later file's wait
// for it, then follow at once, before the later file finishes.
TEST(OrderedWriter, TheFrontFilesLinesGoOutAsTheyAreHandedIn)
{
    TempDir dir;
    std::FILE* out = std::fopen(dir.file("t.txt").c_str(), "w");
    ASSERT_TRUE(out);
    ordered_writer writer({out}, 2, false);
    const size_t front = writer.addSlot();
    const size_t later = writer.addSlot();
    const auto written = [&] {
        std::fflush(out);
        return readText(dir.file("t.txt"));
    };
    writer.hand(front, file_lines{{"front 0"}}, 1);
    EXPECT_EQ(written(), "front 0\n");
    writer.hand(later, file_lines{{"later 0"}}, 1);
    EXPECT_EQ(written(), "front 0\n");
    writer.hand(front, file_lines{{"front 1"}}, 1);
    EXPECT_EQ(written(), "front 0\nfront 1\n");
    writer.finish(front, file_lines(), 0);
    EXPECT_EQ(written(), "front 0\nfront 1\nlater 0\n");
    EXPECT_FALSE(writer.allWritten());
    writer.hand(later, file_lines{{"later 1"}}, 1);
    EXPECT_EQ(written(), "front 0\nfront 1\nlater 0\nlater 1\n");
    writer.finish(later, file_lines(), 0);
    EXPECT_TRUE(writer.allWritten());
    std::fclose(out);
}

// Headed lines handed in one frame at a time get their headings as a whole file's would.
TEST(OrderedWriter, HeadingsHoldAcrossTheFramesOfAFile)
{
    TempDir dir;
    std::FILE* out = std::fopen(dir.file("t.txt").c_str(), "w");
    ASSERT_TRUE(out);
    ordered_writer writer({out}, 1, false);
    writer.useHeadings(0, "#A", false);
    const size_t slot = writer.addSlot();
    const auto frame = [](std::string heading, std::string line) {
        file_lines lines;
        lines.text = {""};
        lines.headed = {{{std::move(heading), std::move(line)}}};
        return lines;
    };
    writer.hand(slot, frame("", "none"), 1);
    writer.hand(slot, frame("#A", "a"), 1);
    writer.hand(slot, frame("#B", "b"), 1);
    writer.hand(slot, frame("", "none again"), 1);
    writer.finish(slot, file_lines(), 0);
    EXPECT_TRUE(writer.writePendingHeadings());
    std::fclose(out);
    EXPECT_EQ(readText(dir.file("t.txt")), "#A\nnone\na\n#B\nb\nnone again\n");
}

// A later file that holds its share of lines waits for the front one, so that a stack running
// ahead of an earlier file keeps a bounded amount; a stop lets it go.
TEST(OrderedWriter, ALaterFileWaitsOnceItHoldsItsShare)
{
    TempDir dir;
    std::FILE* out = std::fopen(dir.file("t.txt").c_str(), "w");
    ASSERT_TRUE(out);
    for (const bool stopping : {false, true}) {
        SCOPED_TRACE(stopping ? "stopped" : "front finishes");
        ordered_writer writer({out}, 2, false, 8);
        const size_t front = writer.addSlot();
        const size_t later = writer.addSlot();
        std::atomic<int> stop{0};
        std::atomic<bool> handed{false};
        writer.hand(later, file_lines{{"12345678"}}, 1, &stop);
        std::thread worker([&] {
            writer.hand(later, file_lines{{"more"}}, 1, &stop);
            handed = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(handed.load());
        if (stopping)
            stop = 2;
        else
            writer.finish(front, file_lines{{"front"}}, 1);
        worker.join();
        EXPECT_TRUE(handed.load());
        if (stopping)
            writer.finish(front, file_lines{{"front"}}, 1);
        writer.finish(later, file_lines(), 0);
        EXPECT_TRUE(writer.allWritten());
    }
    std::fclose(out);
    EXPECT_EQ(readText(dir.file("t.txt")), "front\n12345678\nmore\nfront\n12345678\nmore\n");
}

// A stream that refuses its first write (a full disk for a moment) and records the others.
struct flaky_sink {
    int calls = 0;
    std::string kept;
};
ssize_t flakyWrite(void* cookie, const char* data, size_t size)
{
    flaky_sink& sink = *static_cast<flaky_sink*>(cookie);
    if (sink.calls++ == 0) {
        errno = ENOSPC;
        return -1;
    }
    sink.kept.append(data, size);
    return static_cast<ssize_t>(size);
}

// The output that failed takes no later line, though its disk has room again, so that it
// never holds a line without the one before; the other outputs go on.
TEST(OrderedWriter, AFailedOutputTakesNoMoreLinesAndIsReported)
{
    flaky_sink sink;
    cookie_io_functions_t functions{};
    functions.write = flakyWrite;
    std::FILE* flaky = fopencookie(&sink, "w", functions);
    ASSERT_TRUE(flaky);
    TempDir dir;
    std::FILE* fine = std::fopen(dir.file("fine.txt").c_str(), "w");
    ASSERT_TRUE(fine);
    ordered_writer writer({flaky, fine}, 2, false);
    writer.finish(writer.addSlot(), file_lines{{"x", "one"}}, 1);
    EXPECT_TRUE(writer.failed());
    writer.finish(writer.addSlot(), file_lines{{"y", "two"}}, 1);
    EXPECT_TRUE(writer.allWritten());
    std::fclose(fine);
    std::fclose(flaky);
    EXPECT_EQ(sink.kept, "");
    EXPECT_EQ(readText(dir.file("fine.txt")), "one\ntwo\n");
}

}  // namespace
