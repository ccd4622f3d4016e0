#pragma once
// Opening a module of this build (a shared object loaded at run time).
#include <string>

// The handle of file, opened with RTLD_NOW | RTLD_LOCAL: a path as given, a bare name beside
// the program, then in the build folder, then by the system's library search. nullptr, with
// the loader's reason in problem, where it cannot be opened.
void* openModuleFile(const std::string& file, std::string& problem);
