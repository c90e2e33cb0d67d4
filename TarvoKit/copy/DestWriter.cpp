#include "copy/DestWriter.h"

#include "foundation/BlockMath.h"
#include "foundation/DiskHandle.h"
#include "foundation/IO.h"
#include "foundation/Messages.h"
#include "foundation/RootDisks.h"
#include "platform/DoorStep.h"
#include "platform/ThreadWork.h"
#include "platform/DoorThreads.h"
#include "platform/FileCalls.h"
#include "platform/FileTimes.h"
#include "platform/PathText.h"
#include "platform/SystemLog.h"


#include <xxhash.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {

namespace {

// The card folder the run holds, for the manifest's records: a writer holds none only where its
// disk was refused or given up before the copy, and then records nothing.
const CardFolder& heldFolder(const std::optional<CardFolder>& folder, const QString& cardPath)
{
    if (!folder) throw IOError(QStringLiteral("open"), cardPath, EBADF);
    return *folder;
}

} // namespace


namespace {

uint64_t monotonicNanos()
{
    using namespace std::chrono;
    return uint64_t(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

// Files up to this size are written without a reservation when they come in one block.
constexpr int64_t smallFile = 1 << 20;

// The longest file name the file systems we write to take, in bytes.
constexpr qsizetype nameMax = 255;

const QString partSuffix = QStringLiteral(".tarvo-part");

} // namespace

DestWriter::BusyClock::BusyClock(DestWriter& writer, std::atomic<uint64_t>& since) : writer(writer), since(since)
{
    since.store(monotonicNanos());
}

DestWriter::BusyClock::~BusyClock()
{
    since.store(0);
    writer.letDiskGoWhenIdle();
}

// A small file from its begin to its finish: the chunks gathered on the data queue, then what the
// lane made of them, handed to the finisher.
struct DestWriter::SmallJob {
    int index = 0;
    SourceFile file;
    std::vector<ChunkRef> chunks; // under the writer's chunksLock_ until a lane takes them
    // Written by the lane before done is set; read by the finisher after.
    Closing closing;
    std::optional<QString> error;
    std::mutex lock;
    std::condition_variable settled;
    bool done = false;

    void markDone()
    {
        {
            std::lock_guard<std::mutex> g(lock);
            done = true;
        }
        settled.notify_all();
    }
    void waitDone()
    {
        std::unique_lock<std::mutex> g(lock);
        settled.wait(g, [this] { return done; });
    }
};

// Small files are written several at a time: the write of one waits for the disk far longer than
// its bytes take to send, and a drive takes a few writes at once about as fast as one. Each lane
// opens a file's part file and writes it; the closing steps stay on the writer's finisher, in file
// order, so the records and results come out as they would one file at a time.
class DestWriter::SmallWrites {
public:
    SmallWrites(DestWriter& writer, const QString& label) : writer_(writer), label_(label) {}
    ~SmallWrites()
    {
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        work_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    SmallWrites(const SmallWrites&) = delete;
    SmallWrites& operator=(const SmallWrites&) = delete;

    // Hands the job to the lanes; waits while as many jobs again as there are lanes are waiting
    // for one (the pool's buffers bound them too). Gives up waiting when the writer is given up:
    // its lanes may never come back.
    void submit(std::shared_ptr<SmallJob> job)
    {
        std::unique_lock<std::mutex> g(m_);
        if (threads_.empty()) {
            for (int l = 0; l < smallLanes; ++l) threads_.emplace_back([this, l] { lane(l); });
        }
        while (int(jobs_.size()) >= smallLanes && !writer_.givenUp_.load())
            room_.wait_for(g, std::chrono::milliseconds(50));
        jobs_.push_back(std::move(job));
        g.unlock();
        work_.notify_one();
    }

    // Ends the lanes while none has a file: after the copy they would only wait, beside the
    // read-back's own lanes, for the length of the job. A lane still in a call (a disk that does
    // not answer) is never waited for: the lanes are then left as they are. They start again
    // with the next file handed to them.
    void end()
    {
        std::vector<std::thread> ending;
        {
            std::lock_guard<std::mutex> g(m_);
            if (!jobs_.empty() || busy_ > 0 || threads_.empty()) return;
            stop_ = true;
            ending.swap(threads_);
        }
        work_.notify_all();
        for (std::thread& t : ending) t.join();
        std::lock_guard<std::mutex> g(m_);
        stop_ = false;
    }

private:
    void lane(int l)
    {
        pthread_setname_np(pthread_self(),
                           SerialQueue::threadName(label_ + QStringLiteral(".") + QString::number(l)).constData());
        DoorThreads::enlist(writer_.doorKey());
        std::unique_lock<std::mutex> g(m_);
        for (;;) {
            work_.wait(g, [&] { return stop_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            std::shared_ptr<SmallJob> job = std::move(jobs_.front());
            jobs_.pop_front();
            ++busy_;
            g.unlock();
            room_.notify_one();
            // A lane's failure is its file's: it must not leave the lane's thread.
            if (const std::exception_ptr error =
                    ThreadWork::run(label_ + QStringLiteral(" small writes"), [&] { writer_.writeSmall(l, *job); });
                error && !job->error)
                job->error = ThreadWork::describe(error);
            g.lock();
            --busy_;
            g.unlock();
            job->markDone();
            g.lock();
        }
    }

    DestWriter& writer_;
    const QString label_;
    std::mutex m_;
    std::condition_variable work_;
    std::condition_variable room_;
    std::deque<std::shared_ptr<SmallJob>> jobs_;
    int busy_ = 0; // lanes with a file
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

void DestWriter::endWriteLanes()
{
    if (givenUp_.load() || !smallWrites_) return;
    smallWrites_->end();
}

DestWriter::DestWriter(int index, const std::optional<CardFolder>& folder, const QString& cardPath,
                       const TarvoOptions& options, bool noReplace, int generation, int fileCount,
                       std::shared_ptr<CopyFaults> faults, const std::optional<QString>& silent)
    // A disk silent before the copy is not walked to its door: the walk would ask it.
    : index_(index), cardPath_(cardPath), doorKey_(silent ? QString() : DiskHandle::keyOf(cardPath)), options_(options), noReplace_(noReplace), generation_(generation),
      faults_(std::move(faults)), dateStep_(silent ? 0 : FileTimes::resolutionAt(cardPath)), results_(size_t(std::max(fileCount, 0))), copyIds_(size_t(std::max(fileCount, 0))), blockHashing_(std::make_unique<Beside>(QStringLiteral("tarvo.dest") + QString::number(index) + QStringLiteral(".hash"))),
      finisher_(std::make_unique<SerialQueue>(QStringLiteral("tarvo.dest") + QString::number(index) + QStringLiteral(".fin"))),
      queue_(std::make_unique<SerialQueue>(QStringLiteral("tarvo.dest") + QString::number(index))),
      smallWrites_(std::make_unique<SmallWrites>(*this, QStringLiteral("tarvo.dest") + QString::number(index) + QStringLiteral(".w")))
{
    // The writer's threads are the ones its disk is lent to for the copy.
    queue_->async([key = doorKey_] { DoorThreads::enlist(key); });
    finisher_->async([key = doorKey_] { DoorThreads::enlist(key); });
    if (silent) {
        giveUp(*silent);
        return;
    }
    // The card folder the run claimed (or opened, adding to an earlier backup), a descriptor of
    // the writer's own: a writer given up as hung may outlive the run's holding of it.
    if (!folder || folder->fd() < 0) {
        cardError_ = Msg::folderNoLongerTheCopy(cardPath);
        return;
    }
    UniqueFd own(::fcntl(folder->fd(), F_DUPFD_CLOEXEC, 0));
    if (!own) {
        cardError_ = IOError(QStringLiteral("open"), cardPath, errno).description();
        return;
    }
    const std::optional<FileCalls::MountedId> on = FileCalls::mountedIdOf(own.get());
    if (!on) {
        cardError_ = IOError(QStringLiteral("stat"), cardPath, errno).description();
        return;
    }
    cardMount_ = on->mount;
    cardDevice_ = on->file.device;
    cardKeepsIds_ = FileCalls::keepsLastingIds(own.get());
    folder_ = folder;
    cardHeld_ = std::make_shared<UniqueFd>(std::move(own));
    folders_.emplace(QString(), cardHeld_);
    cardFd_ = ::openat(cardHeld_->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

DestWriter::~DestWriter()
{
    queue_.reset();    // runs what is queued, then stops; the fields below are still alive
    finisher_.reset(); // likewise, after everything the writer handed on
    smallWrites_.reset(); // the finisher waited for every small file it had
    if (fd_ >= 0) ::close(fd_);
    if (cardFd_ >= 0) ::close(cardFd_);
}

ChildStat::Removal DestWriter::partFilesRemoval() const
{
    ChildStat::Removal removal;
    removal.folder = cardPath_;
    removal.folderFd = cardFd_;
    const QString below = cardPath_ + QLatin1Char('/');
    for (const QString& path : parts_.left())
        removal.names << (path.startsWith(below) ? path.mid(below.size()) : path);
    return removal;
}

QString DestWriter::partName(const QString& relPath)
{
    const int slash = int(relPath.lastIndexOf(QLatin1Char('/')));
    const QString folder = relPath.left(slash + 1);
    const QString name = relPath.mid(slash + 1);
    const QByteArray encoded = FileCalls::encode(name);
    if (encoded.size() + 1 + partSuffix.size() <= nameMax) return folder + QLatin1Char('.') + name + partSuffix;
    // The card's own name fills the file system's limit: a name made from the whole path stands
    // in, hidden like the usual one and never the name of a card file (those keep their own).
    const QByteArray path = FileCalls::encode(relPath);
    return folder + QLatin1Char('.') + hex64(XXH3_64bits(path.constData(), size_t(path.size()))) + partSuffix;
}

void DestWriter::onQueue(std::function<void()> work)
{
    queue_->async([this, work = std::move(work)] {
        if (givenUp_.load()) return;
        BusyClock clock(*this, dataSince_);
        work();
    });
}

void DestWriter::onFinisher(std::function<void()> work)
{
    finisher_->async([this, work = std::move(work)] {
        if (givenUp_.load()) return;
        BusyClock clock(*this, closingSince_);
        work();
    });
}

double DestWriter::busyFor(bool dataOnly) const
{
    const uint64_t now = monotonicNanos();
    uint64_t oldest = 0;
    const auto consider = [&](const std::atomic<uint64_t>& since) {
        const uint64_t t = since.load();
        if (t != 0 && (oldest == 0 || t < oldest)) oldest = t;
    };
    consider(writeSince_);
    for (const auto& since : laneWriteSince_) consider(since);
    if (!dataOnly) {
        consider(dataSince_);
        consider(closingSince_);
        for (const auto& since : laneSince_) consider(since);
        for (const auto& since : readSince_) consider(since);
    }
    if (oldest == 0 || oldest > now) return 0.0;
    return double(now - oldest) / 1e9;
}

void DestWriter::giveUp(const QString& reason)
{
    if (givenUp_.exchange(true)) return;
    {
        std::lock_guard<std::mutex> g(resultsLock_);
        for (DestFileResult& r : results_)
            if (r.state != FileState::failed) r = DestFileResult{FileState::failed, reason};
        if (!problem_) problem_ = reason;
    }
    // The chunk that the hung write holds stays with it; the ones queued behind it go back, so
    // that the reader and the other destinations go on.
    std::deque<ChunkRef> left;
    {
        std::lock_guard<std::mutex> g(chunksLock_);
        left.swap(chunks_);
        for (const auto& job : holding_) {
            for (ChunkRef& c : job->chunks) left.push_back(std::move(c));
            job->chunks.clear();
        }
        holding_.clear();
    }
    for (const ChunkRef& c : left) c->release();
}

void DestWriter::holdDiskWhileBusy(std::shared_ptr<const void> hold)
{
    std::lock_guard<std::mutex> g(diskHoldLock_);
    diskHold_ = std::move(hold);
    if (busyFor() == 0) diskHold_.reset();
}

void DestWriter::letDiskGoWhenIdle()
{
    std::lock_guard<std::mutex> g(diskHoldLock_);
    if (diskHold_ && busyFor() == 0) diskHold_.reset();
}

void DestWriter::refuse(const QString& reason)
{
    std::lock_guard<std::mutex> g(resultsLock_);
    if (refused_.exchange(true)) return;
    for (DestFileResult& r : results_) r = DestFileResult{FileState::failed, reason};
    if (!problem_) problem_ = reason;
    refusal_ = reason;
}

std::optional<QString> DestWriter::refusal() const
{
    std::lock_guard<std::mutex> g(resultsLock_);
    return refusal_;
}

void DestWriter::setResult(int index, FileState state, std::optional<QString> error, bool own)
{
    // Whatever step of this disk failed (a rename, a sync, a close of a file on its way), a root
    // that is no longer the disk the backup started on is the reason to give. Asked before the
    // lock: the question touches the disk.
    if (own && state == FileState::failed && error) error = rootOr(*error);
    std::lock_guard<std::mutex> g(resultsLock_);
    // A given-up destination's results are settled; late news from its threads changes nothing.
    // Nor does anything change those of a destination refused before its first file.
    if (givenUp_.load() || refused_.load()) return;
    if (own && state == FileState::failed && !problem_) problem_ = error.value_or(QStringLiteral("write failed"));
    if (index >= 0 && size_t(index) < results_.size()) results_[size_t(index)] = DestFileResult{state, std::move(error)};
}

std::optional<QString> DestWriter::problem() const
{
    std::lock_guard<std::mutex> g(resultsLock_);
    return problem_;
}

QString DestWriter::rootOr(const QString& error) const
{
    try {
        RootDisks::check(cardPath_);
    } catch (const IOError& e) {
        // A failed read-back stays a failed read-back: the file was written to that disk, and
        // the window names the step that failed from this mark.
        const QString readBack = QStringLiteral("verify: ");
        return error.startsWith(readBack) ? readBack + e.description() : e.description();
    }
    return error;
}

void DestWriter::checkCardFolder(bool always) const
{
    if (!cardHeld_) throw cardError_ ? IOError::message(*cardError_) : IOError(QStringLiteral("open"), cardPath_, EBADF);
    if (!always && uncheckedSteps_.fetch_add(1) % cardCheckEvery != 0) return;
    // Asked of the folder held, one call, no walk of its path: whatever its path leads to now
    // never receives a file (every file goes into the folder held), but a folder removed since
    // the claim holds nothing anyone finds, and one whose descriptor stands on another mount is
    // not the disk's. A folder put aside or with another in its place is found out after the
    // copy (the job asks its path again, CardFolder::replaced) and fails its disk in words.
    const std::optional<FileCalls::MountedId> now = FileCalls::linkedIdOf(cardHeld_->get());
    if (!now || now->mount != cardMount_) throw IOError::message(Msg::folderNoLongerTheCopy(cardPath_));
}

std::optional<QString> DestWriter::notTheCopy() const
{
    try {
        RootDisks::check(cardPath_, true);
    } catch (const IOError& e) {
        return e.description();
    }
    return folder_ ? folder_->replaced() : std::nullopt;
}

void DestWriter::failIfNotTheCopy(const QString& prefix)
{
    if (!folder_ || givenUp_.load() || refused_.load()) return;
    const std::optional<QString> why = notTheCopy();
    if (!why) return;
    std::vector<int> holding;
    {
        std::lock_guard<std::mutex> g(resultsLock_);
        for (size_t i = 0; i < results_.size(); ++i)
            if (results_[i].state == FileState::written || results_[i].state == FileState::verified)
                holding.push_back(int(i));
    }
    for (const int i : holding) setResult(i, FileState::failed, prefix + *why);
}

std::shared_ptr<UniqueFd> DestWriter::folderOf(const QString& relPath)
{
    const qsizetype slash = relPath.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : relPath.left(slash);
    std::lock_guard<std::mutex> g(foldersLock_);
    if (const auto it = folders_.find(folder); it != folders_.end()) return it->second;
    // A walk per folder, not per file: the card's files come folder by folder.
    checkCardFolder(true);
    auto held = std::make_shared<UniqueFd>(RootDisks::openBelow(cardHeld_->get(), cardPath_, folder));
    folders_.emplace(folder, held);
    return held;
}

int DestWriter::openPartIn(const QString& relPath, const QString& partPath, int flags,
                           std::shared_ptr<UniqueFd>& folder)
{
    folder.reset();
    // A disk given up gets no new part file: what was queued for it before is dropped here.
    if (givenUp_.load()) throw IOError(QStringLiteral("open"), partPath, ECANCELED);
    checkCardFolder();
    std::shared_ptr<UniqueFd> in;
    try {
        in = folderOf(relPath);
    } catch (const IOError& e) {
        // A folder of the card that is not there fails the file as its open would.
        if (e.code == ENOENT) {
            checkCardFolder(true);
            throw IOError(QStringLiteral("open"), partPath, ENOENT);
        }
        throw;
    }
    if (faults_) faults_->beforePartOpen(index_, partPath);
    const QByteArray name = FileCalls::encode(lastComponent(partPath));
    int fd;
    do {
        fd = ::openat(in->get(), name.constData(), flags | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        // A card folder removed since it was last asked fails the file in those words.
        checkCardFolder(true);
        throw IOError(QStringLiteral("open"), partPath, err);
    }
    folder = std::move(in);
    return fd;
}

void DestWriter::removePart(const QString& partPath, const std::shared_ptr<UniqueFd>& folder)
{
    // A part file never opened in a folder of the card left nothing there: nothing is removed
    // by its path, which may lead to another disk by now.
    if (folder && *folder) parts_.removeIn(folder->get(), partPath);
    else parts_.named(partPath);
}

std::vector<std::optional<FileCalls::FileId>> DestWriter::copyIds() const
{
    std::lock_guard<std::mutex> g(resultsLock_);
    return copyIds_;
}

bool DestWriter::openPart(const SourceFile& file, bool create)
{
    partPath_ = cardPath_ + QLatin1Char('/') + partName(file.relPath);
    parts_.add(partPath_);
    // Through the page cache, with the disk told to start writing each block as soon as it is in
    // memory and the blocks a few behind waited for and dropped (writeBack): the disk always has
    // the next requests queued, which direct writes of one block at a time do not give it (twice
    // as fast here at one destination, and ahead at three), and memory holds only those few
    // blocks. The read-back still reads from the disk: it reads past the cache, and what the
    // closing sync leaves in memory is dropped.
    const int flags = create ? (O_WRONLY | O_CREAT | O_TRUNC) : O_WRONLY;
    writingBack_.clear();
    earlyWriteBack_ = true;
    try {
        fd_ = openPartIn(file.relPath, partPath_, flags, partFolder_);
    } catch (const IOError& e) {
        fd_ = -1;
        currentError_ = rootOr(e.description());
        return false;
    }
    buffered_ = true;
    return true;
}

void DestWriter::begin(int index, const SourceFile& file)
{
    onQueue([this, index, file] {
        dropPendingSmall(QStringLiteral("write failed"));
        currentError_.reset();
        current_ = file;
        currentIndex_ = index;
        blockHashes_.clear();
        checkpointed_ = 0;
        lastAttempt_ = 0;
        if (isSmall(file)) {
            // Gathered here and written by a lane once the file is finished.
            auto job = std::make_shared<SmallJob>();
            job->index = index;
            job->file = file;
            std::lock_guard<std::mutex> g(chunksLock_);
            holding_.push_back(job);
            pendingSmall_ = std::move(job);
            return;
        }
        if (!openPart(file, true)) return;
        // Reserve the space up front, preferably in one piece; a refusal only costs contiguity. A
        // small file that comes in one block is written at once, which allocates it in one piece
        // by itself: a reservation would only add a call and a journal entry to every such file.
        if (file.size > std::min<int64_t>(options_.chunkSize, smallFile)) FileCalls::preallocate(fd_, file.size);
    });
}

void DestWriter::beginResume(int index, const SourceFile& file, const PartCheckpoint& checkpoint)
{
    onQueue([this, index, file, checkpoint] {
        dropPendingSmall(QStringLiteral("write failed"));
        currentError_.reset();
        current_ = file;
        currentIndex_ = index;
        blockHashes_ = checkpoint.blocks;
        checkpointed_ = blockHashes_.size();
        lastAttempt_ = checkpointed_;
        openPart(file, false);
    });
}

void DestWriter::adopt(int index, const SourceFile& file, bool doRecord)
{
    onQueue([this, index, file, doRecord] {
        setResult(index, FileState::written);
        if (!doRecord || !hashes_) return;
        // In line with the records of the files finished before it.
        onFinisher([this, index, file] {
            auto [hash, blocks] = hashes_->result(index);
            if (!hash || int64_t(blocks.size()) != BlockMath::blocksFor(file.size, options_.chunkSize)) return;
            ManifestRecord r = ManifestRecord::make(ManifestRecord::fileKind, generation_, file.relPath, file.size,
                                                    file.mtimeSec, hex64(*hash), options_.chunkSize, 0,
                                                    ManifestRecord::hex(blocks));
            awaitingFlush_.push_back(Waiting{-1, ManifestFile::line(r)});
        });
    });
}

void DestWriter::write(const ChunkRef& chunk)
{
    if (givenUp_.load()) {
        chunk->release();
        return;
    }
    {
        std::lock_guard<std::mutex> g(chunksLock_);
        chunks_.push_back(chunk);
    }
    onQueue([this] {
        ChunkRef chunk;
        {
            std::lock_guard<std::mutex> g(chunksLock_);
            // Empty only when the writer was given up meanwhile and gave its chunks back.
            if (chunks_.empty()) return;
            chunk = std::move(chunks_.front());
            chunks_.pop_front();
            if (pendingSmall_) {
                pendingSmall_->chunks.push_back(std::move(chunk));
                return;
            }
        }
        writeChunk(chunk);
        chunk->release();
    });
}

void DestWriter::writeChunk(const ChunkRef& chunk)
{
    if (fd_ < 0) return;
    // Small blocks are hashed in place; large ones beside the write.
    const bool beside = chunk->length >= (1 << 20);
    uint64_t blockHash = 0;
    if (beside) blockHashing_->start([&blockHash, chunk] { blockHash = XXH3_64bits(chunk->buf, size_t(chunk->length)); });
    int err = writeBytes(fd_, *chunk, currentIndex_, writeSince_);
    if (!err) err = writeBack(chunk->offset, chunk->length);
    if (beside) blockHashing_->wait();
    else blockHash = XXH3_64bits(chunk->buf, size_t(chunk->length));
    // A write that came back after the run gave this disk up: nothing of it counts any more.
    if (givenUp_.load()) return;
    if (err) {
        currentError_ = IOError(QStringLiteral("write"), partPath_, err).description();
        closeAndRemovePart();
        return;
    }
    written.add(chunk->length);
    blockHashes_.push_back(blockHash);

    // A checkpoint is due every so many blocks since the last attempt: one whose record could
    // not be appended is repeated, with all blocks since, that many blocks later (not at every
    // block, which would sync the disk for every block).
    const size_t n = blockHashes_.size() - checkpointed_;
    const size_t sinceAttempt = blockHashes_.size() - lastAttempt_;
    const bool due = options_.checkpointBlocks <= 0 ? n > 0 : n > 0 && sinceAttempt >= size_t(options_.checkpointBlocks);
    if (due) {
        try {
            checkpoint();
        } catch (const IOError& e) {
            currentError_ = e.description();
            closeAndRemovePart();
        }
    }
}

int DestWriter::writeBytes(int fd, const Chunk& chunk, int file, std::atomic<uint64_t>& writeSince)
{
    // Nor a write once its disk is given up (a write held past the bound came back).
    if (givenUp_.load()) return ECANCELED;
    writingBegins();
    BusyClock writing(*this, writeSince);
    if (faults_) faults_->beforeWrite(index_, file);
    int err = faults_ ? faults_->writeError(index_, file) : 0;
    if (!err) err = FileCalls::writeAll(fd, chunk.buf, size_t(chunk.length), chunk.offset);
    writingEnds();
    return err;
}

int DestWriter::writeBack(int64_t offset, int64_t length)
{
    if (!earlyWriteBack_) return 0;
    // Waiting for the disk counts as writing: a disk that stops answering shows on the clock.
    writingBegins();
    BusyClock writing(*this, writeSince_);
    int err = FileCalls::startWriteBack(fd_, offset, length);
    if (!err) {
        writingBack_.emplace_back(offset, length);
        // Two blocks on their way and the third being written kept the disk busiest here; more
        // in flight did not help and only holds more memory.
        while (!err && writingBack_.size() > 2) {
            const auto [at, bytes] = writingBack_.front();
            writingBack_.pop_front();
            err = FileCalls::finishWriteBack(fd_, at, bytes);
        }
    }
    writingEnds();
    // A file system that cannot be told (some network and FUSE ones) writes the file out at its
    // closing sync, as any cached write; only a real write-back failure fails the copy.
    if (err == EINVAL || err == ESPIPE || err == ENOSYS || err == EOPNOTSUPP) {
        earlyWriteBack_ = false;
        writingBack_.clear();
        return 0;
    }
    return err;
}

void DestWriter::writingBegins()
{
    std::lock_guard<std::mutex> g(writingLock_);
    if (writing_++ == 0) writingSince_ = monotonicNanos();
}

void DestWriter::writingEnds()
{
    std::lock_guard<std::mutex> g(writingLock_);
    if (--writing_ == 0) busyNanos_ += monotonicNanos() - writingSince_;
}

bool DestWriter::isSmall(const SourceFile& file) const
{
    // One chunk, no reservation, no checkpoint of its own, no full sync of its own: nothing of
    // such a file depends on the files written beside it until its closing steps.
    return file.size <= std::min<int64_t>(options_.chunkSize, smallFile) && file.size < options_.fullSyncThreshold
        && (file.size == 0 || options_.checkpointBlocks > 1);
}

void DestWriter::dropPendingSmall(const QString& reason)
{
    if (!pendingSmall_) return;
    std::vector<ChunkRef> chunks;
    {
        std::lock_guard<std::mutex> g(chunksLock_);
        chunks.swap(pendingSmall_->chunks);
        std::erase(holding_, pendingSmall_);
    }
    for (const ChunkRef& c : chunks) c->release();
    setResult(pendingSmall_->index, FileState::failed, reason, false);
    pendingSmall_.reset();
    current_.reset();
}

void DestWriter::writeSmall(int lane, SmallJob& job)
{
    std::vector<ChunkRef> chunks;
    {
        std::lock_guard<std::mutex> g(chunksLock_);
        chunks.swap(job.chunks);
        std::erase_if(holding_, [&](const std::shared_ptr<SmallJob>& j) { return j.get() == &job; });
    }
    struct Release {
        std::vector<ChunkRef>& chunks;
        ~Release()
        {
            for (const ChunkRef& c : chunks) c->release();
        }
    } release{chunks};
    if (givenUp_.load()) return;
    BusyClock clock(*this, laneSince_[size_t(lane)]);
    Closing& c = job.closing;
    c.index = job.index;
    c.file = job.file;
    c.partPath = cardPath_ + QLatin1Char('/') + partName(job.file.relPath);
    parts_.add(c.partPath);
    // Through the page cache: the device flush after the last file writes such files out together,
    // in few large transfers, where each would otherwise cost the disk a transfer of its own. Their
    // records and their read-back wait for that flush, and a failed flush fails them.
    try {
        c.fd = openPartIn(job.file.relPath, c.partPath, O_WRONLY | O_CREAT | O_TRUNC, c.folder);
    } catch (const IOError& e) {
        c.fd = -1;
        job.error = rootOr(e.description());
        return;
    }
    c.awaitsFlush = true;
    c.buffered = true;
    for (const ChunkRef& chunk : chunks) {
        const int err = writeBytes(c.fd, *chunk, job.index, laneWriteSince_[size_t(lane)]);
        if (!err && !givenUp_.load()) {
            written.add(chunk->length);
            c.blockHashes.push_back(XXH3_64bits(chunk->buf, size_t(chunk->length)));
            continue;
        }
        // A failed write fails this file only; one that came back after the disk was given up
        // counts for nothing. Either way the part file goes.
        if (err) job.error = IOError(QStringLiteral("write"), c.partPath, err).description();
        else job.error = QStringLiteral("write failed");
        ::close(c.fd);
        c.fd = -1;
        removePart(c.partPath, c.folder);
        return;
    }
    // The disk starts writing the file now, without this lane waiting for it: the disk would
    // otherwise stand idle through the copy of a card of small files and write all of them in
    // the device flush after the last one. The flush still proves them all.
    FileCalls::startWriteBack(c.fd, 0, 0);
    // What waits for the disk in the closing steps of such a file (its tail handed to the drive)
    // is done here, beside the other lanes; the finisher only names it and records it.
    try {
        closeBytes(c);
    } catch (const IOError& e) {
        if (c.fd >= 0) ::close(c.fd);
        c.fd = -1;
        removePart(c.partPath, c.folder);
        job.error = e.description();
    }
}

void DestWriter::checkpoint()
{
    if (!current_) return;
    const DoorStep::StillAskedWhile asked([this] { return !givenUp_.load(); });
    lastAttempt_ = blockHashes_.size();
    if (const int err = FileCalls::syncFile(fd_)) throw IOError(QStringLiteral("fsync"), partPath_, err);
    const std::vector<uint64_t> fresh(blockHashes_.begin() + std::ptrdiff_t(checkpointed_), blockHashes_.end());
    ManifestRecord r = ManifestRecord::make(ManifestRecord::partKind, generation_, current_->relPath, current_->size,
                                            current_->mtimeSec, std::nullopt, options_.chunkSize,
                                            int64_t(checkpointed_), ManifestRecord::hex(fresh));
    try {
        ManifestFile::append(heldFolder(folder_, cardPath_), {r});
        checkpointed_ = blockHashes_.size();
    } catch (const std::exception&) {
        // The next checkpoint repeats these blocks from the same first index.
    }
}

void DestWriter::finish(int index, const SourceFile& file)
{
    onQueue([this, index, file] {
        if (pendingSmall_ && pendingSmall_->index == index) {
            std::shared_ptr<SmallJob> job = std::move(pendingSmall_);
            current_.reset();
            smallWrites_->submit(job);
            // The closing steps in file order, once the lane is done with the file. The wait
            // itself is not the finisher's work: a lane that hangs shows on its own clock.
            finisher_->async([this, job] {
                job->waitDone();
                if (givenUp_.load()) {
                    // A lane that came back after the disk was given up: nothing of it counts,
                    // and its part file goes.
                    if (job->closing.fd >= 0) {
                        ::close(job->closing.fd);
                        removePart(job->closing.partPath, job->closing.folder);
                    }
                    return;
                }
                BusyClock clock(*this, closingSince_);
                if (job->error) setResult(job->index, FileState::failed, *job->error);
                else complete(job->closing);
            });
            return;
        }
        if (fd_ < 0) {
            setResult(index, FileState::failed, currentError_.value_or(QStringLiteral("write failed")));
            current_.reset();
            return;
        }
        // The closing steps of a file (syncs, rename, record) wait for the disk; they run on the
        // writer's second queue, so that the next file's data is already being written meanwhile.
        Closing c{fd_, std::move(partPath_), std::move(blockHashes_), index, file, buffered_};
        c.folder = std::move(partFolder_);
        partFolder_.reset();
        fd_ = -1;
        buffered_ = false;
        partPath_.clear();
        blockHashes_.clear();
        current_.reset();
        auto closing = std::make_shared<Closing>(std::move(c));
        onFinisher([this, closing] { complete(*closing); });
    });
}

void DestWriter::closeBytes(Closing& c)
{
    if (c.fd < 0) return;
    // A large file is synced in full and gets its record at once. A small one only needs its
    // bytes handed to the drive: what the write-back has not taken yet is written out here, and
    // its record waits for the one device flush
    // (an fsync per small file would flush the drive's cache for each of them).
    if (c.file.size >= options_.fullSyncThreshold) {
        if (const int err = FileCalls::syncFile(c.fd)) throw IOError(QStringLiteral("fsync"), c.partPath, err);
    } else if (c.buffered && !c.awaitsFlush) {
        if (const int err = FileCalls::syncPages(c.fd)) throw IOError(QStringLiteral("sync_file_range"), c.partPath, err);
    }
    const std::optional<struct stat> st = keepDate(c);
    // The data is on the disk: drop what the tail's buffered write left in memory, so that a
    // read-back comes from the disk. (The read-back reads past the cache anyway where it can.)
    if (c.buffered && !c.awaitsFlush) FileCalls::evict(c.fd);
    // The copy's own identity, so that its read-back reads this very file and not another one
    // put under its name (a hard link to another destination's copy reads back the same bytes).
    c.id = st ? copyId(c.fd, *st) : FileCalls::lastingId(c.fd);
    const int fd = c.fd;
    c.fd = -1;
    if (const int err = FileCalls::closeFile(fd)) throw IOError(QStringLiteral("close"), c.partPath, err);
}

std::optional<FileCalls::FileId> DestWriter::copyId(int fd, const struct stat& st) const
{
    if (cardHeld_ && st.st_dev == cardDevice_)
        return cardKeepsIds_ ? std::optional<FileCalls::FileId>(FileCalls::FileId{st.st_dev, st.st_ino}) : std::nullopt;
    return FileCalls::lastingId(fd);
}

std::optional<struct stat> DestWriter::keepDate(const Closing& c)
{
    // Both times are given: a FUSE exFAT driver answers an access time left as it is with success
    // and changes nothing. A copy's access time tells nothing, so it gets the card file's date too
    // (the plan has no access times, and the time of the copy would make every copy differ).
    const timespec when{time_t(c.file.mtimeSec), long(c.file.mtimeNsec)};
    const timespec times[2] = {when, when};
    int err = 0;
    if (!(faults_ && faults_->datesIgnored(index_)) && ::futimens(c.fd, times) != 0) err = errno;
    // A wrong date never fails a copy (its bytes are proven by the read-back), but it must not go
    // unseen: an append compares the copies' dates with the card's.
    QString why;
    struct stat st {};
    const bool read = ::fstat(c.fd, &st) == 0;
    if (err) {
        why = IOError(QStringLiteral("futimens"), c.partPath, err).description();
    } else if (read && !FileTimes::kept(FileTimes::ticks(st.st_mtim), FileTimes::ticks(when), dateStep_, false)) {
        why = c.file.relPath + QStringLiteral(": the card's date ")
            + FileTimes::date(FileTimes::ticks(when)).toString(Qt::ISODateWithMs) + QStringLiteral(" reads back as ")
            + FileTimes::date(FileTimes::ticks(st.st_mtim)).toString(Qt::ISODateWithMs);
    }
    const std::optional<struct stat> seen = read ? std::optional<struct stat>(st) : std::nullopt;
    if (why.isEmpty()) return seen;
    // Once per destination in the log; the report says it once per destination too.
    if (datesNotKept_.fetch_add(1) == 0)
        systemLog(QStringLiteral("warning: ") + cardPath_ + QStringLiteral(" does not keep file dates (") + why
                  + QStringLiteral(")"));
    return seen;
}

void DestWriter::complete(Closing& c)
{
    const QString finalPath = cardPath_ + QLatin1Char('/') + c.file.relPath;
    const bool alone = c.file.size >= options_.fullSyncThreshold;
    // Each closing step waits for the disk: once the disk is given up (a step of it held past the
    // bound), the steps after the one that came back are not made, nor what this thread writes
    // below the card folder (the record of the file).
    const DoorStep::StillAskedWhile asked([this] { return !givenUp_.load(); });
    try {
        IOError::stopIfGivenUp("rename", finalPath);
        // A small file's lane has done this already.
        closeBytes(c);
        IOError::stopIfGivenUp("rename", finalPath);
        // The copy takes its name in the folder its part file was written in, and only while the
        // card folder's path still leads there: a copy named where nobody finds it proves nothing.
        checkCardFolder();
        IOError::stopIfGivenUp("rename", finalPath);
        if (!c.folder || !*c.folder) throw IOError(QStringLiteral("rename"), finalPath, EBADF);
        if (faults_) faults_->beforeRename(index_, finalPath);
        const int folder = c.folder->get();
        const QByteArray from = FileCalls::encode(lastComponent(c.partPath));
        const QByteArray to = FileCalls::encode(lastComponent(finalPath));
        const bool replaceable =
            c.index >= 0 && size_t(c.index) < replaceable_.size() && replaceable_[size_t(c.index)];
        if (noReplace_ && !replaceable) {
            if (const int err = FileCalls::renameNoReplaceAt(folder, from.constData(), to.constData())) {
                if (err == EEXIST) throw IOError(QStringLiteral("file appeared meanwhile: ") + c.file.relPath);
                checkCardFolder(true);
                throw IOError(QStringLiteral("rename"), finalPath, err);
            }
        } else if (::renameat(folder, from.constData(), folder, to.constData()) != 0) {
            const int err = errno;
            checkCardFolder(true);
            throw IOError(QStringLiteral("rename"), finalPath, err);
        }
        parts_.named(c.partPath);
        IOError::stopIfGivenUp("rename", finalPath);
        // A file with its own sync gets its record at once, and that record relies on the new
        // name being on the disk too.
        if (alone) {
            if (const int err = FileCalls::syncFolderAt(folder)) throw IOError(QStringLiteral("fsync"), finalPath, err);
        }
        {
            std::lock_guard<std::mutex> g(resultsLock_);
            if (c.index >= 0 && size_t(c.index) < copyIds_.size()) copyIds_[size_t(c.index)] = c.id;
        }
        setResult(c.index, FileState::written);
        if (!alone) unflushed_.push_back(c.index);
        record(c.index, c.file, alone, c.blockHashes);
    } catch (const std::exception& e) {
        if (c.fd >= 0) ::close(c.fd);
        c.fd = -1;
        removePart(c.partPath, c.folder);
        const auto* io = dynamic_cast<const IOError*>(&e);
        setResult(c.index, FileState::failed, io ? io->description() : QString::fromUtf8(e.what()));
    }
}

void DestWriter::record(int index, const SourceFile& file, bool flushedAlone, const std::vector<uint64_t>& blocks)
{
    if (!hashes_) return;
    const std::optional<uint64_t> hash = hashes_->hash(index);
    if (!hash) return;
    if (int64_t(blocks.size()) != BlockMath::blocksFor(file.size, options_.chunkSize)) return;
    ManifestRecord r = ManifestRecord::make(ManifestRecord::fileKind, generation_, file.relPath, file.size,
                                            file.mtimeSec, hex64(*hash), options_.chunkSize, 0,
                                            ManifestRecord::hex(blocks));
    if (flushedAlone) {
        try {
            ManifestFile::append(heldFolder(folder_, cardPath_), {r});
        } catch (const std::exception&) {
        }
    } else {
        // Made into its line now, beside the copy: the flush after the last file only writes it.
        awaitingFlush_.push_back(Waiting{index, ManifestFile::line(r)});
    }
}

void DestWriter::abort(int index, const QString& reason)
{
    onQueue([this, index, reason] {
        if (pendingSmall_ && pendingSmall_->index == index) {
            // Its part file was never opened: only its chunks go back.
            dropPendingSmall(reason);
            return;
        }
        closeAndRemovePart();
        setResult(index, FileState::failed, reason, false);
        current_.reset();
    });
}

void DestWriter::abortQuietly(int index, const QString& reason)
{
    onQueue([this, index, reason] { setResult(index, FileState::failed, reason, false); });
}

void DestWriter::closeAndRemovePart()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!partPath_.isEmpty()) removePart(partPath_, partFolder_);
    partFolder_.reset();
}

void DestWriter::wait()
{
    if (givenUp_.load()) return;
    if (queue_) queue_->sync();
    if (finisher_) finisher_->sync();
}

bool DestWriter::wait(const std::function<bool()>& stop)
{
    if (givenUp_.load() || !queue_) return !givenUp_.load();
    // Both queues are passed in order, as in wait(), but nobody blocks on them.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> passed = done->get_future();
    queue_->async([this, done] { finisher_->async([done] { done->set_value(); }); });
    while (passed.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (givenUp_.load() || (stop && stop())) return false;
    }
    return !givenUp_.load();
}

void DestWriter::retire(std::shared_ptr<void> keepAlive)
{
    if (givenUp_.load()) {
        if (auto self = weak_from_this().lock()) {
            // The hung thread may come back any time, or never: it ends on a thread of its own,
            // with everything it may still touch kept alive until then.
            // The data queue goes first, as in the destructor: its work may hand on to the
            // finisher until its thread has ended.
            ThreadWork::detach(QStringLiteral("tarvo.retire"), [self, keepAlive = std::move(keepAlive)]() mutable {
                self->queue_.reset();
                self->finisher_.reset();
                self->smallWrites_.reset();
                self->blockHashing_.reset();
                self->hashes_.reset();
                // The hung call is back: the part file it left open is let go, so that its removal
                // frees its folder (a FUSE disk keeps a removed file that is still open under a
                // hidden name) and nothing of the run keeps the disk busy.
                if (self->fd_ >= 0) ::close(self->fd_);
                self->fd_ = -1;
            });
            return;
        }
    }
    queue_.reset();
    finisher_.reset();
    smallWrites_.reset();
    blockHashing_.reset();
    hashes_.reset();
    if (cardFd_ >= 0) ::close(cardFd_);
    cardFd_ = -1;
    // An ended run holds no folder of the disk: it unmounts as the user expects.
    std::lock_guard<std::mutex> g(foldersLock_);
    folders_.clear();
    cardHeld_.reset();
}

bool DestWriter::flushDevice(const std::function<bool()>& stop)
{
    if (givenUp_.load()) return false;
    // Every file handed on so far is closed first; the flush then covers all of them.
    if (!wait(stop)) return false;
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> flushed = done->get_future();
    finisher_->async([this, done] {
        if (!givenUp_.load()) {
            BusyClock clock(*this, closingSince_);
            flushNow();
        }
        done->set_value();
    });
    while (flushed.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (givenUp_.load() || (stop && stop())) return false;
    }
    return !givenUp_.load();
}

void DestWriter::flushNow()
{
    const DoorStep::StillAskedWhile asked([this] { return !givenUp_.load(); });
    deviceFlushed_ = false;
    int err = faults_ ? faults_->flushError(index_) : 0;
    // Only the disk of the card folder held is flushed: its path may show another disk by now,
    // whose flush would tell nothing of the files written here.
    if (!err) err = cardFd_ >= 0 ? (::syncfs(cardFd_) < 0 ? errno : 0) : EBADF;
    if (err) {
        // Nothing shows that the files finished since the last flush reached the disk: they fail
        // here, and their records are never written.
        const QString text = IOError(QStringLiteral("syncfs"), cardPath_, err).description();
        for (int i : unflushed_) setResult(i, FileState::failed, text);
        std::erase_if(awaitingFlush_, [&](const Waiting& w) {
            return w.index >= 0 && std::find(unflushed_.begin(), unflushed_.end(), w.index) != unflushed_.end();
        });
        unflushed_.clear();
        return;
    }
    deviceFlushed_ = true;
    unflushed_.clear();
    failIfNotTheCopy(QString());
    if (awaitingFlush_.empty()) return;
    qsizetype bytes = 0;
    for (const Waiting& w : awaitingFlush_) bytes += w.line.size();
    QByteArray lines;
    lines.reserve(bytes);
    for (const Waiting& w : awaitingFlush_) lines.append(w.line);
    try {
        ManifestFile::appendLines(heldFolder(folder_, cardPath_), std::move(lines));
        awaitingFlush_.clear();
    } catch (const std::exception&) {
        // They wait for the next flush.
    }
}

std::vector<DestFileResult> DestWriter::results() const
{
    std::lock_guard<std::mutex> g(resultsLock_);
    return results_;
}

DestFileResult DestWriter::result(int index) const
{
    std::lock_guard<std::mutex> g(resultsLock_);
    if (index < 0 || size_t(index) >= results_.size()) return {};
    return results_[size_t(index)];
}

int DestWriter::cachedReads() const
{
    return cachedReads_;
}

uint64_t DestWriter::busyNanos() const
{
    return busyNanos_;
}

bool DestWriter::deviceFlushed() const
{
    return deviceFlushed_;
}

std::optional<QString> DestWriter::verifyingNow() const
{
    std::lock_guard<std::mutex> g(verifyingLock_);
    return verifyingNow_;
}

} // namespace tarvo
