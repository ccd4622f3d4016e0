#pragma once
// Work that a library may crash or hang on, run in a short-lived child process, so that
// such a file costs the file and not the program.
#include <functional>
#include <string>

enum class isolated { finished, crashed, timed_out, unavailable };

// Forks, runs work in the child and returns what it wrote into its string (in out):
// finished when the child exited normally; crashed when it died or failed; timed_out when it
// had not finished after seconds, and was killed; unavailable when no child could be started
// (then work has not run). The caller must keep other threads out of the libraries work uses
// while it forks.
isolated runIsolated(const std::function<void(std::string&)>& work, std::string& out, int seconds);
