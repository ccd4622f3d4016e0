// The tests' scratch folders follow TMPDIR, as every program's do.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "common/test_support.h"

// Points TMPDIR at one scratch folder, creates a second inside it, and checks that the second is
// gone once its scope ends.
TEST(TempDir, IsMadeUnderTmpdirAndRemovedWithItsFiles)
{
    TempDir outer;
    const char* saved = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string previous = saved ? saved : "";
    ::setenv("TMPDIR", outer.path().c_str(), 1);
    std::string inner;
    {
        TempDir dir;
        inner = dir.path();
        ASSERT_EQ(inner.rfind(outer.path() + "/rumo-test-", 0), 0u) << inner;
        // A subfolder holding a file makes removal recurse, since rmdir fails on a non-empty
        // folder.
        ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
        writeText(dir.file("sub/file"), "x");
    }
    if (saved)
        ::setenv("TMPDIR", previous.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    struct stat info {};
    EXPECT_NE(::stat(inner.c_str(), &info), 0);
}
