#pragma once
// Disk and hash speed tests: how fast a card reads, how fast a destination writes and reads back,
// and how fast data hashes in memory. The disk tests bypass the page cache (direct I/O, or a
// flush and an eviction where the file system refuses it), so that their figures come from the
// disk and not from memory. Every test runs on the caller's thread and stops between blocks when
// its is-cancelled query says so (CancelledError).

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace tarvo {

namespace Bench {

struct Line {
    QString label;
    int64_t bytes = 0;
    double seconds = 0;

    // formatRate: "150 MB/s", or "\u2014" when nothing was read or no time was taken.
    QString rate() const;
};

using CancelQuery = std::function<bool()>;

// Reads a file, or a folder's files largest first, up to `limit` bytes per block size. Throws
// IOError ("open", "read"), TarvoError (a folder without files) or CancelledError.
std::vector<Line> read(const QString& path, int64_t limit, const std::vector<int64_t>& blockSizes,
                       const CancelQuery& isCancelled);

// Writes `size` bytes to a new file "<dir>/.tarvo-bench-<pid>", flushes it, reads it back while
// hashing, and removes it: the write line, then the read-back line. The file is created
// exclusively and never through a link; only a file this test created is ever removed, also when
// it fails or is cancelled. Throws IOError ("open", "read", "write", "fsync") or CancelledError.
std::vector<Line> write(const QString& dir, int64_t size, int64_t blockSize, const CancelQuery& isCancelled);

// Hashes a buffer of `size` random bytes eight times with XXH64.
Line hash(int64_t size);

// "64 KB", "16 MB".
QString blockLabel(int64_t blockSize);

// The path of the write test's file in a folder.
QString benchFilePath(const QString& dir);

} // namespace Bench
} // namespace tarvo
