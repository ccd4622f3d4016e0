#pragma once
// A mutex for sections that hold it a few microseconds (one line written, a slot taken).
// A waiter first tries again for up to spinLimit before it sleeps: on a virtual machine,
// putting a waiting thread to sleep and waking it again costs tens of microseconds, far
// more than the section, and parallel jobs met at these locks often enough to lose a few
// per cent of their time that way. Usable with std::lock_guard and std::unique_lock.
#include <chrono>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

class short_lock {
public:
    static constexpr std::chrono::microseconds spinLimit{50};

    void lock()
    {
        if (mutex_.try_lock())
            return;
        const auto end = std::chrono::steady_clock::now() + spinLimit;
        do {
            for (int i = 0; i < 32; ++i)
                relax();
            if (mutex_.try_lock())
                return;
        } while (std::chrono::steady_clock::now() < end);
        mutex_.lock();
    }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }

private:
    static void relax()
    {
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#endif
    }

    std::mutex mutex_;
};
