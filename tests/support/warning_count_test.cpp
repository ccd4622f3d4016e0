// The numeric code's warning lines: printed as messages, or counted on the thread that
// asks for it (and printed only when it says so), nested counts restoring the outer one.
#include <thread>

#include "common/test_support.h"
#include "support/messages.h"

TEST(WarningCount, CountsThisThreadsWarningsAndPrintsOnlyWhenAsked)
{
    EXPECT_EQ(capturedStdout([] { printWarning("w"); }), "w\n");
    std::string out = capturedStdout([] {
        const warning_count outer(false);
        printWarning("a");
        {
            const warning_count inner(true);
            printWarning("b");
            printWarning("c");
            EXPECT_EQ(inner.count(), 2);
        }
        printWarning("d");
        EXPECT_EQ(outer.count(), 2);
        // Another thread counts nothing here.
        std::thread([] { printWarning("e"); }).join();
        EXPECT_EQ(outer.count(), 2);
    });
    EXPECT_EQ(out, "b\nc\ne\n");
    EXPECT_EQ(capturedStdout([] { printWarning("f"); }), "f\n");
}

// The readers' notes: dropped while a notes_off that drops them lives, on its thread alone.
TEST(NotesOff, DropsThisThreadsNotesWhenAsked)
{
    const std::string out = capturedStdout([] {
        printNote("a");
        {
            const notes_off kept(false);
            printNote("b");
            const notes_off dropped(true);
            printNote("c");
            std::thread([] { printNote("d"); }).join();
            {
                const notes_off inner(false);
                printNote("e");
            }
        }
        printNote("f");
    });
    EXPECT_EQ(out, "a\nb\nd\nf\n");
}
