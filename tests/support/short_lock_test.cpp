// The spinning lock still excludes: both when waiters get it while spinning and when a
// holder keeps it past the spin and they have to sleep.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/short_lock.h"

TEST(ShortLock, ExcludesWhetherWaitersSpinOrSleep)
{
    struct hold_case {
        const char* name;
        std::chrono::microseconds hold;  // inside the section, besides the count
        int rounds;
    };
    const hold_case cases[] = {
        {"short sections: waiters get the lock while spinning", std::chrono::microseconds(0), 20000},
        {"long sections: waiters sleep", short_lock::spinLimit * 4, 40},
    };
    for (const hold_case& c : cases) {
        short_lock lock;
        long counter = 0;  // plain: a lost update shows a section entered twice
        int inside = 0;
        bool overlapped = false;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int r = 0; r < c.rounds; ++r) {
                    std::lock_guard<short_lock> guard(lock);
                    overlapped = overlapped || inside != 0;
                    ++inside;
                    const long seen = counter;
                    if (c.hold.count() > 0)
                        std::this_thread::sleep_for(c.hold);
                    counter = seen + 1;
                    --inside;
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(counter, 4L * c.rounds) << c.name;
        EXPECT_FALSE(overlapped) << c.name;
    }
}
