#include "platform/Allocator.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>

namespace tarvo {

namespace {

bool unset(const char* name)
{
    const char* value = std::getenv(name);
    return !value || !*value;
}

} // namespace

void setUpAllocator()
{
    static std::atomic<bool> done {false};
    if (done.exchange(true)) return;
    // Every thread that allocates would get an arena of its own (up to eight a core), and what a
    // backup's many threads leave in theirs stays with the window long after it.
    if (unset("MALLOC_ARENA_MAX")) ::mallopt(M_ARENA_MAX, 4);
    // glibc raises both thresholds each time a large block is freed (up to 32 MiB for a block of
    // its own and 64 MiB for what an arena keeps at its end), and malloc_trim gives back the free
    // end only of the main arena: after a backup of a card of many files the other arenas kept
    // around 80 MiB of free memory at their ends, resident for good, with 12 MiB in use. Fixed
    // thresholds make every free give back an arena's end beyond 1 MiB; blocks of 4 MiB and more
    // (what a file read or a report's text can reach) get pages of their own, gone when freed.
    if (unset("MALLOC_TRIM_THRESHOLD_")) ::mallopt(M_TRIM_THRESHOLD, 1 << 20);
    if (unset("MALLOC_MMAP_THRESHOLD_")) ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
}

} // namespace tarvo
