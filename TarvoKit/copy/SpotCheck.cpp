#include "copy/SpotCheck.h"

#include "copy/ReadBack.h"
#include "foundation/IO.h"
#include "platform/Beside.h"
#include "platform/DoorStep.h"
#include "platform/FileCalls.h"

#include <xxhash.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace tarvo::SpotCheck {

namespace {

// One request of a whole read: large enough that a card reads at its full speed, made of whole
// blocks so that no block is split between two reads.
constexpr int64_t wholeRequest = 16 * 1024 * 1024;

// The recorded blocks must lie within the file as recorded.
bool fits(int64_t fileSize, int64_t blockSize, int64_t count)
{
    if (blockSize <= 0 || fileSize < 0) return false;
    return count == 0 || (count - 1) * blockSize < std::max<int64_t>(fileSize, 1);
}

struct CardFile {
    UniqueFd fd;
    bool direct = false;
};

// The card file opened for uncached reads that leave its access time alone; none when it cannot
// be opened or no longer has the recorded size.
std::optional<CardFile> open(const QString& path, int64_t fileSize)
{
    const FileCalls::DirectFd opened = FileCalls::openDirect(path, O_RDONLY | O_NOATIME);
    if (opened.fd < 0) return std::nullopt;
    CardFile f{UniqueFd(opened.fd), opened.direct};
    struct stat st {};
    if (::fstat(f.fd.get(), &st) != 0 || int64_t(st.st_size) != fileSize) return std::nullopt;
    return f;
}

// Whether the bytes read from `offset` (a block boundary) hash block by block as recorded.
bool sameBlocks(const char* data, int64_t offset, int64_t length, int64_t blockSize,
                const std::vector<uint64_t>& blocks)
{
    for (int64_t at = 0; at < length; at += blockSize) {
        const int64_t n = std::min(blockSize, length - at);
        if (XXH3_64bits(data + at, size_t(n)) != blocks[size_t((offset + at) / blockSize)]) return false;
    }
    return true;
}

} // namespace

std::vector<int64_t> blocksToRead(int64_t count, int64_t blockSize, int64_t budget)
{
    std::vector<int64_t> out;
    if (count <= 0 || blockSize <= 0) return out;
    // A recorded hash covers its whole block: a sample smaller than a block could be compared
    // with nothing, so samples are whole blocks. The budget therefore cannot hold the count of
    // samples down where blocks are large (16 MiB blocks against 8 MiB would leave only the first
    // and the last, and a change anywhere between unseen); it only adds samples where blocks are
    // small. The count is odd, so that the middle of the file is always read.
    int64_t spread = std::max(minSpread, std::max<int64_t>(budget, 0) / blockSize);
    if (spread % 2 == 0) --spread;
    if (count - 2 <= spread) {
        for (int64_t b = 0; b < count; ++b) out.push_back(b);
        return out;
    }
    out.push_back(0);
    for (int64_t j = 1; j <= spread; ++j) out.push_back(j * (count - 1) / (spread + 1));
    out.push_back(count - 1);
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool matches(const QString& path, int64_t fileSize, int64_t blockSize, const std::vector<uint64_t>& blocks,
             int64_t budget, const SampleProgress& read)
{
    const int64_t count = int64_t(blocks.size());
    if (!fits(fileSize, blockSize, count)) return false;
    if (count == 0) return true;
    std::optional<CardFile> f = open(path, fileSize);
    if (!f) return false;

    std::unique_ptr<void, FreeDeleter> buffer(IO::allocateAligned(size_t(blockSize)));
    const std::vector<int64_t> toRead = blocksToRead(count, blockSize, budget);
    const auto lengthOf = [&](int64_t b) { return std::min(blockSize, fileSize - b * blockSize); };
    int64_t total = 0, done = 0;
    for (const int64_t b : toRead) total += lengthOf(b);
    for (const int64_t b : toRead) {
        const int64_t offset = b * blockSize;
        const int64_t length = lengthOf(b);
        const int64_t got = ReadBack::readChunk(f->fd.get(), buffer.get(), ReadBack::requestFor(length, blockSize),
                                                offset, f->direct, length);
        if (!f->direct) FileCalls::evictRange(f->fd.get(), offset, length);
        if (got < length) return false;
        if (XXH3_64bits(buffer.get(), size_t(length)) != blocks[size_t(b)]) return false;
        done += length;
        if (read) read(done, total);
    }
    return true;
}

int64_t bytesOfAll(int64_t fileSize, int64_t blockSize, int64_t count)
{
    if (count <= 0 || blockSize <= 0 || fileSize <= 0) return 0;
    return std::min(fileSize, count * blockSize);
}

bool matchesAll(const QString& path, int64_t fileSize, int64_t blockSize, const std::vector<uint64_t>& blocks,
                const Progress& progress)
{
    const int64_t count = int64_t(blocks.size());
    if (!fits(fileSize, blockSize, count)) return false;
    const int64_t end = bytesOfAll(fileSize, blockSize, count);
    if (end == 0) return true;
    std::optional<CardFile> f = open(path, fileSize);
    // A read whose disk was given up while it waited in the open reads nothing more there.
    if (!f || !DoorStep::stillAsked()) return false;

    const int64_t request = blockSize * std::max<int64_t>(1, wholeRequest / blockSize);
    const int64_t bufferSize = std::min(request, ReadBack::requestFor(end, request));
    const bool several = end > request;
    // Two buffers when the file takes more than one request: the next stretch is read while the
    // one before is hashed, so that hashing does not add to the time the card takes.
    std::unique_ptr<void, FreeDeleter> buffers[2] = {
        std::unique_ptr<void, FreeDeleter>(IO::allocateAligned(size_t(bufferSize))),
        std::unique_ptr<void, FreeDeleter>(several ? IO::allocateAligned(size_t(bufferSize)) : nullptr)};
    bool pending = false;
    bool same = true;
    std::optional<Beside> beside;
    const auto settle = [&] {
        if (pending) beside->wait();
        pending = false;
        return same;
    };

    int cur = 0;
    for (int64_t offset = 0; offset < end; offset += request, cur ^= 1) {
        const int64_t length = std::min(request, end - offset);
        char* data = static_cast<char*>(buffers[cur].get());
        const int64_t got = ReadBack::readChunk(f->fd.get(), data, ReadBack::requestFor(length, request), offset,
                                                f->direct, length);
        if (!f->direct) FileCalls::evictRange(f->fd.get(), offset, length);
        if (!settle() || got < length) return false;
        if (progress && !progress(length)) return false;
        if (offset + length < end) {
            if (!beside) beside.emplace(QStringLiteral("card check"));
            pending = true;
            beside->start([&same, data, offset, length, blockSize, &blocks] {
                same = sameBlocks(data, offset, length, blockSize, blocks);
            });
        } else {
            same = sameBlocks(data, offset, length, blockSize, blocks);
        }
    }
    return settle();
}

std::optional<std::vector<uint64_t>> blocksOf(const QString& path, int64_t fileSize, int64_t blockSize,
                                              const Progress& progress)
{
    if (blockSize <= 0 || fileSize < 0) return std::nullopt;
    std::optional<CardFile> f = open(path, fileSize);
    if (!f) return std::nullopt;
    std::vector<uint64_t> blocks;
    if (fileSize == 0) return blocks;
    const int64_t request = blockSize * std::max<int64_t>(1, wholeRequest / blockSize);
    const int64_t bufferSize = std::min(request, ReadBack::requestFor(fileSize, request));
    std::unique_ptr<void, FreeDeleter> buffer(IO::allocateAligned(size_t(bufferSize)));
    for (int64_t offset = 0; offset < fileSize; offset += request) {
        const int64_t length = std::min(request, fileSize - offset);
        char* data = static_cast<char*>(buffer.get());
        const int64_t got = ReadBack::readChunk(f->fd.get(), data, ReadBack::requestFor(length, request), offset,
                                                f->direct, length);
        if (!f->direct) FileCalls::evictRange(f->fd.get(), offset, length);
        if (got < length) return std::nullopt;
        if (progress && !progress(length)) return std::nullopt;
        for (int64_t at = 0; at < length; at += blockSize)
            blocks.push_back(XXH3_64bits(data + at, size_t(std::min(blockSize, length - at))));
    }
    return blocks;
}

} // namespace tarvo::SpotCheck
