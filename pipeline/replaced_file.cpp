#include "pipeline/replaced_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The mode an ordinary new file gets: mkstemp's 0600 is for the temporary only. Read once,
// before any worker thread writes, as umask can only be read by setting it.
mode_t newFileMode()
{
    static const mode_t mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mode_t(0666 & ~mask);
    }();
    return mode;
}

// errno may have been reset since a buffered write failed.
std::string reason(int error) { return error != 0 ? std::strerror(error) : "a write failed"; }

}  // namespace

replaced_file::~replaced_file()
{
    std::string ignored;
    close(false, ignored);
}

bool replaced_file::open(const std::string& target, std::string& problem)
{
    std::string ignored;
    close(false, ignored);
    target_ = target;
    inPlace_ = false;
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        stream_ = std::fopen(target.c_str(), "w");
        if (!stream_) {
            problem = reason(errno);
            return false;
        }
        inPlace_ = true;
        return true;
    }
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    // A name near the file system's limit keeps its first characters only.
    const std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 200);
    temporary_ = folder + "." + name + ".XXXXXX";
    const int fd = ::mkstemp(&temporary_[0]);
    if (fd < 0) {
        problem = reason(errno);
        temporary_.clear();
        return false;
    }
    if (::fchmod(fd, newFileMode()) != 0 || !(stream_ = ::fdopen(fd, "w"))) {
        problem = reason(errno);
        ::close(fd);
        ::unlink(temporary_.c_str());
        temporary_.clear();
        return false;
    }
    return true;
}

bool replaced_file::place(std::string& problem)
{
    if (!stream_ || inPlace_)
        return true;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        problem = reason(errno);
        return false;
    }
    inPlace_ = true;
    temporary_.clear();
    return true;
}

bool replaced_file::close(bool keep, std::string& problem)
{
    if (!stream_)
        return true;
    errno = 0;
    const bool written = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
    const int writeError = errno;
    const bool closed = std::fclose(stream_) == 0;
    const int closeError = errno;
    stream_ = nullptr;
    bool ok = written && closed;
    if (!ok)
        problem = reason(written ? closeError : writeError);
    if (!temporary_.empty()) {
        if (ok && keep && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
            problem = reason(errno);
            ok = false;
        }
        if (!ok || !keep)
            ::unlink(temporary_.c_str());
        temporary_.clear();
    }
    return ok;
}

bool writeWholeFile(const std::string& path, const std::string& text, std::string& problem)
{
    replaced_file file;
    if (!file.open(path, problem))
        return false;
    if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size()) {
        problem = reason(errno);
        return false;
    }
    return file.close(true, problem);
}

bool temporaryBeside(const std::string& target, std::string& temporary, std::string& problem)
{
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    temporary = folder + "." + name.substr(0, 200) + ".XXXXXX" + extension;
    const int fd = ::mkstemps(&temporary[0], int(extension.size()));
    if (fd < 0) {
        problem = reason(errno);
        return false;
    }
    const bool moded = ::fchmod(fd, newFileMode()) == 0;
    const int error = errno;
    ::close(fd);
    if (!moded) {
        problem = reason(error);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}
