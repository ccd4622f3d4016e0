// The numeric code starts from a clean upper AVX state, whatever the drawing code left.
#include <cpuid.h>

#include "common/test_support.h"
#include "numerics/vector_registers.h"

namespace {

// XGETBV with ECX = 1 tells which register states are in use; bit 2 is the upper
// halves of the YMM registers. Not every processor can tell.
bool canTellAvxInUse()
{
    unsigned a, b, c, d;
    if (!__builtin_cpu_supports("avx") || !__get_cpuid_count(0xd, 1, &a, &b, &c, &d))
        return false;
    return (a & (1u << 2)) != 0;
}

bool upperHalvesInUse()
{
    unsigned low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
    return (low & (1u << 2)) != 0;
}

}  // namespace

TEST(VectorState, UpperHalvesAreCleared)
{
    if (!canTellAvxInUse())
        GTEST_SKIP() << "the processor cannot report its AVX state";
    // What a library's AVX code without a final vzeroupper leaves behind.
    __asm__ volatile("vpcmpeqd %%ymm0, %%ymm0, %%ymm0" ::: "xmm0");
    ASSERT_TRUE(upperHalvesInUse());
    clearUpperVectorState();
    EXPECT_FALSE(upperHalvesInUse());
}
