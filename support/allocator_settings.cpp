#include "support/allocator_settings.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void keepFreedMemoryForReuse()
{
#if defined(__GLIBC__)
    // Freed memory at the top of the heap is kept up to 512 MiB, and every block comes
    // from the heap rather than from a mapping of its own, which would be unmapped on
    // free and fault in page by page again for the next frame.
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    mallopt(M_MMAP_MAX, 0);
#endif
}
