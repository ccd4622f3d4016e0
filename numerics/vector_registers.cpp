#include "numerics/vector_registers.h"

// Out of line, so that no vector register holds a value across the instruction.
__attribute__((noinline)) void clearUpperVectorState()
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool hasAvx = __builtin_cpu_supports("avx");
    if (hasAvx)
        __asm__ volatile("vzeroupper" ::: "memory");
#endif
}
