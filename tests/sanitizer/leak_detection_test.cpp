// Leak detection reaches the window's slots: a leak in a slot that a click reaches is
// reported under the suite's suppressions, and the same window without it is not.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/child_run.h"
#include "common/test_support.h"

namespace {

struct probe_run {
    int status = -1;   // exit status, -1 when the program did not exit normally
    std::string err;
};

std::string environmentOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// Runs slot_leak in a fresh folder (the window reads its configuration there) with the
// sanitizer options of the suite (scripts/sanitize.sh), or, run by hand without them, the
// checkout's suppressions; leak detection is on and a reported leak ends with status 23.
probe_run runProbe(const char* argument)
{
    TempDir dir;
    const std::string asan = environmentOr("ASAN_OPTIONS", "") + ":detect_leaks=1";
    const std::string lsan =
        environmentOr("LSAN_OPTIONS", "suppressions=" RUMO_LSAN_SUPPRESSIONS ":fast_unwind_on_malloc=0") +
        ":exitcode=23";
    child_options options;
    options.directory = dir.path();
    options.environment = {"ASAN_OPTIONS=" + asan, "LSAN_OPTIONS=" + lsan, "QT_QPA_PLATFORM=offscreen"};
    const child_run child = runChild({RUMO_SLOT_LEAK, argument}, options);
    probe_run run;
    run.status = child.status;
    run.err = child.err;
    return run;
}

}  // namespace

TEST(LeakDetection, LeakInASlotReachedByAClickIsReported)
{
    const probe_run run = runProbe("--leak");
    EXPECT_EQ(run.status, 23) << run.err;
    EXPECT_NE(run.err.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos) << run.err;
    // The report names the slot as the place of the 4242 bytes.
    const size_t leak = run.err.find("Direct leak of 4242 byte(s) in 1 object(s) allocated from:");
    ASSERT_NE(leak, std::string::npos) << run.err;
    const size_t slot = run.err.find("leakOnClick", leak);
    ASSERT_NE(slot, std::string::npos) << run.err;
    EXPECT_EQ(run.err.substr(leak, slot - leak).find("\n\n"), std::string::npos) << "the slot is not on the leak's stack";
}

// What Qt, fontconfig and D-Bus keep until the end is suppressed, so the window alone passes.
TEST(LeakDetection, WindowWithoutTheLeakPasses)
{
    const probe_run run = runProbe("--no-leak");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("LeakSanitizer"), std::string::npos) << run.err;
}
