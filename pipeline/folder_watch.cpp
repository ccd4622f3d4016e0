#include "pipeline/folder_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

folder_watch::~folder_watch()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool folder_watch::start(const std::string& folder)
{
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ < 0)
        return false;
    // IN_CLOSE_WRITE: a writer closed the file; IN_MOVED_TO: a whole file renamed in.
    if (::inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        errno = error;
        return false;
    }
    return true;
}

folder_watch::event folder_watch::next(int timeoutMs, std::string& name)
{
    if (fd_ < 0)
        return event::failed;
    for (;;) {
        while (offset_ < pending_.size()) {
            // Copied out: the string's bytes need not be aligned for the record.
            inotify_event e;
            std::memcpy(&e, pending_.data() + offset_, sizeof e);
            const char* text = pending_.data() + offset_ + sizeof e;
            offset_ += sizeof e + e.len;
            if (e.mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))
                return event::failed;
            if ((e.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) && !(e.mask & IN_ISDIR) && e.len > 0) {
                name.assign(text, ::strnlen(text, e.len));   // NUL-padded
                return event::file;
            }
        }
        pending_.clear();
        offset_ = 0;
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready == 0 || (ready < 0 && errno == EINTR))
            return event::timeout;
        if (ready < 0)
            return event::failed;
        char buffer[16384];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return event::timeout;
        if (n <= 0)
            return event::failed;
        pending_.assign(buffer, size_t(n));
    }
}
