#include "io/reader_module/isolated_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>

isolated runIsolated(const std::function<void(std::string&)>& work, std::string& out, int seconds)
{
    out.clear();
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return isolated::unavailable;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return isolated::unavailable;
    }
    if (child == 0) {
        ::close(pipeEnds[0]);
        // Silent: a crash report here would only repeat "not loaded". Crash handlers a
        // host installed (a fuzzer's, a sanitizer's) would report the library's fault as
        // the program's, so the child just dies.
        for (const int deadly : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
            std::signal(deadly, SIG_DFL);
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0)
            ::dup2(quiet, STDERR_FILENO);
        std::string result;
        work(result);
        size_t done = 0;
        while (done < result.size()) {
            const ssize_t n = ::write(pipeEnds[1], result.data() + done, result.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ::_exit(1);
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    // A child that neither answers nor ends (a loop in the library, a lock it inherited
    // held) is killed at the deadline rather than holding the program up for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool late = false;
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        pollfd answer = {pipeEnds[0], POLLIN, 0};
        const int ready = ::poll(&answer, 1, static_cast<int>(std::min<long long>(left.count(), 1000000)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            continue;
        const ssize_t n = ready > 0 ? ::read(pipeEnds[0], buffer, sizeof buffer) : -1;
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeEnds[0]);
    if (late)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (late) {
        out.clear();
        return isolated::timed_out;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? isolated::finished : isolated::crashed;
}
