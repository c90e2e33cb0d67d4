// The read-back of one destination: after the last file is written and the drive flushed, every
// copy is read straight from the disk (the page cache kept out of the way) and its XXH64 compared
// with what came off the card. Destinations are read in parallel, one thread each.

#include "copy/DestWriter.h"
#include "copy/ReadBack.h"

#include "foundation/CacheProbe.h"
#include "foundation/Hashing.h"
#include "foundation/IO.h"
#include "platform/Beside.h"
#include "platform/FileCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <memory>
#include <unistd.h>

namespace tarvo {

int64_t ReadBack::readChunk(int fd, void* buffer, int64_t size, int64_t offset, bool& direct)
{
    char* p = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, p + done, size_t(size - done), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            // A direct read may not continue at an offset that a short read left unaligned.
            if (errno == EINVAL && direct && FileCalls::setDirect(fd, false) == 0) {
                direct = false;
                continue;
            }
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

void DestWriter::verify(const QList<SourceFile>& files, const std::vector<std::optional<uint64_t>>& sourceHashes,
                        const std::shared_ptr<PauseGate::Worker>& gate, const std::function<bool()>& isCancelled)
{
    auto cancelled = [&] { return isCancelled && isCancelled(); };
    auto setVerifying = [&](std::optional<QString> rel) {
        std::lock_guard<std::mutex> g(verifyingLock_);
        verifyingNow_ = std::move(rel);
    };
    const int64_t chunk = options_.chunkSize;
    // Hashes a chunk while the next one is read.
    Beside hashBeside(QStringLiteral("tarvo.verify.hash"));
    std::unique_ptr<void, FreeDeleter> buffers[2] = {std::unique_ptr<void, FreeDeleter>(IO::allocateAligned(size_t(chunk))),
                                                     std::unique_ptr<void, FreeDeleter>(IO::allocateAligned(size_t(chunk)))};

    for (int i = 0; i < files.size(); ++i) {
        if (result(i).state != FileState::written) continue;
        if (cancelled()) return;
        if (gate) {
            gate->setWaiting(true);
            const bool go = gate->owner()->wait(gate, isCancelled);
            gate->setWaiting(false);
            if (!go) return;
        }
        const SourceFile& f = files[i];
        const QString path = cardPath_ + QLatin1Char('/') + f.relPath;
        setVerifying(f.relPath);

        // The copy counts as read from the disk only when no page of it is in memory.
        bool fromDisk = false;
        if (auto pages = CacheProbe::residentPages(path)) {
            if (pages->resident == 0) {
                fromDisk = true;
            } else {
                CacheProbe::evict(path);
                auto again = CacheProbe::residentPages(path);
                fromDisk = again && again->resident == 0;
            }
        }

        const FileCalls::DirectFd d = FileCalls::openDirect(path, O_RDONLY | O_NOATIME);
        if (d.fd < 0) {
            setResult(i, FileState::failed,
                      QStringLiteral("verify: ") + IOError(QStringLiteral("open"), path, errno).description());
            setVerifying(std::nullopt);
            continue;
        }
        UniqueFd fd(d.fd);
        bool direct = d.direct;
        // A buffered read must not be served from memory.
        if (!direct) FileCalls::evict(fd.get());

        MultiHasher hasher(HashKinds::xxh64, chunk);
        int64_t offset = 0;
        bool stopped = false;
        std::optional<QString> readError;
        // Two buffers: the next chunk is read while the one before is hashed, so that hashing
        // never adds to the time the disk takes.
        int cur = 0;
        int64_t n = 0;
        if (cancelled()) {
            stopped = true;
        } else {
            n = ReadBack::readChunk(fd.get(), buffers[0].get(), chunk, 0, direct);
            if (n < 0) readError = IOError(QStringLiteral("read"), path, errno).description();
        }
        while (!stopped && !readError && n > 0) {
            void* current = buffers[size_t(cur)].get();
            const bool beside = n >= (1 << 20);
            if (beside) hashBeside.start([&hasher, current, n] { hasher.update(current, n); });
            else hasher.update(current, n);
            const bool more = n == chunk;
            int64_t next = 0;
            int nextErrno = 0;
            if (more && !cancelled()) {
                next = ReadBack::readChunk(fd.get(), buffers[size_t(1 - cur)].get(), chunk, offset + n, direct);
                if (next < 0) nextErrno = errno;
            }
            if (beside) hashBeside.wait();
            offset += n;
            verified.add(n);
            if (options_.afterVerifyChunk) options_.afterVerifyChunk();
            if (cancelled()) {
                stopped = true;
                break;
            }
            if (!more) break;
            if (next < 0) {
                readError = IOError(QStringLiteral("read"), path, nextErrno).description();
                break;
            }
            cur = 1 - cur;
            n = next;
        }
        if (stopped) {
            fd.reset();
            setVerifying(std::nullopt);
            return;
        }
        fd.reset();
        if (readError) {
            setResult(i, FileState::failed, QStringLiteral("verify: ") + *readError);
            setVerifying(std::nullopt);
            continue;
        }
        const MultiHasher::Result r = hasher.finish();
        const std::optional<uint64_t> source = size_t(i) < sourceHashes.size() ? sourceHashes[size_t(i)] : std::nullopt;
        if (offset != f.size) {
            setResult(i, FileState::failed,
                      QStringLiteral("size mismatch: ") + QString::number(offset) + QStringLiteral(" != ")
                          + QString::number(f.size));
        } else if (source && r.hashes.xxh64 && *source == *r.hashes.xxh64) {
            setResult(i, FileState::verified);
            if (!fromDisk) cachedReads_ += 1;
        } else {
            setResult(i, FileState::failed,
                      QStringLiteral("HASH MISMATCH: dest ") + hex64(r.hashes.xxh64.value_or(0))
                          + QStringLiteral(" != source ") + (source ? hex64(*source) : QStringLiteral("-")));
        }
        setVerifying(std::nullopt);
    }
}

} // namespace tarvo
