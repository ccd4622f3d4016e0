#pragma once
// Every program a test starts runs through here: standard input from a file (/dev/null by
// default), standard output and error kept apart, and a deadline after which the program and
// whatever it started are killed, reaped and reported, so that no test waits forever.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/test_support.h"

struct child_run {
    int status = -1;         // the exit status; -1 when the program did not exit normally
    bool timedOut = false;   // killed at the deadline
    std::string out;
    std::string err;         // with a last line saying so when the deadline killed it
    long maxResidentKb = 0;  // the program's peak resident memory (its children's not counted)
    int signal = 0;          // the signal that ended it; 0 when it exited
    // With interruptWhen: whether the interrupt was sent, and the seconds from sending it to
    // the program's end (wall clock, whole process: for reports, not for assertions).
    bool interrupted = false;
    double secondsAfterInterrupt = -1;
};

struct child_options {
    double seconds = 300;                 // the deadline
    std::string input = "/dev/null";      // standard input
    std::vector<std::string> environment;  // "NAME=value" added for the program
    std::string directory;                 // where it runs; empty: here
    // Asked with the path of the program's standard output every few milliseconds while it
    // runs; the first time it says so, interruptSignal goes to the program's group, as a
    // terminal's Ctrl-C does. Null: never.
    std::function<bool(const std::string& outPath)> interruptWhen = nullptr;
    int interruptSignal = SIGINT;
};

// argv[0] is the program's path; no shell.
inline child_run runChild(const std::vector<std::string>& argv, const child_options& options = child_options())
{
    TempDir capture;
    const std::string outPath = capture.file("out"), errPath = capture.file("err");
    child_run run;
    if (argv.empty())
        return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A group of its own, so that the deadline reaches what it starts.
        ::setpgid(0, 0);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& variable : options.environment)
            ::putenv(const_cast<char*>(variable.c_str()));
        if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0)
            ::_exit(126);
        const int in = ::open(options.input.c_str(), O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(126);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (pid < 0)
        return run;
    ::setpgid(pid, pid);
    int status = 0;
    struct rusage usage {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.seconds);
    std::chrono::steady_clock::time_point interruptedAt;
    for (;;) {
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid || (done < 0 && errno != EINTR))
            break;
        if (options.interruptWhen && !run.interrupted && options.interruptWhen(outPath)) {
            ::kill(-pid, options.interruptSignal);
            interruptedAt = std::chrono::steady_clock::now();
            run.interrupted = true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
            }
            run.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (run.interrupted && !run.timedOut)
        run.secondsAfterInterrupt =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - interruptedAt).count();
    run.status = !run.timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = !run.timedOut && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.maxResidentKb = usage.ru_maxrss;
    run.out = readText(outPath);
    run.err = readText(errPath);
    if (run.timedOut)
        run.err += "\n(killed after " + std::to_string(options.seconds) + " s: " + argv[0] + ")\n";
    return run;
}

// A command line for /bin/sh, under the same deadline.
inline child_run runShell(const std::string& command, const child_options& options = child_options())
{
    return runChild({"/bin/sh", "-c", command}, options);
}
