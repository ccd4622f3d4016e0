#include "support/module_loading.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace {

std::string programDirectory()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return std::string();
    const std::string program(path, static_cast<size_t>(length));
    const size_t slash = program.find_last_of('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

}  // namespace

void* openModuleFile(const std::string& file, std::string& problem)
{
    problem.clear();
    void* handle = nullptr;
    if (file.find('/') != std::string::npos) {
        handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    } else {
        // Beside the program, then in the build folder, then where the system keeps libraries.
        std::string folders[] = {programDirectory(), std::string(RUMO_MODULE_DIR "/")};
        for (const std::string& folder : folders)
            if (handle == nullptr && !folder.empty())
                handle = ::dlopen((folder + file).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (handle == nullptr) {
        const char* error = ::dlerror();
        problem = error != nullptr ? error : file + " not found";
    }
    return handle;
}
