#pragma once
// Runs a tool of the project (the batch tool by runTool) with an exact argument list, standard output and standard error
// kept apart, standard input empty.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/test_support.h"

struct tool_run {
    int status = -1;   // the exit status; -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

inline tool_run runProgram(const char* program, const std::vector<std::string>& arguments)
{
    TempDir capture;
    const std::string outPath = capture.file("out"), errPath = capture.file("err");
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(126);
        ::execv(program, argv.data());
        ::_exit(127);
    }
    tool_run run;
    int status = 0;
    if (pid < 0)
        return run;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readText(outPath);
    run.err = readText(errPath);
    return run;
}

inline tool_run runTool(const std::vector<std::string>& arguments) { return runProgram(RUMO_BATCH, arguments); }
