// The read-back of one destination: after the last file is written and the drive flushed, every
// copy is read straight from the disk (the page cache kept out of the way) and its XXH64 compared
// with what came off the card. Destinations are read in parallel, one thread each.

#include "copy/DestWriter.h"
#include "copy/ReadBack.h"

#include "foundation/BlockMath.h"
#include "foundation/CacheProbe.h"
#include "foundation/Hashing.h"
#include "foundation/IO.h"
#include "platform/Beside.h"
#include "platform/FileCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <mutex>
#include <memory>
#include <unistd.h>

namespace tarvo {

namespace {

// Direct transfers start and end on device-block boundaries; a page is a safe unit.
constexpr int64_t directUnit = 4096;

} // namespace

int64_t ReadBack::requestFor(int64_t left, int64_t chunk)
{
    return BlockMath::roundUp(std::max<int64_t>(left, 1), directUnit, chunk);
}

int64_t ReadBack::readChunk(int fd, void* buffer, int64_t size, int64_t offset, bool& direct, int64_t enough)
{
    char* p = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < size && (enough < 0 || done < enough)) {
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

namespace {

// The read-back's two buffers: from the copy's pool when it has them free (the copy is over, its
// buffers idle), else of its own.
class ReadBuffers {
public:
    ReadBuffers(BufferPool* pool, int64_t size) : pool_(pool)
    {
        for (void*& b : buffers_) {
            b = pool_ && pool_->size() >= size ? pool_->tryTake() : nullptr;
            if (!b) {
                own_.emplace_back(IO::allocateAligned(size_t(size)));
                b = own_.back().get();
            }
        }
    }
    ~ReadBuffers()
    {
        for (void* b : buffers_) {
            bool owned = false;
            for (const auto& o : own_) owned = owned || o.get() == b;
            if (!owned) pool_->give(b);
        }
    }
    void* operator[](int i) const { return buffers_[size_t(i)]; }

private:
    BufferPool* pool_;
    void* buffers_[2] = {nullptr, nullptr};
    std::vector<std::unique_ptr<void, FreeDeleter>> own_;
};

} // namespace

void DestWriter::verify(const QList<SourceFile>& files, const std::vector<std::optional<uint64_t>>& sourceHashes,
                        const std::shared_ptr<PauseGate::Worker>& gate, const std::function<bool()>& isCancelled,
                        BufferPool* pool)
{
    auto cancelled = [&] { return isCancelled && isCancelled(); };
    const int64_t chunk = options_.chunkSize;
    // Hashes a chunk while the next one is read.
    Beside hashBeside(QStringLiteral("tarvo.verify.hash"));
    const ReadBuffers buffers(pool, chunk);

    for (int i = 0; i < files.size(); ++i) {
        if (result(i).state != FileState::written) continue;
        if (cancelled()) return;
        if (gate) {
            gate->setWaiting(true);
            const bool go = gate->owner()->wait(gate, isCancelled);
            gate->setWaiting(false);
            if (!go) return;
        }
        const std::optional<uint64_t> source = size_t(i) < sourceHashes.size() ? sourceHashes[size_t(i)] : std::nullopt;
        {
            std::lock_guard<std::mutex> g(verifyingLock_);
            verifyingNow_ = files[i].relPath;
        }
        const bool stopped = !verifyFile(i, files[i], source, buffers[0], buffers[1], hashBeside, cancelled);
        {
            std::lock_guard<std::mutex> g(verifyingLock_);
            verifyingNow_.reset();
        }
        if (stopped) return;
    }
}

bool DestWriter::verifyFile(int i, const SourceFile& f, std::optional<uint64_t> source, void* first, void* second,
                            Beside& hashBeside, const std::function<bool()>& cancelled)
{
    const int64_t chunk = options_.chunkSize;
    const QString path = cardPath_ + QLatin1Char('/') + f.relPath;

    const FileCalls::DirectFd d = FileCalls::openDirect(path, O_RDONLY | O_NOATIME);
    if (d.fd < 0) {
        setResult(i, FileState::failed,
                  QStringLiteral("verify: ") + IOError(QStringLiteral("open"), path, errno).description());
        return true;
    }
    UniqueFd fd(d.fd);
    bool direct = d.direct;
    // Direct reads never come from memory. A buffered read must not be served from memory
    // either: the copy counts as read from the disk only when no page of it is in memory after
    // it was pushed out.
    bool fromDisk = direct;
    if (!direct) {
        FileCalls::evict(fd.get());
        const auto pages = CacheProbe::residentPages(path);
        fromDisk = pages && pages->resident == 0;
    }

    // A copy of another length is wrong whatever it holds; with the length known, each read asks
    // only for what is left of it.
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && int64_t(st.st_size) != f.size) {
        setResult(i, FileState::failed,
                  QStringLiteral("size mismatch: ") + QString::number(int64_t(st.st_size)) + QStringLiteral(" != ")
                      + QString::number(f.size));
        return true;
    }
    auto readAt = [&](void* into, int64_t at) {
        const int64_t left = f.size - at;
        return ReadBack::readChunk(fd.get(), into, ReadBack::requestFor(left, chunk), at, direct, left);
    };

    MultiHasher hasher(HashKinds::xxh64, chunk);
    int64_t offset = 0;
    std::optional<QString> readError;
    // Two buffers: the next chunk is read while the one before is hashed, so that hashing never
    // adds to the time the disk takes.
    void* buffers[2] = {first, second};
    int cur = 0;
    if (cancelled()) return false;
    int64_t n = readAt(buffers[0], 0);
    if (n < 0) readError = IOError(QStringLiteral("read"), path, errno).description();
    while (!readError && n > 0) {
        void* current = buffers[cur];
        const bool beside = n >= (1 << 20);
        if (beside) hashBeside.start([&hasher, current, n] { hasher.update(current, n); });
        else hasher.update(current, n);
        const bool more = n == chunk;
        int64_t next = 0;
        int nextErrno = 0;
        if (more && !cancelled()) {
            next = readAt(buffers[1 - cur], offset + n);
            if (next < 0) nextErrno = errno;
        }
        if (beside) hashBeside.wait();
        offset += n;
        verified.add(n);
        if (faults_) faults_->afterVerifyChunk(index_);
        if (cancelled()) return false;
        if (!more) break;
        if (next < 0) {
            readError = IOError(QStringLiteral("read"), path, nextErrno).description();
            break;
        }
        cur = 1 - cur;
        n = next;
    }
    fd.reset();
    if (readError) {
        setResult(i, FileState::failed, QStringLiteral("verify: ") + *readError);
        return true;
    }
    const MultiHasher::Result r = hasher.finish();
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
    return true;
}

} // namespace tarvo
