#pragma once
// The read-back verification of one card's copies: after the copy, every file written to every
// destination is read again, past the page cache, and compared block by block with the XXH3-64
// hashes taken from the card while it was copied. One background reader thread per physical
// device reads its destinations' copies while the job goes on with clips and proxies; on one
// destination, the primary, the files the proxy renderer reads anyway are verified from those
// very reads (see verify/VerifyInProxy.h), and whatever the render did not read is read by a last
// "fill-in" reader when the session is finished.
//
// A destination whose reads stop answering is given up after readStallTimeout seconds without
// progress (a paused job is no stall): its still-unsettled files fail with the text of a hung disk
// and the other destinations finish. A given-up reader's late results are dropped.
//
// Lock order: tapIdle_ -> lock_ -> a reader's lock. No code takes tapIdle_ while holding lock_ or
// a reader's lock; verifier and counter locks are taken alone, and disksLock_ last (nothing is
// taken while it is held).

#include "copy/BufferPool.h"
#include "copy/Manifest.h"
#include "copy/Plan.h"
#include "foundation/CardFolder.h"
#include "foundation/DiskHandle.h"
#include "media/Clip.h"
#include "platform/PauseGate.h"
#include "records/Report.h"
#include "verify/BlockReads.h"

#include <QList>
#include <QSet>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tarvo {

class BlockVerifier;
class RangeServer;

class VerifySession : public std::enable_shared_from_this<VerifySession> {
public:
    // One reader thread: a background reader of one device, the fill-in reader, or a pre-reader.
    class Reader {
    public:
        Reader(QString volume, std::vector<int> dests, std::vector<std::pair<int, int>> work, bool gated)
            : volume(std::move(volume)), dests(std::move(dests)), work(std::move(work)), gated(gated) {}

        const QString volume;                       // "dev:<n>", a path, "fill-in" or "pre-read"
        const std::vector<int> dests;               // distinct destinations of work, ascending
        const std::vector<std::pair<int, int>> work; // (dest, file), in reading order
        const bool gated;                           // shares the primary's device; yields to taps
        std::shared_ptr<PauseGate::Worker> worker;  // none for pre-readers; set before the start

        // Read under the reader's own lock.
        int64_t progress() const;
        bool waiting() const;
        bool abandoned() const;
        bool done() const;
        std::optional<QString> current() const;

    private:
        friend class VerifySession;
        mutable std::mutex lock_;
        int64_t progress_ = 0;  // liveness: only its changes matter
        bool waiting_ = false;  // at the pause gate or waiting for taps: no stall
        bool abandoned_ = false;
        bool done_ = false;
        std::optional<QString> current_;
        // A reader given up while still in a call: its disks, held until the reader comes back.
        std::vector<std::shared_ptr<const void>> diskHolds_;
    };

    // An open verification of one clip during the proxy render (defined in verify/VerifyInProxy.h).
    class Lease;

    // (file index, block index) -> the block's XXH3-64 as the card gives it now, or none.
    using CardBlockReader = std::function<std::optional<uint64_t>(int file, int64_t block)>;
    using DiskNameFunction = std::function<QString(int dest)>;
    // Per destination, per file: the identity of each copy as the copy wrote it
    // (TarvoEngine::copyIds); none, or a missing entry, where it is not known.
    using CopyIds = std::vector<std::vector<std::optional<FileCalls::FileId>>>;
    using HeldFolders = QList<std::optional<CardFolder>>;

    // What finish() hands back.
    struct Finished {
        QList<QList<DestFileResult>> results; // per destination, per file
        bool verified = false;                // the verification ran to its end (not: all passed)
        QStringList notes;
        QList<int64_t> throughCache;          // per destination, files read through the cache
    };

    // Sets the session up and chooses the primary; starts nothing.
    //  blocks: per file, its block hashes (engine fileBlocks); rates: per destination (only
    //  compared); preferred: the destination the user prefers as primary; classicWhy: per
    //  destination why it is read back (none: may be the primary; a destination beyond the list
    //  is never the primary); gate: the job's pause gate; cardBlock: re-reads a card block for the
    //  diagnosis; diskName: short destination names for notes (default: the disk name of the
    //  report destination's root); copies: the identity of each copy as written, so that only
    //  that very file is read (a copy without one is read as long as it stands in its folder);
    //  folders: per destination, the card folder the run holds open: copies are read only
    //  through it, never by a path walked again (a destination with none has no copy read).
    //  Taken from the run, not asked of the disk here: the caller's thread is no thread of its door.
    static std::shared_ptr<VerifySession> make(const TarvoReport& report, const QStringList& cardPaths,
                                               const std::vector<std::vector<uint64_t>>& blocks,
                                               int64_t blockSize, const std::vector<double>& rates,
                                               std::optional<int> preferred,
                                               const QList<std::optional<QString>>& classicWhy,
                                               std::shared_ptr<PauseGate> gate,
                                               CardBlockReader cardBlock = {},
                                               DiskNameFunction diskName = {}, CopyIds copies = {},
                                               HeldFolders folders = {});
    ~VerifySession();
    VerifySession(const VerifySession&) = delete;
    VerifySession& operator=(const VerifySession&) = delete;

    // Starts the background readers once; nothing after stop(), close() or finish().
    void startBackground();

    // Verification of one clip while the proxy renderer reads it from destination dest
    // (verify/VerifyInProxy.cpp). None: render from the file as usual. May block for a pre-read;
    // the caller's cancel test ends that wait at once (the pre-reader stops at its next block),
    // and its pause-gate worker, when given, counts as idle while it only waits.
    std::shared_ptr<Lease> prepare(const Clip& clip, int dest, const std::function<bool()>& isCancelled = {},
                                   const std::shared_ptr<PauseGate::Worker>& pausing = {});

    // Ends the session's work and waits for it: starts the background readers when that has not
    // happened, forgets open taps, starts the fill-in reader, waits for every reader (giving up
    // those that stall). pausing: the caller's gate worker, marked idle for the wait.
    Finished finish(const std::shared_ptr<PauseGate::Worker>& pausing,
                    const std::function<bool()>& isCancelled);

    // Notes on unstable reads, blocks wrong in the same way on several destinations, and reads
    // that went through the page cache.
    QStringList annotate();

    // Stops every reader at its next check and closes the range server. The last call.
    void close();
    // Stops every reader at its next check; the range server stays.
    void stop();
    // stop(), close() or a cancellation seen by finish() happened.
    bool isStopped() const;

    // ---- Polled by the job's status (any thread) ----
    // Per destination, bytes verified so far, capped at toVerify.
    QList<int64_t> verifiedBytes() const;
    // What the listed readers that are not given up read now, without repeats, in reader order.
    QStringList currentFiles() const;

    // ---- Set-up, read-only ----
    int primary() const { return primary_; }
    const QList<std::optional<QString>>& classicWhy() const { return classicWhy_; }
    const QList<int64_t>& toVerify() const { return toVerify_; }
    const QList<TarvoReport::FileEntry>& files() const { return files_; }
    const QStringList& cardPaths() const { return cardPaths_; }
    // Where the copy of file `file` on destination `dest` was written (for its reads).
    BlockReads::CopyPlace place(int dest, int file) const;
    const std::vector<std::optional<BlockManifest>>& manifests() const { return manifests_; }
    const QSet<QString>& proxyFiles() const { return proxyFiles_; }
    QString diskName(int dest) const { return diskName_(dest); }

    // ---- Inspection (tests, diagnosis) ----
    // The results as they stand.
    QList<QList<DestFileResult>> results() const;
    // The verifier of (dest, file) when one was made; never makes one.
    std::shared_ptr<BlockVerifier> existingVerifier(int dest, int file) const;
    QList<int64_t> cachedReads() const;
    // Every listed reader, in start order (pre-readers are not listed).
    std::vector<std::shared_ptr<Reader>> readers() const;
    // Open taps and pre-reads on the primary.
    int64_t openTaps() const;
    int64_t tapsServed() const;
    // The range server once the first HTTP tap made it.
    std::shared_ptr<RangeServer> server() const;

    // How long a pre-read and a background reader may go without progress (seconds, 60 each): a
    // reader's first progress comes only once it has read a card folder's records and a chunk of
    // its first copy, which on a busy machine takes far longer than one write.
    static constexpr double readStallDefault = 60;
    std::atomic<double> stallTimeout{readStallDefault};
    std::atomic<double> readStallTimeout{readStallDefault};

    // What a test does to the session (null in production): the block reads' faults, and the
    // volume key of a destination instead of its device number (tests put destinations on
    // "different disks" inside one temporary folder).
    class Faults : public BlockReads::ReadFaults {
    public:
        virtual std::optional<QString> volumeKey(int /*dest*/) { return std::nullopt; }
    };
    // Set before startBackground().
    void setFaults(std::shared_ptr<Faults> faults) { faults_ = std::move(faults); }

    // Reads one block of a card file past the page cache and hashes it (XXH3-64); none when the
    // file cannot be opened or read. A short last block hashes only its bytes.
    static std::optional<uint64_t> readCardBlock(const QString& path, int64_t block, int64_t blockSize);

    // The volume key of destination d's card folder: "dev:" and the decimal device number of the
    // folder the run holds (the identity it was handed, known without asking the disk), or its
    // path when that is not known (a volume of its own, read by a reader of its own).
    QString volumeKey(int d) const;

private:
    friend class Lease;
    struct Key {};

public:
    // Use make(); public only for std::make_shared.
    VerifySession(Key, const TarvoReport& report, const QStringList& cardPaths,
                  const std::vector<std::vector<uint64_t>>& blocks, int64_t blockSize,
                  const std::vector<double>& rates, std::optional<int> preferred,
                  const QList<std::optional<QString>>& classicWhy, std::shared_ptr<PauseGate> gate,
                  CardBlockReader cardBlock, DiskNameFunction diskName, CopyIds copies, HeldFolders folders);

private:
    void choosePrimary(const std::vector<double>& rates, std::optional<int> preferred,
                       const QList<std::optional<QString>>& classicWhy);
    void fillProxyFiles();

    std::shared_ptr<BlockVerifier> verifier(int dest, int file);
    bool isWritten(int dest, int file) const;
    bool isFinishedOrStopped() const;
    void startReader(const QString& volume, std::vector<std::pair<int, int>> work, bool gated);
    void background(const std::shared_ptr<Reader>& reader);
    void verify(int dest, int file, const std::shared_ptr<Reader>& reader);
    bool beforeBlock(const std::shared_ptr<Reader>& reader);
    bool holdWhilePaused(const std::shared_ptr<Reader>& reader);
    static void bump(const std::shared_ptr<Reader>& reader, int64_t n);
    void waitFor(const std::vector<std::shared_ptr<Reader>>& readers, const std::function<bool()>& isCancelled);
    void giveUp(const std::shared_ptr<Reader>& reader);
    bool readerStops(const std::shared_ptr<Reader>& reader) const;
    // Destination d's disk, held at its card folder: reached the first time it is needed (a
    // disk known not to answer is never walked to its door: no reader of it starts) and kept, so
    // that a reader's door, its key and what holds it when it is given up are one disk's.
    DiskHandle disk(int d) const;
    bool raiseTaps(); // false when the session no longer takes work
    void lowerTaps();
    std::shared_ptr<Lease> prepareHttp(const Clip& clip);
    std::shared_ptr<Lease> preRead(const Clip& clip, const std::function<bool()>& isCancelled,
                                   const std::shared_ptr<PauseGate::Worker>& pausing);
    void preReadBody(const std::shared_ptr<Reader>& reader);

    // Fixed after set-up, read without a lock.
    QList<TarvoReport::FileEntry> files_;
    QStringList cardPaths_;
    // Per destination, the card folder the run holds open: the reads open copies only in it.
    std::vector<std::optional<CardFolder>> held_;
    CopyIds copies_;
    QStringList reportRoots_;
    std::vector<std::optional<BlockManifest>> manifests_;
    std::shared_ptr<PauseGate> gate_;
    CardBlockReader cardBlock_;
    DiskNameFunction diskName_;
    std::shared_ptr<Faults> faults_;
    int primary_ = -1;
    QList<std::optional<QString>> classicWhy_;
    QList<int64_t> toVerify_;
    QSet<QString> proxyFiles_;
    QHash<QString, int> indexOf_;
    std::vector<std::shared_ptr<Counter>> verifiedCounters_; // shared with HTTP leases

    // Guarded by lock_.
    mutable std::mutex lock_;
    bool stopped_ = false;
    bool started_ = false;
    bool finished_ = false;
    std::vector<std::shared_ptr<Reader>> readers_;
    QList<QList<DestFileResult>> results_;
    std::vector<std::vector<std::shared_ptr<BlockVerifier>>> verifiers_;
    QList<int64_t> cachedReads_;
    std::shared_ptr<RangeServer> server_;
    int64_t tapsServed_ = 0;

    // Guarded by tapIdleLock_.
    mutable std::mutex tapIdleLock_;
    // Taken last (nothing else is taken while it is held): the disks reached so far.
    mutable std::mutex disksLock_;
    mutable std::vector<std::optional<DiskHandle>> disks_;
    std::condition_variable tapIdle_;
    int64_t taps_ = 0;
};

} // namespace tarvo
