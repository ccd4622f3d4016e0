#pragma once
// Runs a tool of the project (the batch tool by runTool) with an exact argument list, standard output and standard error
// kept apart, standard input empty, under the child runner's deadline.
#include <string>
#include <vector>

#include "common/child_run.h"

using tool_run = child_run;

inline tool_run runProgram(const char* program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runChild(argv);
}

inline tool_run runTool(const std::vector<std::string>& arguments) { return runProgram(RUMO_BATCH, arguments); }

// A command line as a test's trace shows it, each word quoted.
inline std::string titleOf(const std::vector<std::string>& arguments)
{
    std::string title = "rumo-batch";
    for (const std::string& a : arguments)
        title += " '" + a + "'";
    return title;
}
