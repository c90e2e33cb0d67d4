// The card's side of the verification: a block of a card file read again for the diagnosis of a
// copy that failed. The card is the source, read by its path as the copy read it; nothing here
// reads a destination (those are read through the card folders the run holds).

#include "verify/VerifySession.h"

#include "foundation/IO.h"
#include "platform/FileCalls.h"

#include <xxhash.h>

#include <algorithm>
#include <memory>

namespace tarvo {

std::optional<uint64_t> VerifySession::readCardBlock(const QString& path, int64_t block, int64_t blockSize)
{
    // Never touches the card's access times; the block's cached pages are dropped first so the
    // bytes hashed are what the card gives now, not what memory kept from the copy.
    const int fd = FileCalls::openForReading(path);
    if (fd < 0) return std::nullopt;
    const int64_t size = std::max<int64_t>(blockSize, 0);
    std::unique_ptr<void, FreeDeleter> buffer(IO::allocateAligned(size_t(std::max<int64_t>(size, 4096))));
    const int64_t offset = block * size;
    if (size > 0) FileCalls::evictRange(fd, offset, size);
    int64_t got = 0;
    if (size > 0) {
        got = FileCalls::readAll(fd, buffer.get(), size_t(size), offset);
        if (got < 0) {
            FileCalls::closeFile(fd);
            return std::nullopt;
        }
    }
    FileCalls::closeFile(fd);
    return uint64_t(XXH3_64bits(buffer.get(), size_t(got)));
}


} // namespace tarvo
