#pragma once
// How the C allocator keeps and gives back memory in this program: set once at the start, before
// any thread is made, by the application and by whatever measures it.

namespace tarvo {

// A few arenas shared by all threads (four, unless MALLOC_ARENA_MAX is set), and fixed
// thresholds for giving memory back (unless MALLOC_TRIM_THRESHOLD_ or MALLOC_MMAP_THRESHOLD_ are
// set). Calls after the first do nothing.
void setUpAllocator();

} // namespace tarvo
