#include "verify/BlockReads.h"

#include "foundation/BlockMath.h"
#include "foundation/CacheProbe.h"
#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "foundation/Messages.h"
#include "platform/FileCalls.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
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


} // namespace

namespace {

// The error number a refused open is told with where the caller knows only error numbers.
int refusalCode(FileCalls::CopyRefusal why)
{
    switch (why) {
    case FileCalls::CopyRefusal::link: return ELOOP;
    case FileCalls::CopyRefusal::otherDisk:
    case FileCalls::CopyRefusal::otherFolder:
    case FileCalls::CopyRefusal::replaced: return EXDEV;
    case FileCalls::CopyRefusal::notRegular:
    case FileCalls::CopyRefusal::none: break;
    }
    return EINVAL;
}

} // namespace

DiskReader DiskReader::beneath(int folderFd, const QString& base, const QString& relative, bool direct)
{
    const QString path = base + QLatin1Char('/') + relative;
    // Outside input names the file: no link anywhere below the folder is followed, the path may
    // not climb out of it, opening never waits (a FIFO would otherwise hang here), and only a
    // plain file is read.
    const FileCalls::CopyFd opened = FileCalls::openCopyAt(folderFd, relative, direct);
    if (opened.refusal != FileCalls::CopyRefusal::none)
        throw IOError(QStringLiteral("open"), path, refusalCode(opened.refusal));
    if (opened.file.fd < 0) throw IOError(QStringLiteral("open"), path, opened.error);
    return DiskReader(path, UniqueFd(opened.file.fd), opened.file.direct);
}

FileCalls::CopyFd openCopy(const CopyPlace& place, bool direct)
{
    FileCalls::CopyFd none;
    const int folder = place.held ? place.held->fd() : -1;
    if (folder < 0) {
        none.error = EBADF;
        return none;
    }
    // The number of a descriptor let go when its run ended may have been given to another folder
    // since: the folder it leads to must still be the one the copy was written into.
    if (place.written) {
        struct stat now {};
        if (::fstat(folder, &now) != 0) {
            none.error = errno;
            return none;
        }
        if (now.st_dev != place.written->device || now.st_ino != place.written->inode) {
            none.refusal = FileCalls::CopyRefusal::otherFolder;
            return none;
        }
    }
    // Read through the folder held, but judged only while its path still leads to it: the copies
    // at that path are the ones the report speaks of, and a folder put in its place (a link, a
    // copy of the same bytes) holds none that was verified.
    if (place.held->replaced()) {
        none.refusal = FileCalls::CopyRefusal::otherFolder;
        return none;
    }
    return FileCalls::openCopyAt(folder, place.relative, direct, place.copy);
}

DiskReader DiskReader::copy(const CopyPlace& place, bool direct)
{
    const QString path = place.path();
    const FileCalls::CopyFd opened = openCopy(place, direct);
    if (opened.refusal != FileCalls::CopyRefusal::none) throw IOError(Msg::copyNotAsWritten(path, opened.refusal));
    if (opened.file.fd < 0) throw IOError(QStringLiteral("open"), path, opened.error);
    return DiskReader(path, UniqueFd(opened.file.fd), opened.file.direct);
}

CopyPlace CopyPlace::in(const CardFolder& held, const QString& relative, const std::optional<FileCalls::FileId>& copy)
{
    return CopyPlace{held.path(), held, relative, held.fileId(), copy};
}

CopyPlace CopyPlace::of(const QString& path)
{
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    const QString folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
    return CopyPlace{folder, CardFolder::open(folder, folder), path.mid(slash + 1), std::nullopt, std::nullopt};
}

DiskReader::DiskReader(const QString& path, UniqueFd fd, bool direct)
    : path_(path), fd_(std::move(fd)), direct_(direct), openedDirect_(direct)
{
}

int64_t DiskReader::read(char* buffer, int64_t size, int64_t offset)
{
    const int fd = fd_.get();
    int64_t done = 0;
    while (done < size) {
        const int64_t at = offset + done;
        const int64_t want = size - done;
        if (direct_ && ((at % directAlignment) != 0 || (want % directAlignment) != 0)) {
            // Only the tail of a file gets here (an unaligned end): finish it buffered.
            if (FileCalls::setDirect(fd, false) == 0) direct_ = false;
        }
        if (!direct_) evictAround(fd, at, want);
        const ssize_t n = ::pread(fd, buffer + done, size_t(want), off_t(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EINVAL && direct_ && FileCalls::setDirect(fd, false) == 0) {
                direct_ = false;
                continue;
            }
            const int err = errno;
            throw IOError(QStringLiteral("read"), path_, err);
        }
        if (n == 0) break;
        if (!direct_) {
            buffered_ = true;
            evictAround(fd, at, n);
        }
        done += n;
    }
    // A tail read left direct mode; the next block starts aligned again.
    if (openedDirect_ && !direct_ && FileCalls::setDirect(fd, true) == 0) direct_ = true;
    return done;
}

Completion complete(const QString& path, BlockVerifier& verifier, const std::function<bool()>& beforeBlock,
                    const std::function<bool()>& isCancelled, const std::function<void(int64_t)>& progress,
                    ReadFaults* faults)
{
    return complete(CopyPlace::of(path), verifier, beforeBlock, isCancelled, progress, faults);
}

Completion complete(const CopyPlace& place, BlockVerifier& verifier, const std::function<bool()>& beforeBlock,
                    const std::function<bool()>& isCancelled, const std::function<void(int64_t)>& progress,
                    ReadFaults* faults)
{
    const QString path = place.path();
    // Everything already verified through the tap: the file need not be opened at all.
    if (verifier.lengthObserved() && verifier.finish().isVerified()) return {BlockOutcome::verified(), false};

    const int64_t blockSize = verifier.manifest().blockSize;
    // Block lists are only ever made with a positive block size; without one nothing can be read.
    if (blockSize <= 0) return {verifier.finish(), false};
    // Direct reads of whole blocks need a block size that is a multiple of the alignment.
    const bool wantDirect = !(faults && faults->refuseDirect()) && blockSize > 0 && blockSize % directAlignment == 0;
    DiskReader reader = DiskReader::copy(place, wantDirect);
    // Probed through the open descriptor, so that it looks at the copy being read. May push the
    // file's pages out of the cache as a side effect.
    const bool fromDisk = CacheProbe::readsFromDisk(FileCalls::descriptorPath(reader.fd()));
    struct stat st {};
    if (::fstat(reader.fd(), &st) != 0) {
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
                const int64_t n = reader.read(buffer.get(), blockSize, p);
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
    return {outcome, readData && reader.buffered() && !fromDisk};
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
