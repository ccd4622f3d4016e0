// The child process that library work on a file runs in: what it writes comes back, and a
// child that dies or hangs costs only its answer.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "common/test_support.h"
#include "io/reader_module/isolated_run.h"

namespace {

bool noChildLeft()
{
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

}  // namespace

TEST(IsolatedRun, AnswersCrashesAndHangs)
{
    struct run_case {
        const char* name;
        void (*work)(std::string&);
        isolated expected;
        size_t answerSize;
    };
    const run_case cases[] = {
        {"short answer", [](std::string& out) { out = "+found"; }, isolated::finished, 6},
        {"answer larger than a pipe holds", [](std::string& out) { out.assign(1 << 20, 'x'); }, isolated::finished,
         size_t(1) << 20},
        {"no answer", [](std::string&) {}, isolated::finished, 0},
        {"segmentation fault", [](std::string&) { std::raise(SIGSEGV); }, isolated::crashed, 0},
        {"exit status 3", [](std::string&) { ::_exit(3); }, isolated::crashed, 0},
        {"hangs", [](std::string& out) { out = "late"; ::pause(); }, isolated::timed_out, 0},
    };
    for (const run_case& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(runIsolated(c.work, out, 1), c.expected) << c.name;
        if (c.expected != isolated::crashed)
            EXPECT_EQ(out.size(), c.answerSize) << c.name;
        EXPECT_TRUE(noChildLeft()) << c.name << ": the child was not reaped";
    }
}
