/*
 * Reads a card's copies back from the destinations and checks them block by block against known
 * hashes, keeping one result per destination and file. Construction decides which files can be
 * checked, picks the primary and sets aside those of its files that the proxy render may read.
 * startBackground gives each volume one detached reader; finish adds a reader for the files set
 * aside, waits, gives up readers that stall and returns results. Results, verifiers and session
 * flags are guarded by lock_, the tap count by tapIdleLock_, progress by each reader's own lock.
 * Where these nest, tapIdleLock_ comes first, then lock_, then the reader's.
 */
#include "verify/VerifySession.h"

#include "foundation/DiskHandle.h"
#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "foundation/VerifyMessages.h"
#include "platform/ThreadWork.h"
#include "platform/FileCalls.h"
#include "platform/DoorThreads.h"
#include "platform/SerialQueue.h"
#include "platform/Unanswering.h"
#include "platform/VolumeFacts.h"
#include "verify/BlockReads.h"
#include "verify/BlockVerifier.h"
#include "verify/Diagnosis.h"
#include "verify/RangeServer.h"
#include "verify/TapFile.h"
#include "media/ClipDetector.h"


#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <set>

namespace tarvo {

namespace {

// Seconds on the steady clock, so a change of the system time can neither trigger nor delay a
// stall timeout. Only differences between two values mean anything.
double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void nameThisThread(const QString& label)
{
    // Linux refuses a thread name of more than 15 bytes and leaves the old one in place. The
    // return value is ignored, so a refused name costs nothing but the label.
    const QByteArray name = SerialQueue::threadName(label);
    pthread_setname_np(pthread_self(), name.constData());
}

} // namespace

// ---- Reader -------------------------------------------------------------------------------------

int64_t VerifySession::Reader::progress() const
{
    std::lock_guard<std::mutex> g(lock_);
    return progress_;
}

bool VerifySession::Reader::waiting() const
{
    std::lock_guard<std::mutex> g(lock_);
    return waiting_;
}

bool VerifySession::Reader::abandoned() const
{
    std::lock_guard<std::mutex> g(lock_);
    return abandoned_;
}

bool VerifySession::Reader::done() const
{
    std::lock_guard<std::mutex> g(lock_);
    return done_;
}

std::optional<QString> VerifySession::Reader::current() const
{
    // Handed out by value: the reader thread may reset current_ as soon as the lock is gone.
    std::lock_guard<std::mutex> g(lock_);
    return current_;
}

// ---- Set-up -------------------------------------------------------------------------------------

std::shared_ptr<VerifySession> VerifySession::make(const TarvoReport& report, const QStringList& cardPaths,
                                                   const std::vector<std::vector<uint64_t>>& blocks,
                                                   int64_t blockSize, const std::vector<double>& rates,
                                                   std::optional<int> preferred,
                                                   const QList<std::optional<QString>>& classicWhy,
                                                   std::shared_ptr<PauseGate> gate,
                                                   CardBlockReader cardBlock, DiskNameFunction diskName,
                                                   CopyIds copies, HeldFolders folders)
{
    // The session has to be owned by a shared_ptr: startReader hands its thread a
    // weak_from_this(), which would be empty for an object owned in another way, and the thread
    // would then read nothing.
    return std::make_shared<VerifySession>(Key{}, report, cardPaths, blocks, blockSize, rates, preferred,
                                           classicWhy, std::move(gate), std::move(cardBlock),
                                           std::move(diskName), std::move(copies), std::move(folders));
}

// The steps build on each other: manifests decide which written files can be checked, the results
// take that up, the primary is then chosen, and the reasons and the proxy files depend on the
// primary.
VerifySession::VerifySession(Key, const TarvoReport& report, const QStringList& cardPaths,
                             const std::vector<std::vector<uint64_t>>& blocks, int64_t blockSize,
                             const std::vector<double>& rates, std::optional<int> preferred,
                             const QList<std::optional<QString>>& classicWhy, std::shared_ptr<PauseGate> gate,
                             CardBlockReader cardBlock, DiskNameFunction diskName, CopyIds copies,
                             HeldFolders folders)
    : files_(report.files), cardPaths_(cardPaths), copies_(std::move(copies)), gate_(std::move(gate)),
      cardBlock_(std::move(cardBlock))
{
    // A session without a given gate gets one of its own, so the rest of the code uses gate_
    // without a null check.
    if (!gate_) gate_ = PauseGate::make();
    for (const TarvoReport::Destination& dest : report.destinations) reportRoots_.append(dest.root);
    if (diskName) {
        diskName_ = std::move(diskName);
    } else {
        // The function captures a copy of the roots and not the session, so it does not depend on
        // the session's lifetime. An index out of range asks for the name of an empty path.
        const QStringList roots = reportRoots_;
        diskName_ = [roots](int d) {
            return VolumeFacts::diskName(d >= 0 && d < roots.size() ? roots[d] : QString());
        };
    }

    const int fileCount = int(files_.size());
    const int destCount = int(cardPaths_.size());

    manifests_.reserve(size_t(fileCount));
    for (int f = 0; f < fileCount; ++f) {
        // A file with no row in blocks gets an empty hash list, which passes the count check below
        // only if countFor expects no hashes for its size.
        std::vector<uint64_t> hashes = size_t(f) < blocks.size() ? blocks[size_t(f)] : std::vector<uint64_t>{};
        const int64_t size = files_.at(f).size;
        // The order of the tests matters: countFor is reached only with a size of at least 0 and a
        // block size of at least 1. A list with too few or too many hashes gives no manifest,
        // since its hashes could not be matched to blocks by position.
        if (size >= 0 && blockSize >= 1 && int64_t(hashes.size()) == BlockManifest::countFor(size, blockSize))
            manifests_.push_back(BlockManifest::make(size, blockSize, std::move(hashes)));
        else
            manifests_.push_back(std::nullopt);
    }

    for (int d = 0; d < destCount; ++d) {
        QList<DestFileResult> row;
        row.reserve(fileCount);
        for (int f = 0; f < fileCount; ++f) {
            const TarvoReport::FileEntry& entry = files_.at(f);
            // A report entry that lists fewer destinations than there are card paths counts as
            // pending for the others.
            const QString state = d < entry.destinations.size() ? entry.destinations[d] : QStringLiteral("pending");
            DestFileResult result;
            // A written copy whose source had a read error matches none of these branches and
            // keeps the state a new DestFileResult has.
            if (state == QLatin1String("written") && !entry.sourceError) {
                result.state = FileState::written;
            } else if (state == QLatin1String("verified")) {
                result.state = FileState::verified;
            } else if (state == QLatin1String("failed")) {
                result.state = FileState::failed;
                if (d < entry.errors.size()) result.error = entry.errors[d];
            }
            // Without a manifest there is nothing to compare with. The file fails here at once,
            // because isWritten() is false for it from now on and no reader would ever settle it.
            if (result.state == FileState::written && !manifests_[size_t(f)]) {
                result.state = FileState::failed;
                result.error = QStringLiteral("verify: no block hashes");
            }
            row.append(result);
        }
        results_.append(row);
        verifiers_.emplace_back(size_t(fileCount));
        cachedReads_.append(0);
        verifiedCounters_.push_back(std::make_shared<Counter>());
        // The bytes this destination has to verify, counted after the states are settled: with
        // written files of 100 and 50 bytes and a failed one of 30, the sum is 150. It is not
        // lowered later and serves as the ceiling in verifiedBytes().
        int64_t sum = 0;
        for (int f = 0; f < fileCount; ++f)
            if (row[f].state == FileState::written) sum += files_.at(f).size;
        toVerify_.append(sum);
    }

    // One entry per destination, possibly null; place() and volumeKey() test it before use.
    for (int d = 0; d < destCount; ++d)
        held_.push_back(folders.value(d));

    // Has to run before the two steps below: both read primary_.
    choosePrimary(rates, preferred, classicWhy);

    for (int d = 0; d < destCount; ++d) {
        // The primary carries no reason for a classic read-back. Another destination keeps the
        // reason it was given, or is marked as a secondary one if it had none.
        if (d == primary_)
            classicWhy_.append(std::nullopt);
        else if (d < classicWhy.size() && classicWhy[d])
            classicWhy_.append(classicWhy[d]);
        else
            classicWhy_.append(VIPMsg::classicSecondary());
    }

    // By path as written: beside A.MOV, an a.mov of a case-sensitive card is a file of its own,
    // verified by its own reads.
    for (int f = 0; f < fileCount; ++f) {
        const QString& key = files_.at(f).path;
        // If a path occurs twice in the report, the first index stays.
        if (!indexOf_.contains(key)) indexOf_.insert(key, f);
    }

    // Without a primary the set of proxy files stays empty, and startBackground leaves no file to
    // the render.
    if (primary_ >= 0) fillProxyFiles();
}

VerifySession::~VerifySession() = default;

void VerifySession::choosePrimary(const std::vector<double>& rates, std::optional<int> preferred,
                                  const QList<std::optional<QString>>& classicWhy)
{
    // A destination is a candidate only if classicWhy has an entry for it and that entry is empty;
    // one beyond the end of the list is not eligible.
    std::vector<int> candidates;
    for (int d = 0; d < cardPaths_.size(); ++d)
        if (d < classicWhy.size() && !classicWhy[d]) candidates.push_back(d);
    // The preferred destination wins even over a faster one, but only as a candidate. If a reason
    // speaks against it, the choice falls back to the rates.
    if (preferred && std::find(candidates.begin(), candidates.end(), *preferred) != candidates.end()) {
        primary_ = *preferred;
        return;
    }
    if (candidates.empty()) {
        primary_ = -1;
        return;
    }
    // A destination without a measured rate counts as 0, so it is chosen only if no candidate has
    // a rate above 0 or it is the only one.
    auto rate = [&](int d) { return size_t(d) < rates.size() ? rates[size_t(d)] : 0.0; };
    int chosen = candidates.front();
    // The comparison is strict, so a tie goes to the earlier destination: rates of 90, 120 and 120
    // choose index 1.
    for (size_t i = 1; i < candidates.size(); ++i)
        if (rate(candidates[i]) > rate(chosen)) chosen = candidates[i];
    primary_ = chosen;
}

void VerifySession::fillProxyFiles()
{
    QList<SourceFile> sources;
    sources.reserve(files_.size());
    // Clips are detected again from the report's paths, sizes and times alone; the disk is not
    // asked.
    for (const TarvoReport::FileEntry& entry : files_)
        sources.append(SourceFile::fromModified(entry.path, entry.size, entry.modified));
    // The same rule by which prepare() chooses between HTTP tap, pre-read and nothing, so that
    // exactly the files the proxy pass can verify are left out of the read-back.
    for (const Clip& clip : ClipDetector::detect(sources)) {
        switch (TapRegistry::mode(clip)) {
        case TapMode::preRead:
            for (const QString& segment : clip.segments) proxyFiles_.insert(segment);
            break;
        case TapMode::http:
            proxyFiles_.insert(clip.path);
            break;
        case TapMode::none:
            break;
        }
    }
}

// ---- Small helpers ------------------------------------------------------------------------------

std::shared_ptr<BlockVerifier> VerifySession::verifier(int dest, int file)
{
    // Read without lock_, because the manifests are filled in by the constructor and not changed
    // afterwards. The slots below are created on demand and do need it.
    if (file < 0 || size_t(file) >= manifests_.size() || !manifests_[size_t(file)]) return nullptr;
    std::lock_guard<std::mutex> g(lock_);
    if (dest < 0 || size_t(dest) >= verifiers_.size()) return nullptr;
    std::shared_ptr<BlockVerifier>& slot = verifiers_[size_t(dest)][size_t(file)];
    // One verifier per copy, shared by the taps, the pre-reader and the readers here, so the
    // blocks each of them checks add up in one place. A second verifier for the same copy would
    // lose what the render's reads have already proved.
    if (!slot) slot = std::make_shared<BlockVerifier>(*manifests_[size_t(file)]);
    return slot;
}

std::shared_ptr<BlockVerifier> VerifySession::existingVerifier(int dest, int file) const
{
    // Unlike verifier(), this creates nothing: null tells the caller that no one has begun to
    // check this copy.
    std::lock_guard<std::mutex> g(lock_);
    if (dest < 0 || size_t(dest) >= verifiers_.size()) return nullptr;
    if (file < 0 || size_t(file) >= verifiers_[size_t(dest)].size()) return nullptr;
    return verifiers_[size_t(dest)][size_t(file)];
}

bool VerifySession::isWritten(int dest, int file) const
{
    // True only while a copy still waits for its verdict: it turns false once the copy is verified
    // or failed, and is false from the start without a manifest.
    if (file < 0 || size_t(file) >= manifests_.size() || !manifests_[size_t(file)]) return false;
    std::lock_guard<std::mutex> g(lock_);
    if (dest < 0 || dest >= results_.size()) return false;
    return results_[dest][file].state == FileState::written;
}

bool VerifySession::isStopped() const
{
    std::lock_guard<std::mutex> g(lock_);
    return stopped_;
}

bool VerifySession::isFinishedOrStopped() const
{
    std::lock_guard<std::mutex> g(lock_);
    return stopped_ || finished_;
}

bool VerifySession::readerStops(const std::shared_ptr<Reader>& reader) const
{
    return isStopped() || reader->abandoned();
}

void VerifySession::bump(const std::shared_ptr<Reader>& reader, int64_t n)
{
    // The amount matters little: waitFor only looks at whether the figure has changed since its
    // last look.
    std::lock_guard<std::mutex> g(reader->lock_);
    reader->progress_ += n;
}

DiskHandle VerifySession::disk(int d) const
{
    // The handle is made on first use and then kept, so later calls for this destination get a
    // copy of the same one. The lock stays held while it is made, which keeps two threads from
    // making two.
    std::lock_guard<std::mutex> g(disksLock_);
    if (disks_.size() < size_t(cardPaths_.size())) disks_.resize(size_t(cardPaths_.size()));
    std::optional<DiskHandle>& held = disks_.at(size_t(d));
    // The calls the session makes itself are no job's: a reader is given up by the watch, not by
    // a ticket.
    if (!held) held = DiskHandle::reach(cardPaths_.at(d), readStallDefault, DiskTicket());
    return *held;
}

QString VerifySession::volumeKey(int d) const
{
    // Taken from the folder the run holds, never asked of a path: the path may lead to another
    // disk by now, and the thread that starts the session is no thread of the disk's door.
    const std::optional<FileCalls::FileId> held =
        size_t(d) < held_.size() && held_[size_t(d)] ? held_[size_t(d)]->fileId() : std::nullopt;
    if (!held) return cardPaths_.at(d);
    // Destinations on one device get the same key, such as "dev:2049", and so share a reader that
    // takes them in turn instead of competing for the disk. A destination without a held folder is
    // known by its card path and gets a reader of its own.
    return QStringLiteral("dev:") + QString::number(quint64(held->device));
}

// ---- Background readers -------------------------------------------------------------------------

void VerifySession::startBackground()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        // Later calls do nothing, which lets finish() call this again without starting a second
        // set of readers.
        if (started_ || finished_ || stopped_) return;
        started_ = true;
    }
    auto keyOf = [this](int d) {
        // A key supplied by faults_ takes precedence over the device's own.
        if (faults_) {
            if (auto key = faults_->volumeKey(d)) return *key;
        }
        return volumeKey(d);
    };
    // A primary disk known not to answer is not asked its key: it is a volume of its own.
    const QString primaryKey = primary_ < 0 ? QString()
                               : Unanswering::holds(cardPaths_.at(primary_)) ? cardPaths_.at(primary_)
                                                                             : keyOf(primary_);

    // Keys in the order they were first met, as a QHash has no dependable order. If destinations 0
    // and 2 share a device and 1 has another, two readers start, and the first reads all its files
    // of 0 before those of 2.
    QStringList order;
    QHash<QString, std::vector<std::pair<int, int>>> work;
    for (int d = 0; d < cardPaths_.size(); ++d) {
        // Asked only of a destination with something to read, and never of a disk known not to
        // answer (given up during the copy, though it holds files it took before): either would
        // hold this thread for as long as its disk does not answer. Its copies stay unread.
        if (Unanswering::holds(cardPaths_.at(d))) continue;
        std::optional<QString> known;
        if (d == primary_) known = primaryKey;
        for (int f = 0; f < files_.size(); ++f) {
            if (!isWritten(d, f)) continue;
            // Left to the render's reads and then to the fill-in reader that finish() starts.
            if (d == primary_ && proxyFiles_.contains(files_.at(f).path)) continue;
            if (!known) known = keyOf(d);
            const QString& key = *known;
            if (!work.contains(key)) order.append(key);
            work[key].emplace_back(d, f);
        }
    }
    // Gating goes by volume, not by destination: a secondary copy on the primary's device also has
    // to stand still while a tap is open.
    for (const QString& key : order)
        startReader(key, work.value(key), primary_ >= 0 && key == primaryKey);
}

void VerifySession::startReader(const QString& volume, std::vector<std::pair<int, int>> items, bool gated)
{
    // Each destination once, though it usually has many files in items; giveUp() walks this list
    // to hold disks and fail results.
    std::set<int> distinct;
    for (const auto& item : items) distinct.insert(item.first);
    auto reader = std::make_shared<Reader>(volume, std::vector<int>(distinct.begin(), distinct.end()),
                                           std::move(items), gated);
    reader->worker = gate_->work();
    {
        // Listed before its thread starts, so finish() cannot miss a reader that is already at
        // work.
        std::lock_guard<std::mutex> g(lock_);
        readers_.push_back(reader);
    }
    std::weak_ptr<VerifySession> weak = weak_from_this();
    // Detached: a read that hangs on a dead disk must not hold anyone up; the session gives the
    // reader up and drops whatever it reads later.
    std::thread([weak, reader] {
        nameThisThread(QStringLiteral("tarvo.verify.") + reader->volume);
        // The disks it reads are lent to it: its doors hold them when it is given up.
        DoorThreads::enlist();
        // A failure of the read-back's own ends this reader as done: it must not end the program.
        if (auto self = weak.lock()) {
            // The lock on the weak pointer keeps the session alive as long as the reader works in
            // it. If the session is already gone, the reading is skipped and the reader is still
            // marked as done below.
            for (const int d : reader->dests)
                if (d >= 0 && d < self->cardPaths_.size()) DoorThreads::enlist(self->disk(d).doorKey());
            ThreadWork::run(QStringLiteral("a read-back of ") + reader->volume, [&] { self->background(reader); });
        }
        // Swapped out under the lock and released outside it. Setting done_ in the same step
        // closes the gap to giveUp(), which adds holds only while done_ is false, so none can
        // arrive after the swap and stay behind.
        std::vector<std::shared_ptr<const void>> holds;
        {
            std::lock_guard<std::mutex> g(reader->lock_);
            reader->done_ = true;
            holds.swap(reader->diskHolds_);
        }
        // Back from its calls: the disks it was given up on answer again.
        holds.clear();
        if (reader->worker) reader->worker->leave();
    }).detach();
}

void VerifySession::background(const std::shared_ptr<Reader>& reader)
{
    // Read-back runs beside the render and the next card: lowest best-effort disk priority.
    FileCalls::setIoPriorityBestEffort(7);
    for (const auto& [d, f] : reader->work) {
        if (readerStops(reader)) return;
        if (!holdWhilePaused(reader)) return;
        verify(d, f, reader);
    }
}

bool VerifySession::holdWhilePaused(const std::shared_ptr<Reader>& reader)
{
    if (!gate_->isPaused()) return true;
    {
        // The flag tells waitFor() that this reader stands still on purpose, so its stall clock
        // keeps restarting.
        std::lock_guard<std::mutex> g(reader->lock_);
        reader->waiting_ = true;
    }
    auto stops = [this, reader] { return readerStops(reader); };
    // The pre-reader has no worker of its own and waits at the gate directly. Either way the wait
    // also ends when the session stops or the reader is given up, and then the result is false.
    const bool goOn = reader->worker ? reader->worker->waitWhilePaused(stops) : gate_->waitWhilePaused(stops);
    {
        std::lock_guard<std::mutex> g(reader->lock_);
        reader->waiting_ = false;
        // The waiting flag is already down when waitFor() looks next; the changed figure makes it
        // start the clock afresh instead of counting the pause as silence.
        reader->progress_ += 1;
    }
    return goOn;
}

BlockReads::CopyPlace VerifySession::place(int dest, int file) const
{
    BlockReads::CopyPlace p;
    p.folder = cardPaths_.at(dest);
    p.relative = files_.at(file).path;
    // With a held folder the copy can be tied to the folder it was written into, not merely to its
    // path. Without one, or without a known copy identity, those fields keep their defaults.
    if (size_t(dest) < held_.size() && held_[size_t(dest)]) {
        p.held = held_[size_t(dest)];
        p.written = p.held->fileId();
    }
    if (size_t(dest) < copies_.size() && size_t(file) < copies_[size_t(dest)].size())
        p.copy = copies_[size_t(dest)][size_t(file)];
    return p;
}

void VerifySession::verify(int dest, int file, const std::shared_ptr<Reader>& reader)
{
    // Checks one copy to its end and settles its result. Files without a manifest and files
    // settled in the meantime, for example by giveUp(), are left at once.
    std::shared_ptr<BlockVerifier> v = verifier(dest, file);
    if (!v) return;
    if (!isWritten(dest, file)) return;
    const QString relPath = files_.at(file).path;
    {
        std::lock_guard<std::mutex> g(reader->lock_);
        reader->current_ = relPath;
    }
    const std::shared_ptr<Counter> counter = verifiedCounters_[size_t(dest)];

    // Stores a result unless the reader was given up (its late answers never count) or the file
    // was settled meanwhile (a stall failure stays a failure).
    auto store = [&](const DestFileResult& result, bool throughCache) {
        std::lock_guard<std::mutex> g(lock_);
        if (reader->abandoned()) return;
        DestFileResult& slot = results_[dest][file];
        if (slot.state != FileState::written) return;
        slot = result;
        if (result.state == FileState::verified && throughCache) cachedReads_[dest] += 1;
    };

    try {
        const BlockReads::Completion done = BlockReads::complete(
            place(dest, file), *v,
            [this, reader] {
                // Counted before the pause and tap checks, so the stall clock starts anew with
                // each block and the timeout measures a single silent read, not a whole file.
                bump(reader, 1);
                return beforeBlock(reader);
            },
            [this, reader] { return readerStops(reader); },
            [counter, reader](int64_t n) {
                // Two separate figures: the counter feeds the status in verifiedBytes(), the bump
                // only shows that the reader is alive.
                counter->add(n);
                bump(reader, n);
            },
            faults_.get());
        store(BlockReads::result(*v, done.outcome), done.throughCache);
    } catch (const CancelledError&) {
        // Stopped: the file stays written.
    } catch (const IOError& e) {
        store(DestFileResult{FileState::failed, QStringLiteral("verify: ") + e.description()}, false);
    } catch (const std::exception& e) {
        store(DestFileResult{FileState::failed, QStringLiteral("verify: ") + QString::fromUtf8(e.what())}, false);
    }

    std::lock_guard<std::mutex> g(reader->lock_);
    reader->current_.reset();
}

bool VerifySession::beforeBlock(const std::shared_ptr<Reader>& reader)
{
    if (readerStops(reader)) return false;
    // A pause reaches a reader within one block, not only between files: a clip of many
    // gigabytes must not keep a paused job reading.
    if (!holdWhilePaused(reader)) return false;
    // Readers that are not gated never wait for taps. The pre-reader depends on this: its own run
    // is counted as a tap, and waiting for that would never end.
    if (!reader->gated) return !readerStops(reader);
    {
        std::unique_lock<std::mutex> g(tapIdleLock_);
        if (taps_ > 0) {
            {
                std::lock_guard<std::mutex> r(reader->lock_);
                reader->waiting_ = true;
            }
            while (taps_ > 0) {
                if (readerStops(reader)) break;
                // The wait is timed because giveUp() does not notify this condition, and a stop
                // set under lock_ could notify just between the check and the wait. Either is
                // noticed within about 100 ms.
                tapIdle_.wait_for(g, std::chrono::milliseconds(100));
            }
        }
        std::lock_guard<std::mutex> r(reader->lock_);
        reader->waiting_ = false;
        reader->progress_ += 1;
    }
    return !readerStops(reader);
}

// ---- Finishing ----------------------------------------------------------------------------------

VerifySession::Finished VerifySession::finish(const std::shared_ptr<PauseGate::Worker>& pausing,
                                              const std::function<bool()>& isCancelled)
{
    auto cancelled = [&] { return isCancelled && isCancelled(); };
    // Has to come before finished_ is set, since startBackground() returns at once afterwards. A
    // session whose readers were never started gets them here.
    startBackground();
    {
        std::lock_guard<std::mutex> g(lock_);
        // Set before the tap count is cleared: raiseTaps() checks this flag under tapIdleLock_, so
        // a tap is either counted before and wiped below, or refused. In the other order a late
        // tap could hold the gated reader for good.
        finished_ = true;
    }
    {
        std::lock_guard<std::mutex> g(tapIdleLock_);
        taps_ = 0;
    }
    tapIdle_.notify_all();

    // Files the render has read completely are on this list too: a tap only feeds the verifier,
    // and it is the fill-in reader's verify() that stores the verdict. Files settled by the
    // pre-reader drop out through isWritten().
    if (primary_ >= 0) {
        std::vector<std::pair<int, int>> fill;
        for (int f = 0; f < files_.size(); ++f)
            if (proxyFiles_.contains(files_.at(f).path) && isWritten(primary_, f))
                fill.emplace_back(primary_, f);
        if (!fill.empty() && !isStopped() && !cancelled())
            startReader(QStringLiteral("fill-in"), std::move(fill), false);
    }

    std::vector<std::shared_ptr<Reader>> list;
    {
        std::lock_guard<std::mutex> g(lock_);
        list = readers_;
    }
    // This thread only waits from here on. Were it still counted as busy, a requested pause could
    // not take hold until all readers were through.
    if (pausing) gate_->setBusy(pausing, false);
    waitFor(list, isCancelled);
    if (pausing) gate_->setBusy(pausing, true);

    Finished out;
    // A cancelled run still returns its results, in which unread copies remain written. In a
    // completed run, verified means that the pass reached its end, not that the copies matched:
    // failures are in results.
    if (cancelled() || isStopped()) {
        out.verified = false;
    } else {
        out.notes = annotate();
        out.verified = true;
    }
    std::lock_guard<std::mutex> g(lock_);
    out.results = results_;
    out.throughCache = cachedReads_;
    return out;
}

void VerifySession::waitFor(const std::vector<std::shared_ptr<Reader>>& list,
                            const std::function<bool()>& isCancelled)
{
    // Starting at -1 makes the first look count as a change, so each reader gets the full timeout
    // from then on.
    std::vector<int64_t> lastSeen(list.size(), -1);
    std::vector<double> lastChange(list.size(), now());
    for (;;) {
        if (isCancelled && isCancelled()) {
            {
                // Cancelling does not end the wait by itself: readers leave at their next check,
                // and one hung in a read is given up after the usual timeout.
                std::lock_guard<std::mutex> g(lock_);
                stopped_ = true;
            }
            tapIdle_.notify_all();
        }
        // A job that stands still is no stall: while the gate stands (paused, and nobody busy),
        // the clock of a silent reader starts again, so a disk is never given up during a pause.
        // A pause that is asked for but not reached shields nobody: the reader it waits for may
        // be the one hung inside a read, and only giving that one up lets the pause come about.
        // Once the session is stopped nothing shields a hung reader, or a cancel could wait for
        // it forever.
        const bool pauseShields = !isStopped() && gate_->isHeld();
        bool active = false;
        for (size_t i = 0; i < list.size(); ++i) {
            const std::shared_ptr<Reader>& reader = list[i];
            int64_t progress;
            bool waiting, abandoned, done;
            {
                std::lock_guard<std::mutex> g(reader->lock_);
                progress = reader->progress_;
                waiting = reader->waiting_;
                abandoned = reader->abandoned_;
                done = reader->done_;
            }
            // A reader given up is not waited for, as its thread may hang in a call for as long as
            // the disk does not answer.
            if (done || abandoned) continue;
            active = true;
            if (progress != lastSeen[i] || waiting || pauseShields) {
                lastSeen[i] = progress;
                // With a timeout of 30 seconds, for instance, a reader whose figure last changed
                // at second 100 is given up at the first look from second 130 on. The looks are
                // about 50 ms apart.
                lastChange[i] = now();
            } else if (now() - lastChange[i] >= readStallTimeout.load()) {
                giveUp(reader);
            }
        }
        if (!active) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void VerifySession::giveUp(const std::shared_ptr<Reader>& reader)
{
    {
        std::lock_guard<std::mutex> g(reader->lock_);
        if (reader->abandoned_) return;
        // From here on the store step in verify() drops whatever this reader still brings. It is
        // set before the results are failed below, so a late answer cannot overwrite the failure.
        reader->abandoned_ = true;
        // Its disks stay held until it comes back from the call it waits in: nothing of this
        // program asks them again before.
        if (!reader->done_)
            for (int d : reader->dests)
                if (d >= 0 && d < cardPaths_.size()) reader->diskHolds_.push_back(disk(d).holdWhileBusy());
    }
    // A reader that may never return must no longer count at the gate, or a requested pause would
    // wait for it.
    if (reader->worker) reader->worker->leave();
    // Taken only after the reader's lock is released: verify() takes lock_ first and the reader's
    // lock inside it, and the opposite nesting here could deadlock.
    std::lock_guard<std::mutex> g(lock_);
    for (int d : reader->dests) {
        if (d < 0 || d >= results_.size()) continue;
        // Fails every copy still open on these destinations, not only those on the reader's own
        // list: if the primary's background reader hangs, its proxy files fail as well. Copies
        // already verified or failed keep their result.
        for (DestFileResult& result : results_[d]) {
            if (result.state == FileState::written)
                result = DestFileResult{FileState::failed, VIPMsg::verifyDiskHung()};
        }
    }
}

QStringList VerifySession::annotate()
{
    Diagnosis::Input input;
    for (const TarvoReport::FileEntry& entry : files_) input.files.append(entry.path);
    input.manifests = manifests_;
    input.destinations = cardPaths_.size();
    // Uses existingVerifier() so that a copy nobody has read shows up as null and not as a fresh,
    // empty verifier.
    input.verifier = [this](int64_t d, int64_t f) { return existingVerifier(int(d), int(f)); };
    for (int64_t n : cachedReads()) input.cachedReads.push_back(n);
    input.diskName = [this](int64_t d) { return diskName_(int(d)); };
    // Without a card reader the field stays unset, and the diagnosis has to do without the card's
    // own blocks.
    if (cardBlock_) {
        CardBlockReader reader = cardBlock_;
        input.cardBlock = [reader](int64_t f, int64_t b) { return reader(int(f), b); };
    }
    return Diagnosis::annotate(input);
}

// ---- Stopping -----------------------------------------------------------------------------------

void VerifySession::stop()
{
    {
        // Only raises the flag and wakes the gated readers; it does not wait for them. A finish()
        // in progress then returns with verified false.
        std::lock_guard<std::mutex> g(lock_);
        stopped_ = true;
    }
    tapIdle_.notify_all();
}

void VerifySession::close()
{
    std::shared_ptr<RangeServer> server;
    {
        std::lock_guard<std::mutex> g(lock_);
        stopped_ = true;
        // The pointer is copied under the lock and the server closed outside it, so threads that
        // need lock_ are not held up while it shuts down.
        server = server_;
    }
    tapIdle_.notify_all();
    if (server) server->close();
}

// ---- Status -------------------------------------------------------------------------------------

QList<int64_t> VerifySession::verifiedBytes() const
{
    QList<int64_t> out;
    // Capped at the amount to verify, so a progress display cannot pass its total: with 150 bytes
    // to verify and a counter at 160, the figure is 150.
    for (int d = 0; d < toVerify_.size(); ++d)
        out.append(std::min(toVerify_.at(d), verifiedCounters_[size_t(d)]->value()));
    return out;
}

QStringList VerifySession::currentFiles() const
{
    // The list is copied first, so lock_ is no longer held while the readers' locks are taken one
    // by one.
    std::vector<std::shared_ptr<Reader>> list = readers();
    QStringList out;
    for (const auto& reader : list) {
        std::lock_guard<std::mutex> g(reader->lock_);
        // A reader that was given up may still have a current file set while it hangs; it is left
        // out because nothing it reads counts any more.
        if (reader->abandoned_ || !reader->current_) continue;
        // Two readers can be at the same relative path on different destinations; it is listed
        // once.
        if (!out.contains(*reader->current_)) out.append(*reader->current_);
    }
    return out;
}

QList<QList<DestFileResult>> VerifySession::results() const
{
    std::lock_guard<std::mutex> g(lock_);
    // A snapshot: readers that are still running may settle more copies right after it is taken.
    return results_;
}

QList<int64_t> VerifySession::cachedReads() const
{
    std::lock_guard<std::mutex> g(lock_);
    return cachedReads_;
}

std::vector<std::shared_ptr<VerifySession::Reader>> VerifySession::readers() const
{
    std::lock_guard<std::mutex> g(lock_);
    return readers_;
}

int64_t VerifySession::openTaps() const
{
    // The tap count belongs to tapIdleLock_, not to lock_ like the figures around it.
    std::lock_guard<std::mutex> g(tapIdleLock_);
    return taps_;
}

int64_t VerifySession::tapsServed() const
{
    std::lock_guard<std::mutex> g(lock_);
    // Counts the HTTP taps published over the whole session; ending a lease does not lower it,
    // unlike openTaps().
    return tapsServed_;
}

std::shared_ptr<RangeServer> VerifySession::server() const
{
    std::lock_guard<std::mutex> g(lock_);
    // Null until the first HTTP tap has been prepared, or if the server could not be started.
    return server_;
}

} // namespace tarvo
