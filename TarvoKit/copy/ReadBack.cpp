// The read-back of one destination: after the last file is written and the drive flushed, every
// copy is read straight from the disk (the page cache kept out of the way) and its XXH64 compared
// with what came off the card. Destinations are read in parallel, one thread each, which reads the
// larger copies itself and hands those that one read takes in whole to a few lanes of its own.

#include "copy/DestWriter.h"
#include "copy/ReadBack.h"

#include "foundation/BlockMath.h"
#include "foundation/CacheProbe.h"
#include "foundation/Hashing.h"
#include "foundation/IO.h"
#include "foundation/Messages.h"
#include "platform/Beside.h"
#include "platform/DoorThreads.h"
#include "platform/FileCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace tarvo {

namespace {

// Direct transfers start and end on device-block boundaries; a page is a safe unit.
constexpr int64_t directUnit = 4096;

QString sizeMismatch(int64_t found, int64_t expected)
{
    return QStringLiteral("size mismatch: ") + QString::number(found) + QStringLiteral(" != ")
        + QString::number(expected);
}

} // namespace

int64_t ReadBack::requestFor(int64_t left, int64_t chunk)
{
    return BlockMath::roundUp(std::max<int64_t>(left, 1), directUnit, chunk);
}

int64_t ReadBack::readChunk(int fd, void* buffer, int64_t size, int64_t offset, bool& direct, int64_t enough)
{
    char* p = static_cast<char*>(buffer);
    int64_t done = 0;
    bool blocking = false;
    while (done < size && (enough < 0 || done < enough)) {
        const ssize_t n = ::pread(fd, p + done, size_t(size - done), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            // A copy opened non-blocking (FileCalls::openCopyAt) where the file system answers
            // EAGAIN to such reads: read it blocking, as a regular file is read.
            if (errno == EAGAIN && !blocking && FileCalls::setBlocking(fd) == 0) {
                blocking = true;
                continue;
            }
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

// Copies that one read brings in whole are read several at a time: such a read waits for the
// disk far longer than its bytes take to hash, and a drive answers a few requests at once about
// as fast as one. Each lane reads into a buffer of its own, the size of the largest such read, so
// that the copy's pool and the large files' reads are left alone.
class DestWriter::SmallReads {
public:
    SmallReads(DestWriter& writer, int64_t chunk, const std::function<bool()>& cancelled)
        : writer_(writer), size_(std::min<int64_t>(chunk, largest)), cancelled_(cancelled)
    {
    }
    ~SmallReads()
    {
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        work_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    SmallReads(const SmallReads&) = delete;
    SmallReads& operator=(const SmallReads&) = delete;

    // Whether one request of at most a lane's buffer brings the whole copy in.
    bool takes(const SourceFile& file) const { return file.size <= size_; }

    // Hands the copy to a free lane; waits while every lane is busy.
    void submit(int index, const SourceFile& file, std::optional<uint64_t> source)
    {
        std::unique_lock<std::mutex> g(m_);
        if (threads_.empty()) startLanes();
        room_.wait(g, [&] { return int(jobs_.size()) + busy_ < lanes; });
        jobs_.push_back(Job{index, &file, source});
        g.unlock();
        work_.notify_one();
    }
    // Waits until every copy handed over is settled (or left alone after a cancel).
    void drain()
    {
        std::unique_lock<std::mutex> g(m_);
        room_.wait(g, [&] { return jobs_.empty() && busy_ == 0; });
    }

private:
    static constexpr int lanes = DestWriter::readLanes;
    static constexpr int64_t largest = 1 << 20;

    struct Job {
        int index;
        const SourceFile* file;
        std::optional<uint64_t> source;
    };

    void startLanes()
    {
        const int64_t bytes = BlockMath::roundUp(std::max<int64_t>(size_, 1), directUnit, INT64_MAX);
        for (int l = 0; l < lanes; ++l) {
            buffers_.emplace_back(IO::allocateAligned(size_t(bytes)));
            threads_.emplace_back([this, l, buffer = buffers_.back().get()] { lane(l, buffer); });
        }
    }
    void lane(int l, void* buffer)
    {
        DoorThreads::enlist(writer_.doorKey());
        std::unique_lock<std::mutex> g(m_);
        for (;;) {
            work_.wait(g, [&] { return stop_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            const Job job = jobs_.front();
            jobs_.pop_front();
            ++busy_;
            g.unlock();
            writer_.verifySmall(1 + l, job.index, *job.file, job.source, buffer, cancelled_);
            g.lock();
            --busy_;
            room_.notify_all();
        }
    }

    DestWriter& writer_;
    const int64_t size_;
    const std::function<bool()>& cancelled_;
    std::mutex m_;
    std::condition_variable work_;
    std::condition_variable room_;
    std::deque<Job> jobs_;
    int busy_ = 0;
    bool stop_ = false;
    std::vector<std::unique_ptr<void, FreeDeleter>> buffers_;
    std::vector<std::thread> threads_;
};

void DestWriter::verify(const QList<SourceFile>& files, const std::vector<std::optional<uint64_t>>& sourceHashes,
                        const std::shared_ptr<PauseGate::Worker>& gate, const std::function<bool()>& isCancelled,
                        BufferPool* pool)
{
    // The writer's disk is lent to its read-back as it was to its writes.
    DoorThreads::enlist(doorKey_);
    const std::function<bool()> cancelled = [&] { return isCancelled && isCancelled(); };
    const int64_t chunk = options_.chunkSize;
    // Hashes a chunk while the next one is read.
    Beside hashBeside(QStringLiteral("tarvo.verify.hash"));
    const ReadBuffers buffers(pool, chunk);
    // Declared last: its lanes end before anything they use goes away, on every way out.
    SmallReads small(*this, chunk, cancelled);
    const auto showing = [this](std::optional<QString> path) {
        std::lock_guard<std::mutex> g(verifyingLock_);
        verifyingNow_ = std::move(path);
    };

    // Only copies where the backup's copies are looked for prove anything: asked before the first
    // read and after the last (the path walked again, not per file). The walk asks the disk as a
    // read does, so it runs on the same stall clock: a disk that holds it is given up in words
    // instead of holding the run.
    const auto checkTheCopy = [this] {
        BusyClock clock(*this, readSince_[0]);
        failIfNotTheCopy(QStringLiteral("verify: "));
    };
    checkTheCopy();
    // What this disk reads: the copies written to it, whole (a part file an interrupted run left
    // is read from its first byte too), not the plan's every file.
    int64_t reads = 0;
    for (int i = 0; i < files.size(); ++i)
        if (result(i).state == FileState::written) reads += files[i].size;
    toVerify.store(reads);
    for (int i = 0; i < files.size(); ++i) {
        if (result(i).state != FileState::written) continue;
        // A disk given up in one of these calls gets none more.
        if (cancelled() || givenUp_.load()) break;
        if (gate) {
            // A paused job stands still: the reads in flight end before it waits.
            if (gate->owner()->isPaused()) small.drain();
            gate->setWaiting(true);
            const bool go = gate->owner()->wait(gate, isCancelled);
            gate->setWaiting(false);
            if (!go) break;
        }
        const std::optional<uint64_t> source = size_t(i) < sourceHashes.size() ? sourceHashes[size_t(i)] : std::nullopt;
        showing(files[i].relPath);
        if (small.takes(files[i])) {
            small.submit(i, files[i], source);
            continue;
        }
        const bool stopped = !verifyFile(i, files[i], source, buffers[0], buffers[1], hashBeside, cancelled);
        showing(std::nullopt);
        if (stopped) break;
    }
    small.drain();
    showing(std::nullopt);
    checkTheCopy();
}

void DestWriter::knowCopy(int index, const FileCalls::FileId& id)
{
    std::lock_guard<std::mutex> g(resultsLock_);
    if (index >= 0 && size_t(index) < copyIds_.size() && !copyIds_[size_t(index)]) copyIds_[size_t(index)] = id;
}

void DestWriter::refuseShared(int index, const SourceFile& file)
{
    setResult(index, FileState::failed,
              QStringLiteral("verify: ") + Msg::copyNotAsWritten(cardPath_ + QLatin1Char('/') + file.relPath,
                                                                 FileCalls::CopyRefusal::replaced));
}

int DestWriter::openCopy(int i, const SourceFile& f, const QString& path, bool& direct, bool& fromDisk)
{
    // Only the file this writer wrote counts: not a link put in its place (to the card's file or
    // another destination's copy), not another file under its name (a hard link to another copy on
    // the same disk), not anything but a regular file, not a file on another disk, not a file in
    // another folder put where the card folder was. It is opened below the card folder held open
    // since the copy, while the card folder's path still leads there.
    try {
        checkCardFolder();
    } catch (const IOError& e) {
        setResult(i, FileState::failed, QStringLiteral("verify: ") + e.description());
        return -1;
    }
    std::optional<FileCalls::FileId> copy;
    {
        std::lock_guard<std::mutex> g(resultsLock_);
        if (size_t(i) < copyIds_.size()) copy = copyIds_[size_t(i)];
    }
    // The card folder's device is known since the copy, and this writer's reads clear O_NONBLOCK
    // where a file system wants it: the open asks only of the file.
    FileCalls::CopyOpenKnown known;
    known.folderDevice = cardDevice_;
    known.readsClearNonBlocking = true;
    const FileCalls::CopyFd opened = FileCalls::openCopyAt(cardHeld_->get(), f.relPath, true, copy, known);
    if (opened.refusal != FileCalls::CopyRefusal::none || opened.file.fd < 0) {
        // A card folder removed since it was last asked fails the read-back in those words.
        try {
            checkCardFolder(true);
        } catch (const IOError& e) {
            if (opened.file.fd >= 0) ::close(opened.file.fd);
            setResult(i, FileState::failed, QStringLiteral("verify: ") + e.description());
            return -1;
        }
    }
    if (opened.refusal != FileCalls::CopyRefusal::none) {
        setResult(i, FileState::failed, QStringLiteral("verify: ") + Msg::copyNotAsWritten(path, opened.refusal));
        return -1;
    }
    if (opened.file.fd < 0) {
        setResult(i, FileState::failed,
                  QStringLiteral("verify: ") + rootOr(IOError(QStringLiteral("open"), path, opened.error).description()));
        return -1;
    }
    UniqueFd fd(opened.file.fd);
    direct = opened.file.direct;
    // Direct reads never come from memory. A buffered read must not be served from memory
    // either: the copy counts as read from the disk only when no page of it is in memory after
    // it was pushed out.
    fromDisk = direct;
    if (!direct) {
        FileCalls::evict(fd.get());
        const auto pages = CacheProbe::residentPages(FileCalls::descriptorPath(fd.get()));
        fromDisk = pages && pages->resident == 0;
    }
    // A copy of another length is wrong whatever it holds; with the length known, each read asks
    // only for what is left of it.
    if (opened.size != f.size) {
        setResult(i, FileState::failed, sizeMismatch(opened.size, f.size));
        return -1;
    }
    return fd.release();
}

void DestWriter::settleCopy(int i, const SourceFile& f, int64_t read, uint64_t hash, std::optional<uint64_t> source,
                            bool fromDisk)
{
    if (read != f.size) {
        setResult(i, FileState::failed, sizeMismatch(read, f.size));
    } else if (source && *source == hash) {
        setResult(i, FileState::verified);
        if (!fromDisk) cachedReads_ += 1;
    } else {
        setResult(i, FileState::failed,
                  QStringLiteral("HASH MISMATCH: dest ") + hex64(hash) + QStringLiteral(" != source ")
                      + (source ? hex64(*source) : QStringLiteral("-")));
    }
}

void DestWriter::afterVerifyChunk()
{
    if (!faults_) return;
    std::lock_guard<std::mutex> g(faultsLock_);
    faults_->afterVerifyChunk(index_);
}

bool DestWriter::verifySmall(int slot, int i, const SourceFile& f, std::optional<uint64_t> source, void* buffer,
                             const std::function<bool()>& cancelled)
{
    if (cancelled()) return false;
    const QString path = cardPath_ + QLatin1Char('/') + f.relPath;
    bool direct = false, fromDisk = false;
    // Each call on the disk runs with the lane's busy clock: the run gives up a disk that keeps
    // one waiting past its bound, as it gives up a write.
    int64_t n = 0;
    int err = 0;
    UniqueFd fd;
    {
        BusyClock clock(*this, readSince_[size_t(slot)]);
        fd.reset(openCopy(i, f, path, direct, fromDisk));
        if (fd.get() < 0) return true;
        n = ReadBack::readChunk(fd.get(), buffer, ReadBack::requestFor(f.size, options_.chunkSize), 0, direct, f.size);
        err = n < 0 ? errno : 0;
    }
    if (givenUp_.load()) return false;
    if (n < 0) {
        setResult(i, FileState::failed,
                  QStringLiteral("verify: ") + IOError(QStringLiteral("read"), path, err).description());
        return true;
    }
    XXH64Stream hash;
    hash.update(buffer, size_t(n));
    verified.add(n);
    afterVerifyChunk();
    if (cancelled()) return false;
    settleCopy(i, f, n, hash.digest(), source, fromDisk);
    return true;
}

bool DestWriter::verifyFile(int i, const SourceFile& f, std::optional<uint64_t> source, void* first, void* second,
                            Beside& hashBeside, const std::function<bool()>& cancelled)
{
    const int64_t chunk = options_.chunkSize;
    const QString path = cardPath_ + QLatin1Char('/') + f.relPath;
    bool direct = false, fromDisk = false;
    UniqueFd fd;
    {
        BusyClock clock(*this, readSince_[0]);
        fd.reset(openCopy(i, f, path, direct, fromDisk));
    }
    if (fd.get() < 0 || givenUp_.load()) return !givenUp_.load();
    auto readAt = [&](void* into, int64_t at) {
        const int64_t left = f.size - at;
        int64_t got = 0;
        int err = 0;
        {
            BusyClock clock(*this, readSince_[0]);
            got = ReadBack::readChunk(fd.get(), into, ReadBack::requestFor(left, chunk), at, direct, left);
            err = got < 0 ? errno : 0;
        }
        errno = err;
        return got;
    };

    // Only the whole-file hash is compared here: the block hashes are the copy's business.
    XXH64Stream hasher;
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
        if (beside) hashBeside.start([&hasher, current, n] { hasher.update(current, size_t(n)); });
        else hasher.update(current, size_t(n));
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
        afterVerifyChunk();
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
    settleCopy(i, f, offset, hasher.digest(), source, fromDisk);
    return true;
}

} // namespace tarvo
