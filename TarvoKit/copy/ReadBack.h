#pragma once
// Helpers of the uncached reads of the engine (the read-back itself is DestWriter::verify).

#include <cstdint>

namespace tarvo::ReadBack {

// Reads up to size bytes at offset into an aligned buffer, continuing after short reads and
// repeating reads interrupted by a signal; stops early at the end of the file, or as soon as
// `enough` bytes are in (when given: what is left of the file, so that its short last read is
// not followed by one more that only finds the end). A direct descriptor that cannot go on at an
// unaligned offset leaves direct mode (direct becomes false); one answered EAGAIN (a copy opened
// non-blocking) is made blocking and read again. Returns the bytes read, or -1 with
// errno set.
int64_t readChunk(int fd, void* buffer, int64_t size, int64_t offset, bool& direct, int64_t enough = -1);

// How much to ask of one read of a file that has `left` bytes from here: all of it, rounded up
// to the direct-I/O unit, at most one chunk. A small file is read with a small request, never a
// whole chunk (which costs the disk and the system far more than the bytes it brings).
int64_t requestFor(int64_t left, int64_t chunk);

} // namespace tarvo::ReadBack
