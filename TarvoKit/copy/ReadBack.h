#pragma once
// Helpers of the uncached reads of the engine (the read-back itself is DestWriter::verify).

#include <cstdint>

namespace tarvo::ReadBack {

// Reads up to size bytes at offset into an aligned buffer, continuing after short reads and
// repeating reads interrupted by a signal; stops early only at the end of the file. A direct
// descriptor that cannot go on at an unaligned offset leaves direct mode (direct becomes false).
// Returns the bytes read, or -1 with errno set.
int64_t readChunk(int fd, void* buffer, int64_t size, int64_t offset, bool& direct);

} // namespace tarvo::ReadBack
