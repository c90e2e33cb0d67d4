#include "copy/Engine.h"

#include "copy/BufferPool.h"
#include "copy/CardChanges.h"
#include "copy/CaseNames.h"
#include "copy/DestWriter.h"
#include "copy/OwnCopies.h"
#include "copy/ReadBack.h"
#include "copy/ReportBuilder.h"
#include "copy/SourceHasher.h"
#include "foundation/AppSupport.h"
#include "foundation/BlockMath.h"
#include "foundation/CardFolder.h"
#include "foundation/DiskHandle.h"
#include "foundation/IO.h"
#include "foundation/Layout.h"
#include "foundation/MadeFolders.h"
#include "foundation/Messages.h"
#include "foundation/RootDisks.h"
#include "foundation/VerifyMessages.h"
#include "platform/ChildStat.h"
#include "platform/DoorStep.h"
#include "platform/FileCalls.h"
#include "platform/Mounts.h"
#include "platform/PathText.h"
#include "platform/SerialQueue.h"
#include "platform/Unanswering.h"
#include "platform/VolumeFacts.h"

#include <xxhash.h>

#include <QDateTime>
#include <QDir>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <future>
#include <map>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tarvo {

const QString TarvoEngine::cardChangedWhilePaused = QStringLiteral("card changed while paused");
const QString TarvoEngine::diskHungDuringCopy = QStringLiteral("the disk stopped responding during the copy");
const QString TarvoEngine::diskHungDuringReadBack = QStringLiteral("the disk stopped responding during the read-back");
const QString TarvoEngine::diskHungAtCancel = QStringLiteral("cancelled while the disk was not responding");

namespace {

double tenths(double seconds)
{
    return std::round(seconds * 10.0) / 10.0;
}

void sleepUnlessCancelled(const TarvoEngine& engine, int millis)
{
    for (int waited = 0; waited < millis && !engine.isCancelled(); waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// After a cancel, a write of a chunk's bytes that has not come back within this time is taken
// for a hung disk: even a slow USB 2 disk writes one chunk well within it, and the cancelled file
// is thrown away anyway. Checkpoints and the closing steps (syncs, renames, the device flush) keep
// the full stall time, since a slow but sound disk may take longer over them and their files are
// kept.
constexpr double cancelGrace = 3.0;

// The files that one read brings in whole are read a few at a time, ahead of the run: each such
// read waits for the card far longer than its bytes take to hand on, and a card answers a few
// reads at once about as fast as one. Only what the run would read anyway is read, from the
// start, into buffers of the run's pool while at least half of them are free; the run takes
// each file's bytes in file order and does everything else (hashing, handing on, every check) as
// for a file it reads itself. Whatever goes wrong here only means the run reads that file itself.
class ReadAhead {
public:
    struct Fetched {
        void* buf = nullptr;
        int64_t length = 0;
        int64_t sizeAfter = 0; // the file's size once it was read
    };

    // The small buffers of the run's pool that files read ahead go into, and their size: the
    // largest file read ahead. Reads in flight, files read and waiting to be taken, and files
    // handed on and not yet written by every writer all hold one; a file that finds none free is
    // read by the run itself.
    static constexpr int smallBuffers = 64;
    static int64_t largestFor(int64_t chunk) { return std::min<int64_t>(chunk, 1 << 20); }

    // Keeps what it needs of the plan, its own copies: the run's thread may change the plan's.
    ReadAhead(const TarvoPlan& plan, std::shared_ptr<BufferPool> pool, int64_t chunk)
        : s_(std::make_shared<Shared>(plan.source, plan.scan.files, std::move(pool), largestFor(chunk)))
    {
        s_->qualifies.resize(size_t(s_->files.size()));
        for (int i = 0; i < s_->files.size(); ++i) {
            const SourceFile& f = s_->files.at(i);
            const bool known = plan.known && i < plan.known->size() && (*plan.known)[i];
            const bool resumes = plan.resume && i < plan.resume->size() && (*plan.resume)[i];
            s_->qualifies[size_t(i)] = f.size > 0 && f.size <= s_->largest && !known && !resumes;
        }
    }
    // A run that ended early (a cancel, an error) may leave a lane inside a read of a card that
    // stopped answering: the run does not wait for it, as it would not wait for its own read.
    // That lane keeps what it reads with (the pool among it) and gives its buffer back whenever
    // the read comes back. A run that took every file leaves no lane in a read: each is joined.
    ~ReadAhead()
    {
        std::vector<bool> inRead;
        {
            std::lock_guard<std::mutex> g(s_->m);
            s_->stop = true;
            s_->queue.clear();
            inRead = s_->inRead;
        }
        s_->work.notify_all();
        for (size_t l = 0; l < threads_.size(); ++l) {
            if (l < inRead.size() && inRead[l]) threads_[l].detach();
            else threads_[l].join();
        }
        dropAll();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Asks for the files from i on that qualify to be read ahead.
    void schedule(int i)
    {
        Shared& s = *s_;
        std::unique_lock<std::mutex> g(s.m);
        // Without small buffers, half the pool would leave nothing to read ahead into.
        if (s.pool->smallSize() < s.largest && s.pool->count() < 4) return;
        const int end = std::min(int(s.files.size()), i + depth);
        int added = 0;
        for (int j = std::max(i, s.next); j < end; ++j) {
            s.next = j + 1;
            if (!s.qualifies[size_t(j)]) continue;
            s.jobs[j] = std::make_shared<Job>();
            s.queue.push_back(j);
            ++added;
        }
        if (threads_.empty() && !s.queue.empty()) {
            s.inRead.assign(lanes, false);
            for (int l = 0; l < lanes; ++l) threads_.emplace_back([shared = s_, l] { lane(shared, l); });
        }
        g.unlock();
        // Once under way, each file brings one more to read: one lane is enough to wake for it.
        if (added == 1) s.work.notify_one();
        else if (added > 1) s.work.notify_all();
    }

    // File i's bytes when they were read ahead, waiting for a read in flight; none when the file
    // was not read ahead, its read failed or stop answered true meanwhile.
    std::optional<Fetched> take(int i, const std::function<bool()>& stop)
    {
        Shared& s = *s_;
        std::unique_lock<std::mutex> g(s.m);
        auto it = s.jobs.find(i);
        if (it == s.jobs.end()) return std::nullopt;
        const std::shared_ptr<Job> job = it->second;
        s.jobs.erase(it);
        std::erase(s.queue, i);
        while (job->state == Job::reading || job->state == Job::queued) {
            if (job->state == Job::queued) return std::nullopt; // not begun: the run reads it itself
            if (s.done.wait_for(g, std::chrono::milliseconds(50)) == std::cv_status::timeout && stop && stop()) {
                job->state = Job::abandoned; // the lane gives its buffer back
                return std::nullopt;
            }
        }
        if (!job->fetched) return std::nullopt;
        return job->fetched;
    }

    // Everything read ahead and not yet taken goes back (a pause may have let the card change).
    void dropAll()
    {
        Shared& s = *s_;
        std::lock_guard<std::mutex> g(s.m);
        for (auto& [index, job] : s.jobs) {
            if (job->state == Job::reading) job->state = Job::abandoned;
            else if (job->fetched) s.pool->give(job->fetched->buf);
        }
        s.jobs.clear();
        s.queue.clear();
    }

private:
    // A card answers several reads at once about as fast as one; the run takes the files in
    // order, so the depth keeps the lanes busy past a file that is slow to come.
    static constexpr int lanes = 8;
    static constexpr int depth = 32;

    struct Job {
        enum State { queued, reading, done, abandoned } state = queued;
        std::optional<Fetched> fetched;
    };

    // What the lanes share with the run, kept by each lane as long as it runs: a lane let go in
    // a read outlives the run.
    struct Shared {
        Shared(QString source, QList<SourceFile> files, std::shared_ptr<BufferPool> pool, int64_t largest)
            : source(std::move(source)), files(std::move(files)), pool(std::move(pool)), largest(largest)
        {
        }
        const QString source;
        const QList<SourceFile> files;
        std::vector<bool> qualifies;
        const std::shared_ptr<BufferPool> pool;
        const int64_t largest;
        std::mutex m;
        std::condition_variable work;
        std::condition_variable done;
        std::map<int, std::shared_ptr<Job>> jobs;
        std::deque<int> queue;
        std::vector<bool> inRead; // by lane
        int next = 0;
        bool stop = false;
    };

    static void lane(const std::shared_ptr<Shared>& shared, int l)
    {
        Shared& s = *shared;
        std::unique_lock<std::mutex> g(s.m);
        for (;;) {
            s.work.wait(g, [&] { return s.stop || !s.queue.empty(); });
            if (s.stop) return;
            const int i = s.queue.front();
            s.queue.pop_front();
            const std::shared_ptr<Job> job = s.jobs.at(i);
            job->state = Job::reading;
            s.inRead[size_t(l)] = true;
            g.unlock();
            std::optional<Fetched> fetched = read(s, s.files.at(i));
            g.lock();
            s.inRead[size_t(l)] = false;
            if (job->state == Job::abandoned) {
                if (fetched) s.pool->give(fetched->buf);
            } else {
                job->state = Job::done;
                job->fetched = fetched;
            }
            s.done.notify_all();
        }
    }

    static std::optional<Fetched> read(const Shared& s, const SourceFile& f)
    {
        BufferPool& pool = *s.pool;
        // Into a small buffer; else into a chunk only while the pool has chunks to spare: the
        // run's own reads come first.
        void* buf = pool.smallSize() >= s.largest ? pool.tryTakeSmall() : nullptr;
        if (!buf && pool.freeCount() > pool.count() / 2) buf = pool.tryTake();
        if (!buf) return std::nullopt;
        const QString sourcePath = s.source + QLatin1Char('/') + f.relPath;
        const FileCalls::DirectFd src = FileCalls::openDirect(sourcePath, O_RDONLY | O_NOATIME);
        if (src.fd < 0) {
            pool.give(buf);
            return std::nullopt;
        }
        UniqueFd fd(src.fd);
        bool direct = src.direct;
        const int64_t got = ReadBack::readChunk(fd.get(), buf, ReadBack::requestFor(f.size, s.largest), 0, direct, f.size);
        struct stat st {};
        if (got != f.size || ::fstat(fd.get(), &st) != 0) {
            pool.give(buf);
            return std::nullopt;
        }
        if (!direct) FileCalls::evictRange(fd.get(), 0, got);
        return Fetched{buf, got, int64_t(st.st_size)};
    }

    const std::shared_ptr<Shared> s_;
    std::vector<std::thread> threads_;
};

} // namespace

// What one run holds from start to end.
namespace {

// Whether destination d takes file i over from an earlier run instead of writing it (a finish):
// a file the interrupted run completed everywhere, one only hashed from the card, or one this
// destination already holds.
bool takenOver(const TarvoPlan& plan, int i, int d)
{
    if (plan.known && i < plan.known->size() && (*plan.known)[i]) return true;
    if (plan.hashOnly && i < plan.hashOnly->size() && (*plan.hashOnly)[i]) return true;
    return plan.write && i < plan.write->size() && d < (*plan.write)[i].size() && !(*plan.write)[i][d];
}

// A copy taken over from an earlier run was written by no writer of this run, so nothing yet
// says it is a file of its own: a copy made a hard link to another destination's copy reads back
// right on both. Each such file's copies are opened together on every destination that holds
// one; a copy that is another's fails on its destination as a copy that was replaced, and the
// others are read back (now or by a later verification) only as the files found here.
void proveOwnCopies(const TarvoPlan& plan, const std::vector<std::shared_ptr<DestWriter>>& writers,
                    const QList<DiskHandle>& disks)
{
    if (!plan.known && !plan.hashOnly && !plan.write) return;
    for (int i = 0; i < int(plan.scan.files.size()); ++i) {
        std::vector<DestWriter*> holding;
        QList<std::optional<CardFolder>> folders;
        QList<DiskHandle> theirDisks;
        bool anyTaken = false;
        for (int d = 0; d < int(writers.size()); ++d) {
            DestWriter* w = writers[size_t(d)].get();
            if (w->isGivenUp() || w->result(i).state != FileState::written) continue;
            holding.push_back(w);
            folders.append(plan.cardFolders.value(d));
            theirDisks.append(disks.at(d));
            anyTaken = anyTaken || takenOver(plan, i, d);
        }
        if (!anyTaken || holding.empty()) continue;
        const SourceFile& f = plan.scan.files[i];
        const OwnCopies::Found found = OwnCopies::of(folders, theirDisks, f.relPath);
        for (size_t k = 0; k < holding.size(); ++k) {
            if (found.sameAs.value(qsizetype(k)) >= 0)
                holding[k]->refuseShared(i, f);
            else if (const auto id = found.lasting.value(qsizetype(k)); id && takenOver(plan, i, holding[k]->index()))
                holding[k]->knowCopy(i, *id);
        }
    }
}

} // namespace

struct TarvoEngine::Run {
    TarvoPlan plan;
    QStringList cardPaths;
    // Each destination's disk as the run reached it, by its card folder, once the folders are
    // claimed: every call of the run's own steps on a disk goes through it.
    QList<DiskHandle> reached;
    QDateTime started;
    QDateTime copyFinished;
    QDateTime finished;
    std::vector<std::shared_ptr<DestWriter>> writers;
    // Shared: a writer given up as hung keeps the pool (its hung write still holds a buffer) and
    // the hasher alive until that write comes back, whenever that is.
    std::shared_ptr<BufferPool> pool;
    std::shared_ptr<SourceHasher> hasher;
    // After the pool: it gives back to the pool what it still holds when it goes.
    std::unique_ptr<ReadAhead> readAhead;
    std::vector<std::optional<QString>> sourceErrors;
    std::vector<std::optional<uint64_t>> hashes;
    std::shared_ptr<PauseGate::Worker> worker;
    int64_t lastRequests = 0;
    double pausedAtStart = 0;
    double pausedAfterCopy = 0;
    double pausedAfterVerify = 0;
    bool pending = false;
    bool finishedCleanly = false;
    // Per destination, what its disk told of itself when the run began.
    QList<ReportBuilder::DiskFacts> disks;
    // Per destination, the folders the run made there, kept as its copy began (none: not kept).
    std::vector<std::optional<MadeFolders>> made;

    int fileCount() const { return int(plan.scan.files.size()); }
};

TarvoEngine::TarvoEngine(const TarvoOptions& options)
    : options(options), readCounter_(std::make_unique<Counter>()), pauses_(PauseGate::make())
{
}

TarvoEngine::~TarvoEngine() = default;

void TarvoEngine::cancel()
{
    std::lock_guard<std::mutex> g(lock_);
    cancelled_ = true;
}

bool TarvoEngine::isCancelled() const
{
    std::lock_guard<std::mutex> g(lock_);
    return cancelled_;
}

void TarvoEngine::setPhase(ProgressSnapshot::Phase phase)
{
    std::lock_guard<std::mutex> g(lock_);
    phase_ = phase;
}

std::optional<TarvoPlan> TarvoEngine::plan() const
{
    std::lock_guard<std::mutex> g(lock_);
    return plan_;
}

std::vector<std::vector<std::optional<FileCalls::FileId>>> TarvoEngine::copyIds() const
{
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::vector<std::optional<FileCalls::FileId>>> ids;
    for (const auto& w : writers_) ids.push_back(w->copyIds());
    return ids;
}

std::vector<std::vector<uint64_t>> TarvoEngine::fileBlocks() const
{
    std::lock_guard<std::mutex> g(lock_);
    return fileBlocks_;
}

std::vector<double> TarvoEngine::writeRates() const
{
    std::lock_guard<std::mutex> g(lock_);
    return writeRates_;
}

std::optional<QString> TarvoEngine::cardAtStart() const
{
    std::lock_guard<std::mutex> g(lock_);
    return cardAtStart_;
}

bool TarvoEngine::cardChanged() const
{
    std::lock_guard<std::mutex> g(lock_);
    return cardChanged_;
}

std::optional<QString> TarvoEngine::cardChangedText() const
{
    std::lock_guard<std::mutex> g(lock_);
    return cardChangedText_;
}

void TarvoEngine::setWholeCardListing(const QList<SourceFile>& files)
{
    std::lock_guard<std::mutex> g(lock_);
    wholeCardListing_ = files;
}

void TarvoEngine::refuseBeforeRun(const std::vector<std::optional<QString>>& reasons)
{
    std::lock_guard<std::mutex> g(lock_);
    refusedBeforeRun_ = reasons;
}

void TarvoEngine::recordCardFolder(const CardFolder& folder, int generation)
{
    try {
        ManifestFile::recordFolder(folder, generation);
    } catch (const std::exception&) {
        // The reports written next find the folder's trouble in their own words.
    }
}

std::optional<QString> TarvoEngine::changesOnCard(const QString& source, const QList<SourceFile>& copied,
                                                  bool wholeCard) const
{
    const std::optional<CardChanges::Changes> changes = CardChanges::recheck(
        copied, source, cardAtStart(), [this](const QString& path) { return identityNow(path); }, wholeCard);
    if (!changes || changes->isEmpty()) return std::nullopt;
    return changes->text();
}

QStringList TarvoEngine::spaceWarnings() const
{
    std::lock_guard<std::mutex> g(lock_);
    return spaceWarnings_;
}

QList<SpaceLine> TarvoEngine::spaceLines() const
{
    std::lock_guard<std::mutex> g(lock_);
    return spaceLines_;
}

int64_t TarvoEngine::resumedBytes() const
{
    std::lock_guard<std::mutex> g(lock_);
    return resumedBytes_;
}

ProgressSnapshot TarvoEngine::snapshot() const
{
    std::lock_guard<std::mutex> g(lock_);
    ProgressSnapshot s;
    s.phase = phase_;
    if (plan_) {
        s.totalBytes = planBytes_;
        s.totalFiles = int(plan_->scan.files.size());
    }
    s.fileIndex = fileIndex_;
    s.currentFile = currentFile_;
    s.readBytes = readCounter_->value();
    s.takenBytes = adoptedBytes_ + resumedBytes_;
    s.errors = errorCount_;
    for (const auto& w : writers_) {
        s.writtenBytes.append(w->written.value());
        s.verifiedBytes.append(w->verified.value());
        s.verifyBytes.append(w->toVerify.load());
        s.destProblems.append(w->problem().value_or(QString()));
        if (phase_ == ProgressSnapshot::Phase::verify) {
            if (auto now = w->verifyingNow()) s.verifyingFiles.append(*now);
        }
    }
    // Which disk keeps the run waiting, and for how long: a step before the copy still out, or an
    // operation of a writer (not given up) still running.
    const QStringList& roots = plan_ ? plan_->destRoots : lookedRoots_;
    const auto now = std::chrono::steady_clock::now();
    for (qsizetype d = 0; d < roots.size(); ++d) {
        ProgressSnapshot::DiskWait wait;
        for (const StepWait& step : stepWaits_) {
            if (step.root != roots[d] || step.back->load()) continue;
            const double seconds = std::chrono::duration<double>(now - step.since).count();
            if (seconds > wait.seconds) wait = {seconds, step.bound};
        }
        if (size_t(d) < writers_.size() && !writers_[size_t(d)]->isGivenUp())
            if (const double busy = writers_[size_t(d)]->busyFor(); busy > wait.seconds) wait = {busy, options.stallTimeout};
        s.diskWaits.append(wait);
    }
    return s;
}

std::optional<TarvoReport> TarvoEngine::builtReport() const
{
    std::lock_guard<std::mutex> g(lock_);
    return builtReport_;
}

QStringList TarvoEngine::reportFailures() const
{
    std::lock_guard<std::mutex> g(lock_);
    return reportFailures_;
}

std::vector<bool> TarvoEngine::givenUp() const
{
    std::lock_guard<std::mutex> g(lock_);
    std::vector<bool> out;
    for (const auto& w : writers_) out.push_back(w->isGivenUp());
    if (writers_.empty())
        for (const QString& root : lookedRoots_) out.push_back(silentRoots_.contains(root));
    return out;
}

std::vector<std::optional<QString>> TarvoEngine::refusals() const
{
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::optional<QString>> out;
    for (const auto& w : writers_) out.push_back(w->refusal());
    return out;
}

std::vector<uint64_t> TarvoEngine::blocks(int index) const
{
    std::lock_guard<std::mutex> g(lock_);
    if (index < 0 || size_t(index) >= fileBlocks_.size()) return {};
    return fileBlocks_[size_t(index)];
}

std::optional<QString> TarvoEngine::identityNow(const QString& source) const
{
    if (options.cardIdentity) return options.cardIdentity(source);
    return cardFingerprint(source);
}

// ---- Watching the destinations ------------------------------------------------------------------

bool TarvoEngine::superviseWriters(Run& run)
{
    const bool cancelled = isCancelled();
    bool readingBack = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        readingBack = phase_ == ProgressSnapshot::Phase::verify;
    }
    bool gaveUp = false;
    for (const auto& w : run.writers) {
        if (w->isGivenUp()) continue;
        const double ahead = faults_ ? faults_->stallClockAhead(w->index()) : 0;
        const auto busyFor = [&](bool dataOnly) {
            const double busy = w->busyFor(dataOnly);
            return busy > 0 ? busy + ahead : busy;
        };
        std::optional<QString> why;
        if (busyFor(false) >= options.stallTimeout)
            why = readingBack ? diskHungDuringReadBack : diskHungDuringCopy;
        else if (cancelled && busyFor(true) >= std::min(cancelGrace, options.stallTimeout)) why = diskHungAtCancel;
        if (!why) continue;
        // Known to the whole process from now on: whatever names this disk later (the window's
        // list of today's backups among them) does so from its path instead of asking it. It
        // stays held until the call it was given up in comes back: no later job asks it before.
        // Held before the writer stops asking, as a door's own call past its bound holds the
        // door as it gives the disk up: a disk whose door is open is still asked.
        // The disk is the run's own handle of that destination: the one its writer writes to.
        std::shared_ptr<const void> hold;
        if (w->index() >= 0 && w->index() < run.plan.destRoots.size()) {
            const QString& root = run.plan.destRoots[w->index()];
            Unanswering::mark(root);
            const DiskHandle disk = w->index() < run.reached.size() ? run.reached[w->index()] : diskOfRoot(root);
            hold = disk.holdWhileBusy();
            ticket_.giveUp(disk.doorKey());
        }
        w->giveUp(*why);
        gaveUp = true;
        if (hold) w->holdDiskWhileBusy(std::move(hold));
    }
    return gaveUp;
}

bool TarvoEngine::waitForWriters(Run& run, bool stopOnCancel)
{
    for (const auto& w : run.writers) {
        const bool done = w->wait([&] {
            superviseWriters(run);
            return stopOnCancel && isCancelled();
        });
        if (!done && !w->isGivenUp()) return false;
    }
    return true;
}

void TarvoEngine::flushAll(Run& run, bool stopOnCancel)
{
    // Every device at the same time: the flushes are waited for here, on the run's thread, so
    // that a disk that does not answer is seen and given up like a hung write. A flush left
    // behind by a cancel goes on on its writer, and the run's last flush waits for it.
    const std::function<bool()> stop = [this, stopOnCancel] { return stopOnCancel && isCancelled(); };
    std::vector<std::future<bool>> flushes;
    for (const auto& w : run.writers) {
        if (w->isGivenUp() || w->isRefused()) continue;
        flushes.push_back(std::async(std::launch::async, [w, stop] { return w->flushDevice(stop); }));
    }
    for (auto& f : flushes) {
        while (f.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) superviseWriters(run);
        f.get();
    }
}

bool TarvoEngine::holdBetweenFiles(Run& run)
{
    if (!pauses_->isPaused()) return !isCancelled();
    // What is already handed to the writers is written, and made durable, before the job stands.
    if (!waitForWriters(run, true)) return !isCancelled();
    if (pauses_->isPaused() && !isCancelled()) flushAll(run, true);
    run.worker->setWaiting(true);
    if (!isCancelled()) pauses_->wait(run.worker, [this] { return isCancelled(); });
    run.worker->setWaiting(false);
    return !isCancelled();
}

// ---- Resuming a part file -----------------------------------------------------------------------

std::optional<int64_t> TarvoEngine::resumeFromCheckpoint(Run& run, const SourceFile& file,
                                                         const PartCheckpoint& checkpoint,
                                                         const std::vector<DestWriter*>& targets)
{
    const int64_t bs = options.chunkSize;
    const int64_t count = int64_t(checkpoint.blocks.size());
    if (checkpoint.blockSize != bs || count == 0 || count > file.size / bs) return std::nullopt;
    // A checkpoint of another version of the file (other size or time) must never lend its
    // blocks to this one: the copy would mix two files and still prove itself against them.
    if (checkpoint.size != file.size || checkpoint.modified.toSecsSinceEpoch() != file.mtimeSec)
        return std::nullopt;

    // Only the part file itself proves its blocks: never what a link in its place leads to, nor
    // a file of that name in a folder that is no longer the one the copy made.
    const auto openPart = [&](const DestWriter* target) {
        const std::optional<CardFolder> folder = run.plan.cardFolders.value(target->index());
        if (!folder || folder->fd() < 0) return FileCalls::DirectFd{};
        return FileCalls::openCopyAt(folder->fd(), DestWriter::partName(file.relPath), true).file;
    };
    std::unique_ptr<void, FreeDeleter> buffer(IO::allocateAligned(size_t(bs)));
    for (const DestWriter* target : targets) {
        const FileCalls::DirectFd d = openPart(target);
        if (d.fd < 0) return std::nullopt;
        UniqueFd fd(d.fd);
        bool direct = d.direct;
        if (!direct) FileCalls::evict(fd.get());
        for (int64_t b = 0; b < count; ++b) {
            if (isCancelled()) return std::nullopt;
            if (ReadBack::readChunk(fd.get(), buffer.get(), bs, b * bs, direct) != bs) return std::nullopt;
            if (XXH3_64bits(buffer.get(), size_t(bs)) != checkpoint.blocks[size_t(b)]) return std::nullopt;
        }
    }

    // The whole-file hash must cover the whole file: feed the checkpointed blocks from the part
    // file of the first target, not from the card.
    const FileCalls::DirectFd d = openPart(targets.front());
    if (d.fd < 0) return std::nullopt;
    UniqueFd fd(d.fd);
    bool direct = d.direct;
    for (int64_t b = 0; b < count; ++b) {
        // A writer that hangs holds its buffers; a cancel must still get through.
        void* buf = run.pool->take([&] {
            superviseWriters(run);
            return isCancelled();
        });
        if (!buf || ReadBack::readChunk(fd.get(), buf, bs, b * bs, direct) != bs) {
            if (buf) run.pool->give(buf);
            run.hasher->abort();
            run.hasher->begin();
            return std::nullopt;
        }
        run.hasher->update(std::make_shared<Chunk>(buf, bs, b * bs, 1, run.pool.get()));
    }
    std::lock_guard<std::mutex> g(lock_);
    resumedBytes_ += count * bs;
    return count * bs;
}

// ---- The run ------------------------------------------------------------------------------------

void TarvoEngine::checkRunOptions() const
{
    // A plan made elsewhere (an append) has not been through the preflight: the same limits hold,
    // and are refused before anything is written.
    const int64_t chunkSize = options.chunkSize;
    if (chunkSize < 4096 || chunkSize > 1073741824LL || chunkSize % 4096 != 0)
        throw TarvoError::preflight(Msg::chunkSize(chunkSize), PreflightCode::chunkSize);
    if (options.bufferCount < 2)
        throw TarvoError::preflight(Msg::bufferCount(options.bufferCount), PreflightCode::bufferCount);
}

void TarvoEngine::keepRootDisks(TarvoPlan& plan)
{
    // A root the plan did not see (a plan made elsewhere) is taken as it stands now.
    while (plan.rootDisks.size() < plan.destRoots.size()) plan.rootDisks.append(std::nullopt);
    const std::function<bool()> inForce = keptWhileRunning();
    auto kept = std::make_shared<RootHolds>();
    // Each root is looked at and held through its disk's door, within a look's bound: a disk that
    // stopped answering since its look is given up here, and the others go on. A step left behind
    // holds nothing for this run once it comes back.
    auto seen = std::make_shared<std::vector<std::optional<RootDisks::Disk>>>(plan.rootDisks.begin(), plan.rootDisks.end());
    std::vector<std::function<void()>> steps(size_t(plan.destRoots.size()));
    for (int d = 0; d < plan.destRoots.size(); ++d) {
        if (isSilent(plan.destRoots[d])) {
            (*seen)[size_t(d)].reset();
            continue;
        }
        steps[size_t(d)] = [kept, seen, d, root = plan.destRoots[d], inForce] {
            std::optional<RootDisks::Disk>& disk = (*seen)[size_t(d)];
            if (!disk) disk = RootDisks::of(root);
            if (!disk || !DoorStep::stillAsked()) return;
            std::shared_ptr<const void> hold = RootDisks::expect(root, *disk, inForce);
            std::lock_guard<std::mutex> g(kept->lock);
            kept->holds.push_back(std::move(hold));
        };
    }
    const std::vector<bool> answered = onEachDisk(plan, steps);
    for (int d = 0; d < plan.destRoots.size(); ++d)
        plan.rootDisks[d] = size_t(d) < answered.size() && answered[size_t(d)] && !isSilent(plan.destRoots[d])
                                ? (*seen)[size_t(d)]
                                : std::nullopt;
    rootHolds_ = kept;
    pauses_->whenEnded([weak = std::weak_ptr<RootHolds>(kept)] {
        if (const std::shared_ptr<RootHolds> k = weak.lock()) {
            std::vector<std::shared_ptr<const void>> holds;
            {
                std::lock_guard<std::mutex> g(k->lock);
                holds.swap(k->holds);
            }
        }
    });
}

std::function<bool()> TarvoEngine::keptWhileRunning() const
{
    const std::weak_ptr<PauseGate> gate = pauses_;
    return [gate] {
        const std::shared_ptr<PauseGate> g = gate.lock();
        return g && !g->hasEnded();
    };
}

void TarvoEngine::holdCardFolders(const TarvoPlan& plan)
{
    // The card folders the run claimed or opened are held until its job ends, and then let go
    // (for every copy of the plan that holds them): an ended job keeps no disk from unmounting.
    std::vector<CardFolder> held;
    for (const std::optional<CardFolder>& folder : plan.cardFolders)
        if (folder) held.push_back(*folder);
    pauses_->whenEnded([held = std::move(held)] {
        for (const CardFolder& folder : held) folder.letGo();
    });
}

void TarvoEngine::giveUpBeforeCopy(const QString& root, double seconds, bool stillWaited)
{
    // Known to the whole process from now on, as a disk given up during the copy is: nothing of
    // this engine or its job asks it again, and whatever names it does so from its path.
    Unanswering::mark(root);
    // Nothing of this job is asked of that disk from now on: its calls still queued are dropped.
    ticket_.giveUp(diskOfRoot(root).doorKey());
    std::lock_guard<std::mutex> g(lock_);
    if (!silentRoots_.contains(root)) silentRoots_.append(root);
    if (!silentAfter_.contains(root)) silentAfter_.insert(root, seconds);
    if (stillWaited && !stillWaited_.contains(root)) stillWaited_.append(root);
}

QString TarvoEngine::silentWords(const QString& root) const
{
    std::lock_guard<std::mutex> g(lock_);
    if (stillWaited_.contains(root)) return Msg::diskStillWaitedOn(root);
    return Msg::diskNotAnswering(root, silentAfter_.value(root, options.stallTimeout));
}

std::vector<bool> TarvoEngine::onEachDisk(const TarvoPlan& plan, const std::vector<std::function<void()>>& steps,
                                          std::optional<double> bound, const std::vector<std::function<void()>>& undos)
{
    return onEachDisk(plan.destRoots, steps, bound, undos);
}

std::vector<bool> TarvoEngine::onEachDisk(const QStringList& roots, const std::vector<std::function<void()>>& steps,
                                          std::optional<double> bound, const std::vector<std::function<void()>>& undosIn)
{
    // A step is the only call this run makes on its disk at that moment, on a thread of its own: a
    // disk that answered its look but hangs in a mkdir or a create holds that thread alone. One that
    // has not come back within the bound is given up in the words of a disk that does not answer,
    // and nothing of the run asks it again.
    // Every step, a look as a write, is bounded by the job's own bound (the copy's stall time): a
    // healthy disk spinning up from standby, or busy with another job's writes, may take several
    // seconds to answer its first call, and is not given up for it.
    // Each step goes through its disk's door: one left behind keeps that door's thread until it
    // comes back, and the later steps there (of this job or the next) wait behind it within their
    // own bounds; what it leaves (`undos`) is taken back when it returns.
    const double seconds = bound.value_or(options.stallTimeout);
    // Before the first file, a step left behind takes back what the run claimed there.
    std::vector<std::function<void()>> undos = undosIn;
    if (undos.empty()) {
        std::lock_guard<std::mutex> g(lock_);
        undos = claimUndos_;
    }
    const std::vector<DoorOutcome> outcomes = askShown(disksOfRoots(roots), steps, seconds, undos);
    std::vector<bool> answered(steps.size(), true);
    std::exception_ptr first;
    for (size_t d = 0; d < outcomes.size(); ++d) {
        if (!outcomes[d].answered()) {
            answered[d] = false;
            if (int(d) < roots.size())
                giveUpBeforeCopy(roots[int(d)], seconds, outcomes[d].answer == DoorAnswer::held);
            continue;
        }
        if (outcomes[d].error && !first) first = outcomes[d].error;
    }
    if (first) std::rethrow_exception(first);
    return answered;
}

DiskHandle TarvoEngine::diskOfRoot(const QString& root) const
{
    const double within = options.stallTimeout;
    {
        std::lock_guard<std::mutex> g(disksLock_);
        if (const auto it = rootDisks_.constFind(root); it != rootDisks_.cend()) return it->boundTo(within);
    }
    // Reached outside the lock: following the path may wait a moment for a disk's door. A root
    // named by no folder leads where an empty path does, the folder the program runs in.
    const DiskHandle reached =
        DiskHandle::reach(root.isEmpty() ? QStringLiteral(".") : root, within, ticket_, root);
    std::lock_guard<std::mutex> g(disksLock_);
    // Another step may have reached it meanwhile: the first handle stays the one.
    if (const auto it = rootDisks_.constFind(root); it != rootDisks_.cend()) return it->boundTo(within);
    rootDisks_.insert(root, reached);
    return reached;
}

QList<DiskHandle> TarvoEngine::disksOfRoots(const QStringList& roots) const
{
    QList<DiskHandle> out;
    out.reserve(roots.size());
    for (const QString& root : roots) out.append(diskOfRoot(root));
    return out;
}

std::vector<DoorOutcome> TarvoEngine::askShown(const QList<DiskHandle>& disks,
                                              const std::vector<std::function<void()>>& steps,
                                              std::optional<double> bound,
                                              const std::vector<std::function<void()>>& undos) const
{
    const double seconds = bound.value_or(options.stallTimeout);
    // Each step out is shown (snapshot) with its disk and the time it has taken so far, beside the
    // steps of other askers of the same job.
    std::vector<std::function<void()>> watched(steps.size());
    std::vector<StepWait> waits;
    const auto since = std::chrono::steady_clock::now();
    for (size_t d = 0; d < steps.size(); ++d) {
        if (!steps[d]) continue;
        auto back = std::make_shared<std::atomic<bool>>(false);
        watched[d] = [step = steps[d], back] {
            struct Back {
                std::atomic<bool>& back;
                ~Back() { back.store(true); }
            } mark {*back};
            step();
        };
        if (int(d) < disks.size()) waits.push_back({disks[int(d)].path(), since, seconds, back});
    }
    const auto mine = [&](const StepWait& w) {
        return std::any_of(waits.begin(), waits.end(), [&](const StepWait& m) { return m.back == w.back; });
    };
    {
        std::lock_guard<std::mutex> g(lock_);
        stepWaits_.insert(stepWaits_.end(), waits.begin(), waits.end());
    }
    std::vector<DoorOutcome> outcomes;
    try {
        outcomes = DiskHandle::askEach(disks, watched, seconds, undos);
    } catch (...) {
        std::lock_guard<std::mutex> g(lock_);
        stepWaits_.erase(std::remove_if(stepWaits_.begin(), stepWaits_.end(), mine), stepWaits_.end());
        throw;
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        stepWaits_.erase(std::remove_if(stepWaits_.begin(), stepWaits_.end(), mine), stepWaits_.end());
    }
    return outcomes;
}

namespace {

// A disk's failure to make a folder of the card, as its refusal: in words where the error is a
// system one (a name the file system does not take, no space, …), else as the error says it.
QString notMade(const std::exception& e)
{
    if (const auto* io = dynamic_cast<const IOError*>(&e); io && io->code != 0 && !io->path.isEmpty())
        return Msg::folderNotMade(io->path, io->code);
    if (const auto* io = dynamic_cast<const IOError*>(&e)) return io->description();
    return QString::fromUtf8(e.what());
}

} // namespace

std::vector<std::optional<QString>> TarvoEngine::claimCardFolders(TarvoPlan& plan)
{
    // A new backup claims its folder on every destination with an exclusive create, so that two
    // jobs started at once can never share one. Nothing is made on a destination whose disk did
    // not answer: it gets no card folder. Every step on a disk runs on a thread of its own within
    // the bound (onEachDisk): a disk that stops answering now is given up, the others go on. A
    // step that fails on one disk refuses that disk in words; the others go on.
    // Each card folder is made (or opened, adding to an earlier backup) from its destination root
    // held open, one step at a time, and held from then on as a value (plan.cardFolders): what the
    // run writes goes into that folder, whatever its path leads to later.
    const bool claims = plan.mode == PlanMode::full && !plan.fixedCardPaths;
    const QStringList proposed = plan.cardPaths();
    const int disks = int(proposed.size());
    const auto rootOf = [&](int d) { return d < plan.destRoots.size() ? plan.destRoots[d] : QString(); };
    const auto silent = [&](int d) { return !rootOf(d).isEmpty() && isSilent(rootOf(d)); };
    std::vector<std::optional<QString>> refusals(static_cast<size_t>(disks));
    // A value the job opened already (an append's or a Finish's checked folder) is taken as it is.
    if (claims) plan.cardFolders.clear();
    while (plan.cardFolders.size() < disks) plan.cardFolders.append(std::nullopt);

    // Every folder the run makes on a disk from now until its first file is noted there (the date
    // folder, the card folder, the card's folders): a step left behind on a disk the run gave up
    // takes back, once that disk answers, what the run made there (empty: nothing of the card was
    // written), and a disk that takes nothing of the card gets back the same.
    std::vector<MadeFolders> made;
    for (int d = 0; d < disks; ++d) made.emplace_back(rootOf(d));
    {
        std::vector<std::function<void()>> takeBack(static_cast<size_t>(disks));
        for (int d = 0; d < disks; ++d) takeBack[size_t(d)] = [list = made[size_t(d)]] { list.takeBack(); };
        std::lock_guard<std::mutex> g(lock_);
        claimUndos_ = takeBack;
        madeFolders_ = made;
    }

    // A date folder that is a link (or no folder at all) when a new backup starts refuses that disk
    // alone: the card folder would be made wherever the link leads. Asked without following it.
    if (plan.mode == PlanMode::full) {
        auto found = std::make_shared<std::vector<std::optional<QString>>>(static_cast<size_t>(disks));
        std::vector<std::function<void()>> steps(static_cast<size_t>(disks));
        for (int d = 0; d < disks; ++d) {
            if (silent(d)) continue;
            steps[size_t(d)] = [found, d, folder = parentFolder(proposed[d])] {
                (*found)[size_t(d)] = Layout::dateFolderRefusal(folder);
            };
        }
        const std::vector<bool> answered = onEachDisk(plan, steps);
        for (int d = 0; d < disks; ++d)
            if (answered[size_t(d)]) refusals[size_t(d)] = (*found)[size_t(d)];
    }

    if (claims) claimName(plan, refusals, made);
    const QStringList all = plan.cardPaths();
    // Whatever the run made on a disk that takes nothing of the card is given back.
    const auto giveBack = [&](const std::vector<bool>& which, bool keepDateFolder = false) {
        std::vector<std::function<void()>> steps(static_cast<size_t>(disks));
        for (int d = 0; d < disks; ++d) {
            if (!which[size_t(d)] || silent(d)) continue;
            const QStringList keeping = keepDateFolder ? QStringList {parentFolder(all.value(d))} : QStringList();
            steps[size_t(d)] = [list = made[size_t(d)], keeping] { list.takeBack(0, keeping); };
        }
        try {
            onEachDisk(plan, steps);
        } catch (...) {
        }
    };
    std::vector<std::optional<QString>> cases;
    try {
        cases = caseRefusals(plan, refusals);
    } catch (const SimulatedCrash&) {
        throw; // a process that died takes nothing back
    } catch (...) {
        // A folder this run claimed and could not fill stays reserved for nobody.
        giveBack(std::vector<bool>(size_t(disks), true));
        throw;
    }
    std::vector<bool> refusedNow(static_cast<size_t>(disks), false);
    for (size_t d = 0; d < cases.size() && d < refusals.size(); ++d)
        if (cases[d] && !refusals[d]) {
            refusals[d] = cases[d];
            refusedNow[d] = true;
        }
    // A refused disk keeps nothing of the card, not even the folder claimed for it; its date
    // folder stays, for the day's record of the refusal that its day report reads.
    giveBack(refusedNow, true);

    // The card folder's own folders, made through the card folder held open; on a disk that
    // cannot make one (a name its file system does not take), that disk is refused in words.
    auto opened = std::make_shared<std::vector<std::optional<CardFolder>>>(static_cast<size_t>(disks));
    auto failed = std::make_shared<std::vector<std::optional<QString>>>(static_cast<size_t>(disks));
    std::vector<std::function<void()>> steps(static_cast<size_t>(disks));
    for (int d = 0; d < disks; ++d) {
        if (silent(d) || refusals[size_t(d)]) continue;
        steps[size_t(d)] = [opened, failed, d, root = rootOf(d), cardPath = all[d], held = plan.cardFolders[d],
                            dirs = plan.scan.dirs, list = made[size_t(d)]] {
            const MadeFolders::Noting noting(list);
            try {
                // A card folder outside its root (a backup found elsewhere) is made below the
                // folder that holds it.
                const QString clean = QDir::cleanPath(root);
                const bool below = !root.isEmpty() && QDir::cleanPath(cardPath).startsWith(clean.endsWith(u'/') ? clean : clean + u'/');
                const QString base = below ? root : parentFolder(cardPath);
                if (!held) IO::mkdirsBelow(base, base); // a root that is gone is said so, never made again
                const CardFolder card = held ? *held : CardFolder::open(base, cardPath, true);
                (*opened)[size_t(d)] = card;
                for (const QString& dir : dirs) {
                    if (!DoorStep::stillAsked()) return;
                    card.openBelow(dir, true);
                }
            } catch (const std::exception& e) {
                (*failed)[size_t(d)] = notMade(e);
            }
        };
    }
    // A step left behind takes back, when its disk answers, the empty folders the run made there
    // (claimUndos_): the job gave that disk up before any file.
    const std::vector<bool> answered = onEachDisk(plan, steps);
    std::vector<bool> notFilled(static_cast<size_t>(disks), false);
    for (int d = 0; d < disks; ++d) {
        if (!steps[size_t(d)]) continue;
        if (!answered[size_t(d)]) {
            plan.cardFolders[d].reset();
            continue;
        }
        if (const std::optional<QString>& why = (*failed)[size_t(d)]) {
            refusals[size_t(d)] = why;
            notFilled[size_t(d)] = true;
            continue;
        }
        plan.cardFolders[d] = (*opened)[size_t(d)];
    }
    giveBack(notFilled);
    // None for a disk that takes nothing of the card.
    for (int d = 0; d < disks; ++d)
        if (silent(d) || refusals[size_t(d)]) plan.cardFolders[d].reset();
    return refusals;
}

void TarvoEngine::claimName(TarvoPlan& plan, std::vector<std::optional<QString>>& refusals,
                            const std::vector<MadeFolders>& made)
{
    // The claim of a card folder name free on every disk, each root's step on a thread of its
    // own: a name taken on any disk is given back on the others and the next one tried; a disk
    // that does not answer drops out of the claim (whatever it made stays unused, and it is never
    // asked again); a date folder found to be a link meanwhile, or a claim that fails on a disk,
    // refuses that disk alone. The card folder is made in the date folder held open (opened from
    // the root held open, no link followed, no other mount entered), and opened from it.
    const QString base = plan.baseCardName.value_or(plan.cardName);
    const auto inClaim = [&](int d) {
        return d < plan.destRoots.size() && !isSilent(plan.destRoots[d]) && !refusals[size_t(d)];
    };
    const int disks = int(refusals.size());
    auto held = std::make_shared<std::vector<std::optional<CardFolder>>>(static_cast<size_t>(disks));
    constexpr int maxTries = 100000;
    int counter = Layout::firstCounter(base, plan.cardName);
    for (int tries = 0; tries < maxTries; ++tries, ++counter) {
        const QString candidate = Layout::candidateName(base, counter);
        struct Answer {
            std::optional<QString> refused;
            std::optional<CardFolder> made;
            // Where this candidate's card folder begins among the folders the run made there.
            int mark = 0;
        };
        auto answers = std::make_shared<std::vector<Answer>>(static_cast<size_t>(disks));
        std::vector<std::function<void()>> steps(static_cast<size_t>(disks));
        for (int d = 0; d < disks; ++d) {
            if (!inClaim(d)) continue;
            steps[size_t(d)] = [answers, held, d, root = plan.destRoots[d], date = plan.date, candidate,
                                list = made[size_t(d)]] {
                const MadeFolders::Noting noting(list);
                Answer& a = (*answers)[size_t(d)];
                const QString dayPath = root + QLatin1Char('/') + date;
                try {
                    a.refused = Layout::dateFolderRefusal(dayPath);
                    if (a.refused) return;
                    std::optional<CardFolder>& day = (*held)[size_t(d)];
                    if (!DoorStep::stillAsked()) return;
                    if (!day) {
                        // A root that is gone (its disk unmounted) is said so, and never made again.
                        IO::mkdirsBelow(root, root);
                        try {
                            day = CardFolder::open(root, dayPath, true);
                        } catch (const IOError& e) {
                            // A link or another mount in place of the date folder since it was looked at.
                            if (e.code != 0 || !e.path.isEmpty()) throw;
                            a.refused = Layout::dateFolderRefusal(dayPath).value_or(Msg::dateFolderNotAFolder(dayPath, false));
                            return;
                        }
                    }
                    if (!DoorStep::stillAsked()) return;
                    a.mark = list.size();
                    a.made = CardFolder::claim(*day, candidate);
                } catch (const std::exception& e) {
                    a.refused = notMade(e);
                }
            };
        }
        // The first disk of the claim is asked alone, then the others: two jobs started at once
        // meet on that disk first, so that one takes the name everywhere and the other the next
        // free one, instead of each taking it on a disk of its own and both going on past it.
        int first = -1;
        for (int d = 0; d < disks && first < 0; ++d)
            if (steps[size_t(d)]) first = d;
        // A claim left behind on a disk that stopped answering makes its folders, if ever, when the
        // disk answers: the job gave that disk up, and the door takes back then what the run made
        // there (claimUndos_: the card folder, the date folder it made), before anything else is
        // asked there (only while each is the folder made, and still empty).
        std::vector<std::function<void()>> lead(static_cast<size_t>(disks));
        if (first >= 0) lead[size_t(first)] = steps[size_t(first)];
        std::vector<bool> answered = onEachDisk(plan, lead);
        const bool takenFirst = first >= 0 && answered[size_t(first)] && !(*answers)[size_t(first)].refused &&
                                !(*answers)[size_t(first)].made;
        std::vector<std::function<void()>> rest(static_cast<size_t>(disks));
        for (int d = 0; d < disks; ++d) {
            if (d == first) continue;
            if (takenFirst) steps[size_t(d)] = nullptr; // nothing asked there for a name already taken
            else rest[size_t(d)] = steps[size_t(d)];
        }
        const std::vector<bool> others = onEachDisk(plan, rest);
        for (int d = 0; d < disks; ++d)
            if (d != first) answered[size_t(d)] = others[size_t(d)];
        // What this candidate made, on the disks that answered: given back unless it is kept.
        std::vector<std::function<void()>> giveBack(static_cast<size_t>(disks));
        bool taken = false;
        for (int d = 0; d < disks; ++d) {
            if (!steps[size_t(d)] || !answered[size_t(d)]) continue;
            const Answer& a = (*answers)[size_t(d)];
            if (a.refused) refusals[size_t(d)] = a.refused;
            else if (a.made)
                giveBack[size_t(d)] = [list = made[size_t(d)], mark = a.mark] { list.takeBack(mark); };
            else taken = true;
        }
        if (taken) {
            try {
                onEachDisk(plan, giveBack);
            } catch (...) {
            }
            continue;
        }
        plan.cardName = candidate;
        for (int d = 0; d < disks; ++d) {
            if (steps[size_t(d)] && answered[size_t(d)] && inClaim(d)) plan.cardFolders[d] = (*answers)[size_t(d)].made;
        }
        // The claim must survive a power loss before anything is copied under it.
        std::vector<std::function<void()>> syncs(static_cast<size_t>(disks));
        for (int d = 0; d < disks; ++d)
            if (inClaim(d) && plan.cardFolders[d])
                syncs[size_t(d)] = [root = plan.destRoots[d], day = (*held)[size_t(d)]] {
                    FileCalls::syncFolderAt(day->fd());
                    // The root as the engine keeps it open (RootDisks::openFolder), where a date
                    // folder made in it is named: not whatever disk its path shows by now. A root
                    // that shows another disk is that disk's failure at its first write, as a sync
                    // that fails is.
                    try {
                        FileCalls::syncFolderAt(CardFolder::open(root, root).fd());
                    } catch (const IOError&) {
                    }
                };
        onEachDisk(plan, syncs);
        return;
    }
    throw IOError(QStringLiteral("mkdir"), plan.destRoots.value(0) + QLatin1Char('/') + plan.date + QLatin1Char('/') + base, EEXIST);
}

int64_t TarvoEngine::bytesInFlight(const TarvoOptions& options)
{
    const int64_t small = (ReadAhead::largestFor(options.chunkSize) + 4095) / 4096 * 4096;
    return int64_t(options.bufferCount) * options.chunkSize + ReadAhead::smallBuffers * small;
}

void TarvoEngine::openWriters(Run& run, const std::vector<std::optional<QString>>& refusals)
{
    // On the heap and shared: threads synchronise on them, and a hung writer may outlive the run.
    // Beside the chunks, small buffers for the files read ahead (ReadAhead): a card of stills keeps
    // dozens of them on their way at once in a few MiB, where each would hold a whole chunk.
    run.pool = std::make_shared<BufferPool>(options.bufferCount, options.chunkSize, ReadAhead::smallBuffers,
                                            ReadAhead::largestFor(options.chunkSize));
    run.hasher = std::make_shared<SourceHasher>(run.fileCount(), options.chunkSize);
    // Each writer is made, and its disk's facts asked, through that disk's door, all at once within
    // the copy's stall time (a writer asks its card folder how fine its file times are): a disk that
    // does not answer now is given up before the copy, as one that did not answer its look.
    struct Opened {
        std::shared_ptr<DestWriter> writer;
        QString fsType;
        std::optional<QString> serial;
    };
    auto opened = std::make_shared<std::vector<Opened>>(size_t(run.cardPaths.size()));
    std::vector<std::function<void()>> steps(size_t(run.cardPaths.size()));
    for (int d = 0; d < run.cardPaths.size(); ++d) {
        const QString root = d < run.plan.destRoots.size() ? run.plan.destRoots[d] : QString();
        if (root.isEmpty() || isSilent(root)) continue;
        steps[size_t(d)] = [opened, d, folder = run.plan.cardFolders.value(d), cardPath = run.cardPaths[d],
                            options = options, resuming = run.plan.mode != PlanMode::full,
                            generation = run.plan.generation, files = run.fileCount(), faults = faults_] {
            Opened& o = (*opened)[size_t(d)];
            o.writer = std::make_shared<DestWriter>(d, folder, cardPath, options, resuming, generation, files, faults,
                                                    std::nullopt);
            if (!DoorStep::stillAsked()) return;
            // Asked of the card folder held: its file system and volume are the root's (it was
            // reached without entering another mount), whatever the paths show by now.
            if (!folder) return;
            o.fsType = IO::filesystemType(*folder);
            if (!DoorStep::stillAsked()) return;
            o.serial = VolumeFacts::volumeSerialTextOf(folder->fd());
        };
    }
    const std::vector<bool> answered = onEachDisk(run.plan, steps);
    for (int d = 0; d < run.cardPaths.size(); ++d) {
        const QString root = d < run.plan.destRoots.size() ? run.plan.destRoots[d] : QString();
        std::shared_ptr<DestWriter> w = steps[size_t(d)] && answered[size_t(d)] ? (*opened)[size_t(d)].writer : nullptr;
        if (!w) {
            // A destination whose disk did not answer before the copy is given up from the start, as
            // one that stops answering during it is: its writer never touches the disk.
            w = std::make_shared<DestWriter>(d, run.plan.cardFolders.value(d), run.cardPaths[d], options,
                                             run.plan.mode != PlanMode::full, run.plan.generation, run.fileCount(),
                                             faults_, silentWords(root));
        }
        w->setHashes(run.hasher);
        if (run.plan.replace) w->allowReplacing(std::vector<bool>(run.plan.replace->cbegin(), run.plan.replace->cend()));
        if (size_t(d) < refusals.size() && refusals[size_t(d)]) w->refuse(*refusals[size_t(d)]);
        run.writers.push_back(std::move(w));
    }
    run.sourceErrors.assign(size_t(run.fileCount()), std::nullopt);
    // Asked now, while every disk answers: the report of a disk given up later is built without it.
    for (int d = 0; d < run.cardPaths.size(); ++d) {
        const QString root = d < run.plan.destRoots.size() ? run.plan.destRoots[d] : QString();
        if (run.writers[size_t(d)]->isGivenUp()) {
            // Read from the mount table by the root's text alone.
            const std::optional<MountEntry> mount = Mounts::closest(Mounts::read(), QDir::cleanPath(root));
            run.disks.append({mount && !mount->fsType.isEmpty() ? mount->fsType : QStringLiteral("?"), std::nullopt});
            continue;
        }
        run.disks.append({(*opened)[size_t(d)].fsType, (*opened)[size_t(d)].serial});
    }
    // Published with the plan, for the snapshot. The card's size is added up here, once: the
    // window asks for a snapshot several times a second, under the lock the copy takes per file.
    const int64_t bytes = run.plan.scan.totalBytes();
    std::lock_guard<std::mutex> g(lock_);
    plan_ = run.plan;
    planBytes_ = bytes;
    writers_ = run.writers;
}

TarvoReport TarvoEngine::run(const TarvoPlan& planIn)
{
    checkRunOptions();
    Run run;
    run.plan = planIn;
    run.started = QDateTime::currentDateTimeUtc();
    // The disks are asked once more before anything is made on them: one may have stopped since the
    // plan was made (or the plan was made elsewhere, and no look has been taken).
    lookAtDestinations(run.plan.destRoots);
    keepRootDisks(run.plan);
    const std::vector<std::optional<QString>> refusals = claimCardFolders(run.plan);
    holdCardFolders(run.plan);
    takeBackIfCancelled(run.plan);
    if (faults_) faults_->afterClaim();
    run.cardPaths = run.plan.cardPaths();
    for (int d = 0; d < run.cardPaths.size(); ++d) {
        const QString root = run.plan.destRoots.value(d);
        // A card folder held is known to the kernel and walked to its disk asking nothing. One not
        // held (a disk silent or refused before the claim) may not exist there: its disk is reached
        // by its root, so that following the folder's path never asks a disk that does not answer.
        if (run.plan.cardFolders.value(d) || root.isEmpty())
            run.reached.append(DiskHandle::reach(run.cardPaths[d], options.stallTimeout, ticket_,
                                               root.isEmpty() ? run.cardPaths[d] : root));
        else
            run.reached.append(diskOfRoot(root).at(run.cardPaths[d]));
    }
    openWriters(run, refusals);

    // Whatever happens below, nothing may still hold a pool buffer, the hasher or a place at the
    // pause gate when the run is left: the guard drains every writer that still answers, lets
    // every writer's threads go and leaves the gate (an engine outlives its run, for its
    // snapshot and results).
    struct Finish {
        TarvoEngine& engine;
        Run& run;
        ~Finish() { engine.finishRun(run); }
    } finish{*this, run};

    copyFiles(run);
    endCopy(run);
    readBack(run);
    TarvoReport report = buildReport(run);
    // The report's files of a card of many files take a while to make: they are made while the
    // card is looked at once more, and made again in the rare case that the look changes it.
    std::shared_future<TarvoReport::FileTexts> texts =
        std::async(std::launch::async, [made = std::make_shared<const TarvoReport>(report)] { return made->texts(); })
            .share();
    if (recheckCard(run, report)) texts = {};

    std::optional<TarvoError> reportError;
    try {
        if (!faults_ || !faults_->replaceReports(report, run.plan, run.pending))
            writeReports(report, run.plan, run.reached, run.pending, texts);
    } catch (const TarvoError& e) {
        reportError = e;
    }
    if (faults_) faults_->afterReports();
    setPhase(ProgressSnapshot::Phase::done);
    if (reportError) throw *reportError;
    return report;
}

void TarvoEngine::takeBackIfCancelled(const TarvoPlan& plan)
{
    // Only a new backup claims its folders; an append or a Finish adds to folders that stay.
    if (plan.mode != PlanMode::full || plan.fixedCardPaths) return;
    std::vector<std::function<void()>> undos;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!cancelled_) return;
        undos = claimUndos_;
        claimUndos_.clear();
    }
    // Cancelled while the claim waited on a disk (a quit during that wait): nothing of the card is
    // written, and the folders claimed for it are no backup. Each is taken back through its disk's
    // door now; on a disk still held the same undo was left with the held call, and runs when it
    // returns. Nothing else of this run is asked of any disk.
    if (!undos.empty()) {
        std::vector<std::function<void()>> steps(undos.size());
        for (size_t d = 0; d < undos.size() && int(d) < plan.destRoots.size(); ++d)
            if (!isSilent(plan.destRoots[int(d)])) steps[d] = undos[d];
        askShown(disksOfRoots(plan.destRoots), steps);
    }
    ticket_.giveUpAll();
    throw CancelledBeforeCopy();
}

void TarvoEngine::finishRun(Run& run) noexcept
{
    try {
        if (run.hasher) run.hasher->wait();
        waitForWriters(run, false);
    } catch (...) {
    }
    if (run.worker) pauses_->leave(run.worker);
    // The part files a disk given up still holds are removed from a child process, which this
    // run does not wait for: it ends when the disk answers, if ever, and the files are gone then.
    // Until then they are recorded in the support folder, for the next start to name.
    for (size_t d = 0; d < run.writers.size(); ++d) {
        const std::shared_ptr<DestWriter>& w = run.writers[d];
        const std::optional<MadeFolders> made = d < run.made.size() ? run.made[d] : std::nullopt;
        if (!w->isGivenUp()) {
            if (made) made->letGo();
            continue;
        }
        ChildStat::Removal removal = w->partFilesRemoval();
        removal.recordFolder = AppSupport::folder();
        ChildStat::removes(removal, 0);
        if (!made) continue;
        // Nothing of the card landed on that disk: the empty folders the run made there go too,
        // once it answers and its part files are gone (they hold the folders until then).
        const std::vector<DestFileResult> results = w->results();
        const bool landed = std::any_of(results.begin(), results.end(), [](const DestFileResult& r) {
            return r.state == FileState::written || r.state == FileState::verified;
        });
        if (landed) {
            made->letGo();
            continue;
        }
        QStringList parts;
        for (const QString& name : removal.names) parts << removal.folder + QLatin1Char('/') + name;
        made->owedAgain([parts] {
            const QStringList left = ChildStat::removalsLeft(0);
            return std::none_of(parts.begin(), parts.end(), [&](const QString& p) { return left.contains(p); });
        });
    }
    for (auto& w : run.writers) w->retire(w->isGivenUp() ? std::shared_ptr<void>(run.pool) : nullptr);
}

std::vector<std::optional<QString>> TarvoEngine::caseRefusals(const TarvoPlan& plan,
                                                              const std::vector<std::optional<QString>>& refused)
{
    // Two names of the card that differ only in letter case are one name on a disk that ignores
    // case: both copies would go to one file there. Such a disk is refused before anything of
    // the card is made on it; the others copy as usual. An append checks the whole card, since
    // its new files go beside the backup's earlier ones. Which names are one name depends on how
    // the disk folds: asked only when the card holds names that some disk would take for one.
    std::optional<QList<SourceFile>> whole;
    {
        std::lock_guard<std::mutex> g(lock_);
        whole = wholeCardListing_;
    }
    const QList<SourceFile>& files = whole ? *whole : plan.scan.files;
    const QStringList cardPaths = plan.cardPaths();
    std::vector<std::optional<QString>> refusals(size_t(cardPaths.size()));
    {
        // The disks the job refused already are not asked again.
        std::lock_guard<std::mutex> g(lock_);
        for (size_t d = 0; d < refusals.size() && d < refusedBeforeRun_.size(); ++d)
            refusals[d] = refusedBeforeRun_[d];
    }
    if (!CaseNames::firstPair(files, plan.scan.dirs, CaseFold::unicode)
        && !CaseNames::firstPair(files, plan.scan.dirs, CaseFold::exfat))
        return refusals;
    // Each disk asked on a thread of its own (the probe creates a file there), one after the
    // other, as a run killed during one question leaves the others unasked.
    auto folds = std::make_shared<std::vector<std::optional<CaseFold>>>(size_t(cardPaths.size()));
    std::vector<bool> answered(size_t(cardPaths.size()), true);
    for (int d = 0; d < cardPaths.size(); ++d) {
        // A disk that did not answer is given up already and is not asked, nor one refused.
        if (d < plan.destRoots.size() && isSilent(plan.destRoots[d])) continue;
        if (refusals[size_t(d)] || (size_t(d) < refused.size() && refused[size_t(d)])) continue;
        if (faults_)
            if (const std::optional<bool> staged = faults_->foldsCase(d)) {
                (*folds)[size_t(d)] = *staged ? CaseFold::unicode : CaseFold::none;
                continue;
            }
        // Asked beside the card folder, where a probe left by a run killed meanwhile is no file
        // of any backup's: in the folder the card folder is made in, and takes its folding from
        // (a folder of a disk with case folding on folds as the folder it was made in).
        std::vector<std::function<void()>> steps(size_t(cardPaths.size()));
        // Reached from the root the engine keeps, no link followed and no other mount entered; a
        // folder that cannot be reached so is not asked, as one whose probe fails.
        steps[size_t(d)] = [folds, d, root = plan.destRoots.value(d), folder = parentFolder(cardPaths[d]),
                            faults = faults_] {
            std::optional<CardFolder> day;
            try {
                day = CardFolder::open(root, folder);
            } catch (const IOError&) {
                return;
            }
            (*folds)[size_t(d)] = FileCalls::caseFoldAt(day->fd(), [&] {
                if (faults) faults->whileCaseProbe(d, folder);
            });
        };
        answered[size_t(d)] = onEachDisk(plan, steps)[size_t(d)];
    }
    for (int d = 0; d < cardPaths.size(); ++d) {
        if (!answered[size_t(d)]) continue;
        const std::optional<CaseFold> fold = (*folds)[size_t(d)];
        if (!fold || *fold == CaseFold::none) continue;
        if (const auto pair = CaseNames::firstPair(files, plan.scan.dirs, *fold))
            refusals[size_t(d)] = Msg::namesDifferOnlyByCase(pair->first, pair->second);
    }
    return refusals;
}

void TarvoEngine::copyFiles(Run& run)
{
    {
        // Files are written from now on: nothing of the card is taken back behind the run's back.
        // The folders made on a disk given up stay owed to its door's undo; the others are kept
        // by the run until its end (a disk given up before any file lands there owes them again).
        std::lock_guard<std::mutex> g(lock_);
        claimUndos_.clear();
        run.made.resize(run.writers.size());
        for (size_t d = 0; d < madeFolders_.size() && d < run.writers.size(); ++d)
            if (!run.writers[d]->isGivenUp()) {
                madeFolders_[d].keep();
                run.made[d] = madeFolders_[d];
            }
        madeFolders_.clear();
    }
    run.pausedAtStart = pauses_->pausedTotal();
    run.lastRequests = pauses_->requests();
    {
        const std::optional<QString> identity = identityNow(run.plan.source);
        std::lock_guard<std::mutex> g(lock_);
        cardAtStart_ = identity;
    }
    run.worker = pauses_->work();
    run.readAhead = std::make_unique<ReadAhead>(run.plan, run.pool, options.chunkSize);
    for (int i = 0; i < run.fileCount(); ++i) {
        const int64_t requests = pauses_->requests();
        if (!mayCopy(run, i)) continue;
        // What was read before a pause is read again: the card may have been out meanwhile.
        if (pauses_->requests() != requests) run.readAhead->dropAll();
        if (!isCancelled()) run.readAhead->schedule(i);
        {
            std::lock_guard<std::mutex> g(lock_);
            fileIndex_ = i;
            currentFile_ = run.plan.scan.files[i].relPath;
        }
        if (adoptCompleted(run, i)) continue;
        copyFile(run, i);
    }
    run.readAhead.reset();
}

bool TarvoEngine::mayCopy(Run& run, int i)
{
    if (isCancelled()) {
        // Files never begun are not sent to the destinations: they stay pending there.
        run.sourceErrors[size_t(i)] = QStringLiteral("cancelled");
        return false;
    }
    if (!cardChanged()) {
        if (faults_) faults_->beforeFileCopy(i);
        if (!holdBetweenFiles(run)) {
            run.sourceErrors[size_t(i)] = QStringLiteral("cancelled");
            return false;
        }
        if (cardStillThere(run)) return true;
    }
    // Whatever is in the reader now may be another card: nothing more of it is copied.
    run.sourceErrors[size_t(i)] = cardChangedWhilePaused;
    std::lock_guard<std::mutex> g(lock_);
    errorCount_ += 1;
    return false;
}

bool TarvoEngine::cardStillThere(Run& run)
{
    // Only a pause gives a user the chance to swap the card; without a new one nothing is asked.
    const int64_t requests = pauses_->requests();
    if (requests == run.lastRequests) return true;
    run.lastRequests = requests;
    const std::optional<QString> atStart = cardAtStart();
    if (!atStart) return true;
    // A card just put back may take a moment to show its identity again.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        const std::optional<QString> now = identityNow(run.plan.source);
        if (now && *now == *atStart) return true;
        if (attempt < 4) sleepUnlessCancelled(*this, 250);
    }
    std::lock_guard<std::mutex> g(lock_);
    cardChanged_ = true;
    return false;
}

bool TarvoEngine::adoptCompleted(Run& run, int i)
{
    // A file an interrupted run already completed everywhere is not read again.
    const TarvoPlan& plan = run.plan;
    if (!plan.known || i >= plan.known->size() || !(*plan.known)[i]) return false;
    const ManifestRecord& rec = *(*plan.known)[i];
    auto blocks = rec.blockValues();
    if (!blocks) return false;
    run.hasher->setKnown(i, rec.xxh64Value(), *blocks);
    for (auto& w : run.writers)
        if (!w->isRefused()) w->adopt(i, plan.scan.files[i], false);
    std::lock_guard<std::mutex> g(lock_);
    adoptedBytes_ += plan.scan.files[i].size;
    return true;
}

void TarvoEngine::copyFile(Run& run, int i)
{
    const TarvoPlan& plan = run.plan;
    const SourceFile& f = plan.scan.files[i];

    // The destinations this file goes to, and those that only take note of it.
    std::vector<DestWriter*> targets, others;
    const bool hashOnly = plan.hashOnly && i < plan.hashOnly->size() && (*plan.hashOnly)[i];
    for (int d = 0; d < int(run.writers.size()); ++d) {
        // A disk given up gets nothing more: not even a look at its part files for a resume.
        if (run.writers[size_t(d)]->isRefused() || run.writers[size_t(d)]->isGivenUp()) continue;
        bool writes = true;
        if (plan.write && i < plan.write->size() && d < (*plan.write)[i].size()) writes = (*plan.write)[i][d];
        if (writes && !hashOnly) targets.push_back(run.writers[size_t(d)].get());
        else others.push_back(run.writers[size_t(d)].get());
    }

    run.hasher->begin();
    int64_t offset = 0;
    std::optional<PartCheckpoint> checkpoint;
    if (plan.resume && i < plan.resume->size()) checkpoint = (*plan.resume)[i];
    bool resumed = false;
    if (checkpoint && !targets.empty()) {
        if (auto from = resumeFromCheckpoint(run, f, *checkpoint, targets)) {
            offset = *from;
            resumed = true;
        }
    }
    for (DestWriter* t : targets) {
        if (resumed) t->beginResume(i, f, *checkpoint);
        else t->begin(i, f);
    }

    std::optional<QString> failure = readFile(run, i, targets, offset);
    if (!failure) {
        if (isCancelled()) failure = QStringLiteral("cancelled");
        else if (offset != f.size)
            failure = QStringLiteral("source size changed during copy (") + QString::number(offset)
                      + QStringLiteral(" != ") + QString::number(f.size) + QLatin1Char(')');
    }
    if (!failure) {
        run.hasher->finish(i);
        for (DestWriter* t : targets) t->finish(i, f);
        for (DestWriter* o : others) o->adopt(i, f, true);
        return;
    }
    run.sourceErrors[size_t(i)] = failure;
    run.hasher->abort();
    const QString reason = QStringLiteral("source: ") + *failure;
    for (DestWriter* t : targets) t->abort(i, reason);
    for (DestWriter* o : others) o->abortQuietly(i, reason);
    std::lock_guard<std::mutex> g(lock_);
    errorCount_ += 1;
}

std::optional<QString> TarvoEngine::readFile(Run& run, int i, const std::vector<DestWriter*>& targets,
                                             int64_t& offset)
{
    const SourceFile& f = run.plan.scan.files[i];
    const QString sourcePath = run.plan.source + QLatin1Char('/') + f.relPath;
    const int64_t chunkSize = options.chunkSize;
    // A destination that hangs holds its buffers: waiting for one, the run watches the writers
    // and a cancel still gets through.
    const auto stopTaking = [&] {
        superviseWriters(run);
        return isCancelled();
    };
    if (offset == 0 && run.readAhead) {
        if (const auto fetched = run.readAhead->take(i, stopTaking)) {
            auto chunk = std::make_shared<Chunk>(fetched->buf, fetched->length, 0, int(targets.size()) + 1, run.pool.get());
            run.hasher->update(chunk);
            for (DestWriter* t : targets) t->write(chunk);
            offset = fetched->length;
            readCounter_->add(fetched->length);
            if (faults_) {
                faults_->afterChunkRead(i);
                if (faults_->crashAfterBlock(i, 0)) throw SimulatedCrash();
            }
            // A file that grew since the scan is caught as below.
            if (!isCancelled() && fetched->sizeAfter != f.size) offset = fetched->sizeAfter;
            return std::nullopt;
        }
    }
    // Reading never writes to the card: no access times, and past the page cache.
    const FileCalls::DirectFd src = FileCalls::openDirect(sourcePath, O_RDONLY | O_NOATIME);
    if (src.fd < 0) return IOError(QStringLiteral("open"), sourcePath, errno).description();
    UniqueFd fd(src.fd);
    bool direct = src.direct;
    while (offset < f.size && !isCancelled()) {
        void* buf = run.pool->take(stopTaking);
        if (!buf) break;
        // Each read asks for what is left of the file, not for a whole chunk.
        const int64_t left = f.size - offset;
        int64_t got = 0;
        for (int retries = 0;; ++retries) {
            got = ReadBack::readChunk(fd.get(), buf, ReadBack::requestFor(left, chunkSize), offset, direct, left);
            if (got >= 0) break;
            const int err = errno;
            if (retries >= options.readRetries) {
                run.pool->give(buf);
                return IOError(QStringLiteral("read"), sourcePath, err).description() + QStringLiteral(" (after ")
                       + QString::number(options.readRetries) + QStringLiteral(" retries)");
            }
            sleepUnlessCancelled(*this, 250);
        }
        if (got == 0) {
            run.pool->give(buf);
            break;
        }
        if (!direct) FileCalls::evictRange(fd.get(), offset, got);
        auto chunk = std::make_shared<Chunk>(buf, got, offset, int(targets.size()) + 1, run.pool.get());
        run.hasher->update(chunk);
        for (DestWriter* t : targets) t->write(chunk);
        offset += got;
        readCounter_->add(got);
        if (faults_) {
            faults_->afterChunkRead(i);
            if (faults_->crashAfterBlock(i, (offset - 1) / chunkSize)) {
                fd.reset();
                throw SimulatedCrash();
            }
        }
        if (got < left && got < chunkSize) break; // the file ended early
    }
    // The reads stopped where the scan said the file ends: a file that grew since is caught here.
    struct stat st {};
    if (offset == f.size && !isCancelled() && ::fstat(fd.get(), &st) == 0 && int64_t(st.st_size) != f.size)
        offset = int64_t(st.st_size);
    return std::nullopt;
}

void TarvoEngine::endCopy(Run& run)
{
    // Everything handed on is written and closed before anything is counted or flushed.
    run.hasher->wait();
    waitForWriters(run, false);
    pauses_->leave(run.worker);
    {
        std::vector<std::vector<uint64_t>> blocks = run.hasher->allBlocks();
        std::vector<double> rates;
        for (auto& w : run.writers) {
            const double busy = double(w->busyNanos()) / 1e9;
            rates.push_back(busy > 0 ? double(w->written.value()) / busy : 0.0);
        }
        std::lock_guard<std::mutex> g(lock_);
        fileBlocks_ = std::move(blocks);
        writeRates_ = std::move(rates);
    }
    setPhase(ProgressSnapshot::Phase::flush);
    flushAll(run, false);
    // Each copy opened through its disk's handle, within the copy's stall time.
    proveOwnCopies(run.plan, run.writers, run.reached);
    run.copyFinished = QDateTime::currentDateTimeUtc();
    run.pausedAfterCopy = pauses_->pausedTotal();
    run.hashes = run.hasher->allHashes();
}

void TarvoEngine::readBack(Run& run)
{
    const bool cancelledAfterCopy = isCancelled();
    run.pending = options.verify && options.deferVerify && !cancelledAfterCopy;
    if (options.verify && !options.deferVerify && !cancelledAfterCopy) {
        if (faults_) faults_->beforeReadBack();
        setPhase(ProgressSnapshot::Phase::verify);
        // Every destination at once, each on a thread of its own and a place at the pause gate;
        // a destination given up during the copy has nothing left to read.
        // Each read-back's calls on its disk run within the copy's stall time (superviseWriters):
        // a disk that keeps its open or a read waiting past it is given up in words, and its
        // thread is left to end whenever that call comes back. Such a thread owns what it uses.
        struct Reading {
            std::shared_ptr<DestWriter> writer;
            std::shared_ptr<PauseGate::Worker> worker;
            std::shared_ptr<std::atomic<bool>> done;
            std::thread thread;
        };
        std::vector<Reading> readings;
        // Once the run no longer waits for a read-back, it asks nothing of the engine any more.
        auto left = std::make_shared<std::atomic<bool>>(false);
        const std::function<bool()> cancelled = [this, left] { return left->load() || isCancelled(); };
        const auto files = std::make_shared<const QList<SourceFile>>(run.plan.scan.files);
        const auto hashes = std::make_shared<const std::vector<std::optional<uint64_t>>>(run.hashes);
        for (const auto& w : run.writers) {
            if (w->isGivenUp() || w->isRefused()) continue;
            w->endWriteLanes();
            Reading r {w, pauses_->work(), std::make_shared<std::atomic<bool>>(false), {}};
            r.thread = std::thread([w, gate = r.worker, done = r.done, cancelled, files, hashes, pool = run.pool] {
                // Named as the disk's writer threads are: a look at the threads tells whose read it is.
                ::pthread_setname_np(::pthread_self(),
                                     SerialQueue::threadName(QStringLiteral("tarvo.dest%1.rb").arg(w->index())).constData());
                w->verify(*files, *hashes, gate, cancelled, pool.get());
                done->store(true);
            });
            readings.push_back(std::move(r));
        }
        for (;;) {
            superviseWriters(run);
            bool waiting = false;
            for (const Reading& r : readings) waiting = waiting || (!r.done->load() && !r.writer->isGivenUp());
            if (!waiting) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        left->store(true);
        for (Reading& r : readings) {
            if (r.done->load()) r.thread.join();
            else r.thread.detach();
            pauses_->leave(r.worker);
        }
    }
    run.finished = QDateTime::currentDateTimeUtc();
    run.pausedAfterVerify = pauses_->pausedTotal();
    setPhase(ProgressSnapshot::Phase::report);
}

bool TarvoEngine::recheckCard(const Run& run, TarvoReport& report)
{
    // Only a report about to call the card safe to format needs the card's last look, and it
    // needs it before it is written anywhere: every record made of it must say the same.
    if (!report.safeToFormat() || cardChanged()) return false;
    std::optional<QList<SourceFile>> whole;
    {
        std::lock_guard<std::mutex> g(lock_);
        whole = wholeCardListing_;
    }
    const std::optional<QString> changed =
        whole ? changesOnCard(run.plan.source, *whole, true)
              : changesOnCard(run.plan.source, run.plan.scan.files, run.plan.mode == PlanMode::full);
    if (!changed) return false;
    report = CardChanges::withChange(report, *changed);
    std::lock_guard<std::mutex> g(lock_);
    cardChangedText_ = changed;
    return true;
}

TarvoReport TarvoEngine::buildReport(Run& run)
{
    const TarvoPlan& plan = run.plan;
    const bool verified = options.verify && !run.pending && !isCancelled();
    QList<std::optional<uint64_t>> hashList(run.hashes.begin(), run.hashes.end());
    QList<std::optional<QString>> errorList(run.sourceErrors.begin(), run.sourceErrors.end());
    QList<QList<DestFileResult>> destResults;
    for (auto& w : run.writers) {
        const std::vector<DestFileResult> r = w->results();
        destResults.append(QList<DestFileResult>(r.begin(), r.end()));
    }
    // Each disk as it was when the run took it: one unmounted since would be reported as the
    // file system under its empty mount point, one given up would hold the report.
    ReportBuilder::RunFacts facts;
    for (size_t d = 0; d < run.writers.size(); ++d)
        facts.destinations.append(int(d) < run.disks.size() ? std::optional(run.disks[int(d)]) : std::nullopt);
    // The card's own file system, by its path as the copy reads it: the source, no destination.
    facts.sourceFilesystem = IO::filesystemType(plan.source);
    TarvoReport report = ReportBuilder::build(plan, hashList, errorList, destResults, verified, run.started,
                                              run.copyFinished, run.finished, facts);
    if (run.pending) report.verifyPending = true;
    if (options.endedByCaller) report.unfinished = true;
    // What this run moved, for its speeds: an append, a finish or a cancelled run copies only part
    // of the card, and the destinations are read back at once.
    report.copiedBytes = readCounter_->value();
    if (verified) {
        int64_t readBack = 0;
        for (auto& w : run.writers) readBack = std::max(readBack, w->verified.value());
        report.readBackBytes = readBack;
    }
    const double copyPaused = tenths(run.pausedAfterCopy - run.pausedAtStart);
    const double verifyPaused = tenths(run.pausedAfterVerify - run.pausedAfterCopy);
    if (copyPaused > 0) report.copyPausedSeconds = copyPaused;
    if (verifyPaused > 0) report.verifyPausedSeconds = verifyPaused;
    QStringList notes;
    for (size_t d = 0; d < run.writers.size(); ++d) {
        // A disk given up or refused had no verification to note.
        if (run.writers[d]->isGivenUp() || run.writers[d]->isRefused()) continue;
        const int cached = run.writers[d]->cachedReads();
        if (cached > 0 && int(d) < plan.destRoots.size())
            notes.append(VIPMsg::verifiedThroughCache(diskName(plan.destRoots[int(d)]), cached));
    }
    if (!notes.isEmpty()) report.verifyNotes = notes;
    for (size_t d = 0; d < run.writers.size() && int(d) < report.destinations.size(); ++d)
        if (run.writers[d]->datesNotKept() > 0) report.destinations[int(d)].keepsDates = false;
    // A disk refused before its first file fails as a whole, in every report the run writes from
    // the first: its line gives the reason, and no file is named for what it never was there.
    // Said as the disk's line says a file's error: without the card folder's own path, which the
    // disk's name stands for already.
    for (size_t d = 0; d < run.writers.size() && int(d) < report.destinations.size(); ++d)
        if (std::optional<QString> why = run.writers[d]->refusal()) {
            const QString cardPath = report.destinations[int(d)].cardPath;
            if (!cardPath.isEmpty()) why->replace(cardPath + QLatin1Char('/'), QString());
            report.destinations[int(d)].failure = why;
        }
    return report;
}

} // namespace tarvo
