#include "verify/BlockReads.h"

#include "foundation/BlockMath.h"
#include "foundation/CacheProbe.h"
#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "platform/FileCalls.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::BlockReads {

namespace {

// Direct reads need offsets and lengths aligned to the device's logical block; a page is a safe
// multiple of every logical block size in use.
constexpr int64_t directAlignment = 4096;

// Drops the cached pages that hold any byte of [at, at + length). The system keeps partly covered
// pages at the ends of a range, so the range is widened to whole pages first.
void evictAround(int fd, int64_t at, int64_t length)
{
    static const int64_t page = std::max<int64_t>(4096, ::sysconf(_SC_PAGESIZE));
    const int64_t start = at / page * page;
    const int64_t end = BlockMath::blocksFor(at + length, page) * page;
    FileCalls::evictRange(fd, start, end - start);
}

// One open destination file and how its reads get past the page cache.
struct Reader {
    QString path;
    int fd = -1;
    bool direct = false;       // the descriptor is in O_DIRECT mode now
    bool openedDirect = false; // it was opened so and should return to it after a tail read
    bool buffered = false;     // some bytes were read through the page cache

    // Reads up to `size` bytes at `offset`, continuing after short reads, stopping only at the end
    // of the file. Buffered reads drop the range's cached pages first, so that they come from the
    // disk, and again afterwards, so that verification does not fill the memory.
    int64_t readBlock(char* buffer, int64_t size, int64_t offset)
    {
        int64_t done = 0;
        while (done < size) {
            const int64_t at = offset + done;
            const int64_t want = size - done;
            if (direct && ((at % directAlignment) != 0 || (want % directAlignment) != 0)) {
                // Only the tail of a file gets here (an unaligned end): finish it buffered.
                if (FileCalls::setDirect(fd, false) == 0) direct = false;
            }
            if (!direct) evictAround(fd, at, want);
            const ssize_t n = ::pread(fd, buffer + done, size_t(want), off_t(at));
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EINVAL && direct && FileCalls::setDirect(fd, false) == 0) {
                    direct = false;
                    continue;
                }
                const int err = errno;
                throw IOError(QStringLiteral("read"), path, err);
            }
            if (n == 0) break;
            if (!direct) {
                buffered = true;
                evictAround(fd, at, n);
            }
            done += n;
        }
        // A tail read left direct mode; the next block starts aligned again.
        if (openedDirect && !direct && FileCalls::setDirect(fd, true) == 0) direct = true;
        return done;
    }
};

} // namespace

Completion complete(const QString& path, BlockVerifier& verifier, const std::function<bool()>& beforeBlock,
                    const std::function<bool()>& isCancelled, const std::function<void(int64_t)>& progress,
                    ReadFaults* faults)
{
    // Everything already verified through the tap: the file need not be opened at all.
    if (verifier.lengthObserved() && verifier.finish().isVerified()) return {BlockOutcome::verified(), false};

    // May push the file's pages out of the cache as a side effect.
    const bool fromDisk = CacheProbe::readsFromDisk(path);

    const int64_t blockSize = verifier.manifest().blockSize;
    // Block lists are only ever made with a positive block size; without one nothing can be read.
    if (blockSize <= 0) return {verifier.finish(), false};
    // Direct reads of whole blocks need a block size that is a multiple of the alignment.
    const bool wantDirect = !(faults && faults->refuseDirect()) && blockSize > 0 && blockSize % directAlignment == 0;
    Reader reader;
    reader.path = path;
    if (wantDirect) {
        const FileCalls::DirectFd d = FileCalls::openDirect(path, O_RDONLY | O_NOATIME);
        reader.fd = d.fd;
        reader.direct = d.direct;
    } else {
        reader.fd = FileCalls::openFile(path, O_RDONLY | O_NOATIME);
    }
    if (reader.fd < 0) {
        const int err = errno;
        throw IOError(QStringLiteral("open"), path, err);
    }
    reader.openedDirect = reader.direct;
    UniqueFd fd(reader.fd);

    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        const int err = errno;
        throw IOError(QStringLiteral("stat"), path, err);
    }
    verifier.observeLength(int64_t(st.st_size));

    const int64_t bufferSize = std::max<int64_t>(4096, blockSize);
    std::unique_ptr<char, FreeDeleter> buffer(static_cast<char*>(IO::allocateAligned(size_t(bufferSize))));

    bool readData = false;
    BlockOutcome outcome = BlockOutcome::incomplete();
    for (int pass = 1; pass <= 2; ++pass) {
        const std::vector<ByteRange> ranges = verifier.missingRanges();
        for (const ByteRange& range : ranges) {
            for (int64_t p = range.offset; p < range.end(); p += blockSize) {
                if ((isCancelled && isCancelled()) || (beforeBlock && !beforeBlock())) throw CancelledError();
                if (faults) faults->beforeBlockRead(path);
                const int64_t n = reader.readBlock(buffer.get(), blockSize, p);
                if (n == 0) break; // the file ends early; its length already tells
                verifier.feed(p, buffer.get(), n);
                if (progress) progress(n);
                readData = true;
            }
        }
        outcome = verifier.finish();
        // A wrong length is final; a mismatch earns one more read of what is not verified.
        if (outcome.isSizeDiffers() || !outcome.isMismatch()) break;
    }
    // Direct reads never come from memory; buffered ones only when the probe showed the file out
    // of the cache.
    return {outcome, readData && reader.buffered && !fromDisk};
}

DestFileResult result(const BlockVerifier& verifier, const BlockOutcome& outcome)
{
    DestFileResult r;
    switch (outcome.kind) {
    case BlockOutcome::Kind::verified:
        r.state = FileState::verified;
        break;
    case BlockOutcome::Kind::incomplete:
        r.state = FileState::written;
        break;
    case BlockOutcome::Kind::mismatch: {
        const int64_t b = outcome.block();
        const auto& blocks = verifier.manifest().blocks;
        const uint64_t source = b >= 0 && b < int64_t(blocks.size()) ? blocks[size_t(b)] : 0;
        r.state = FileState::failed;
        r.error = QStringLiteral("HASH MISMATCH: block ") + QString::number(b) + QStringLiteral(" dest ")
                  + hex64(verifier.diskHash(b).value_or(0)) + QStringLiteral(" != source ") + hex64(source);
        break;
    }
    case BlockOutcome::Kind::sizeDiffers:
        r.state = FileState::failed;
        r.error = QStringLiteral("size mismatch: ") + QString::number(outcome.onDisk()) + QStringLiteral(" != ")
                  + QString::number(verifier.manifest().size);
        break;
    }
    return r;
}

} // namespace tarvo::BlockReads
