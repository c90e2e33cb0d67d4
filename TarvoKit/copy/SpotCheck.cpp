#include "copy/SpotCheck.h"

#include "copy/ReadBack.h"
#include "foundation/IO.h"
#include "platform/FileCalls.h"

#include <xxhash.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace tarvo::SpotCheck {

std::vector<int64_t> blocksToRead(int64_t count, int64_t blockSize, int64_t budget)
{
    std::vector<int64_t> out;
    if (count <= 0 || blockSize <= 0) return out;
    const int64_t between = std::clamp<int64_t>((budget - 2 * blockSize) / blockSize, 0, 4);
    out.push_back(0);
    for (int64_t j = 1; j <= between; ++j) out.push_back(j * (count - 1) / (between + 1));
    out.push_back(count - 1);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool matches(const QString& path, int64_t fileSize, int64_t blockSize, const std::vector<uint64_t>& blocks,
             int64_t budget)
{
    if (blockSize <= 0 || fileSize < 0) return false;
    const int64_t count = int64_t(blocks.size());
    if (count == 0) return true;
    // The recorded blocks must lie within the file as recorded.
    if ((count - 1) * blockSize >= std::max<int64_t>(fileSize, 1)) return false;

    const FileCalls::DirectFd opened = FileCalls::openDirect(path, O_RDONLY | O_NOATIME);
    if (opened.fd < 0) return false;
    UniqueFd fd(opened.fd);
    bool direct = opened.direct;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || int64_t(st.st_size) != fileSize) return false;

    std::unique_ptr<void, FreeDeleter> buffer(IO::allocateAligned(size_t(blockSize)));
    for (const int64_t b : blocksToRead(count, blockSize, budget)) {
        const int64_t offset = b * blockSize;
        const int64_t length = std::min(blockSize, fileSize - offset);
        const int64_t got = ReadBack::readChunk(fd.get(), buffer.get(), ReadBack::requestFor(length, blockSize),
                                                offset, direct, length);
        if (!direct) FileCalls::evictRange(fd.get(), offset, length);
        if (got < length) return false;
        if (XXH3_64bits(buffer.get(), size_t(length)) != blocks[size_t(b)]) return false;
    }
    return true;
}

} // namespace tarvo::SpotCheck
