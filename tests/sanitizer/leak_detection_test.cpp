// Leak detection reaches the window's slots: a leak in a slot that a click reaches is
// reported under the suite's suppressions, and the same window without it is not.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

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
    const std::string errPath = dir.file("err");
    const std::string asan = environmentOr("ASAN_OPTIONS", "") + ":detect_leaks=1";
    const std::string lsan =
        environmentOr("LSAN_OPTIONS", "suppressions=" RUMO_LSAN_SUPPRESSIONS ":fast_unwind_on_malloc=0") +
        ":exitcode=23";
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.path().c_str()) != 0)
            ::_exit(126);
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
        ::setenv("LSAN_OPTIONS", lsan.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open("/dev/null", O_WRONLY);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(126);
        ::execl(RUMO_SLOT_LEAK, RUMO_SLOT_LEAK, argument, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    probe_run run;
    int status = 0;
    if (pid < 0)
        return run;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = readText(errPath);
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
