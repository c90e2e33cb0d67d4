// What the allocator keeps once a thread's work is over: with the program's set-up, the memory a
// thread freed goes back to the system at once, even after a large block raised glibc's own
// thresholds (the fault that kept some 80 MiB resident after a backup of 20,000 files).
#include "platform/Allocator.h"

#include <malloc.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The bytes the allocator holds free, in every arena.
size_t heldFree() { return ::mallinfo2().fordblks; }

} // namespace

TEST(Allocator, AThreadsFreedMemoryDoesNotStayWithTheAllocator)
{
    if (std::getenv("MALLOC_TRIM_THRESHOLD_") || std::getenv("MALLOC_MMAP_THRESHOLD_"))
        GTEST_SKIP() << "the allocator's thresholds are set from the environment";
    tarvo::setUpAllocator();
    const size_t before = heldFree();
    std::thread([] {
        // A large block of its own, freed: glibc would raise what an arena may keep free at its
        // end to twice its size.
        void* large = std::malloc(24 << 20);
        ASSERT_NE(large, nullptr);
        static_cast<volatile char*>(large)[0] = 1;
        std::free(large);
        // Then 20 MiB of small blocks (above the thread cache's sizes), freed in the reverse order
        // so that they join the arena's free end.
        std::vector<void*> blocks;
        for (int i = 0; i < 10000; ++i) {
            blocks.push_back(std::malloc(2048));
            ASSERT_NE(blocks.back(), nullptr);
            static_cast<volatile char*>(blocks.back())[0] = 1;
        }
        for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
    }).join();
    const size_t after = heldFree();
    EXPECT_LT(after, before + (4u << 20)) << "the allocator keeps " << (after - before) / 1024
                                          << " KiB a finished thread freed";
}
