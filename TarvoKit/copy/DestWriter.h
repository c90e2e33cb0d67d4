#pragma once
// The writer of one destination: every file of the card goes to a hidden part file beside its
// final name, preallocated and handed to the disk block by block, with the XXH3-64 of every
// block taken as it is written and a checkpoint in the copy manifest every so many blocks; at
// the end it is synced, given the source's modification time, and moved to its final name. A
// failure fails only the current file on this destination. Each writer runs on a serial queue of its own, so destinations are written
// in parallel and a slow or failing disk holds up only itself (and the reader, through the pool);
// the closing steps of each finished file (syncs, rename, record) run in order on a second queue
// of the writer, while the next file's data is already being written. A file that one chunk brings
// in whole goes to one of a few lanes of the writer instead, so that several such files are on
// their way to the disk at once; their closing steps still run on the second queue, in file order.
// The same object later reads its copies back (ReadBack.cpp).
//
// A disk that stops answering must not hold up the run or the other destinations: the run can
// ask how long the writer's current operation has been going on, and give the writer up. A
// given-up writer fails every file it still had, gives back the buffers it had not begun to
// write, drops all work still queued, and leaves its threads to end on their own whenever the
// disk answers again.

#include "copy/BufferPool.h"
#include "copy/CopyFaults.h"
#include "copy/Manifest.h"
#include "copy/PartFiles.h"
#include "copy/Plan.h"
#include "copy/Scanner.h"
#include "copy/SourceHasher.h"
#include "foundation/CardFolder.h"
#include "platform/Beside.h"
#include "platform/ChildStat.h"
#include "platform/FileCalls.h"
#include "platform/PauseGate.h"
#include "platform/SerialQueue.h"

#include <QString>

#include <array>
#include <atomic>
#include <deque>
#include <map>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace tarvo {

class DestWriter : public std::enable_shared_from_this<DestWriter> {
public:
    // index names the queue ("tarvo.dest" + index) and is the destination index the faults are
    // told; folder is the card folder the run claimed or opened (plan.cardFolders), cardPath its
    // path for the texts and records; fileCount sizes the results; faults is null outside tests.
    // A writer without a folder fails every file it is given. `silent`: the disk did not answer
    // before the copy; the writer is given up with that reason from the start and never touches
    // the disk (its file system is not asked).
    DestWriter(int index, const std::optional<CardFolder>& folder, const QString& cardPath, const TarvoOptions& options,
               bool noReplace, int generation, int fileCount, std::shared_ptr<CopyFaults> faults = nullptr,
               const std::optional<QString>& silent = std::nullopt);
    ~DestWriter();
    DestWriter(const DestWriter&) = delete;
    DestWriter& operator=(const DestWriter&) = delete;

    // Set before the first file operation; kept alive by the writer for as long as its threads
    // may still ask (also after it was given up).
    void setHashes(std::shared_ptr<CardHashes> hashes) { hashes_ = std::move(hashes); }

    Counter written;
    Counter verified;
    // The bytes of the copies the read-back reads on this disk (the files written to it by this
    // run, each read in full), known once the read-back begins; -1 before.
    std::atomic<int64_t> toVerify{-1};

    const QString& cardPath() const { return cardPath_; }
    // The key of its disk's door: the disk its threads are lent to (DoorThreads).
    const QString& doorKey() const { return doorKey_; }
    int index() const { return index_; }

    // Queued file operations, run in call order. After the writer was given up they do nothing
    // (a chunk is released at once).
    void begin(int index, const SourceFile& file);
    // The files whose copy at the final path this writer may write over although it never
    // replaces anything else; set before the first file.
    void allowReplacing(std::vector<bool> files) { replaceable_ = std::move(files); }
    void beginResume(int index, const SourceFile& file, const PartCheckpoint& checkpoint);
    void adopt(int index, const SourceFile& file, bool record);
    void write(const ChunkRef& chunk);
    void finish(int index, const SourceFile& file);
    void abort(int index, const QString& reason);
    void abortQuietly(int index, const QString& reason);

    // Synchronous: returns once everything queued before it, closing steps included, has run.
    void wait();
    // The same, but asks stop every 50 ms and gives up waiting (false) when it answers true;
    // false at once for a given-up writer.
    bool wait(const std::function<bool()>& stop);
    // After the run: stops the writer's threads and closes its folder descriptors; the counters
    // and results stay readable. No file operation may follow. The threads of a given-up writer
    // are not waited for: they end on their own, keeping the writer (and keepAlive) alive until
    // then.
    void retire(std::shared_ptr<void> keepAlive = nullptr);
    // Flushes the whole file system of the card folder (syncfs) and then writes the waiting
    // "file" records. When the flush fails, the files that counted on it fail with its error.
    // Asks stop every 50 ms while it waits; false when it stopped waiting or the writer is given
    // up (the flush then goes on, or not, on the writer's own thread).
    bool flushDevice(const std::function<bool()>& stop = {});
    // After the copy's last flush: the small files' write lanes end (they start again with the
    // next small file), so that they do not wait through the read-back beside its lanes.
    void endWriteLanes();

    // How long the operation running now on either of the writer's threads has been going on, in
    // seconds; 0 when both are idle. dataOnly: only a write of file data to the disk counts (not
    // checkpoints, syncs, renames or the flush).
    double busyFor(bool dataOnly = false) const;
    // Fails every file that has not failed yet with reason, gives back the chunks not yet begun,
    // and turns every later operation into nothing. Any thread; once.
    void giveUp(const QString& reason);
    // Keeps `hold` (a given-up writer's disk held in Unanswering) for as long as an operation of
    // the writer is still running, and lets it go when the last one comes back (at once when none
    // runs): the disk answers again only once the call it was given up in has returned.
    void holdDiskWhileBusy(std::shared_ptr<const void> hold);
    bool isGivenUp() const { return givenUp_.load(); }
    // Fails every file with reason before anything is written to this destination (its disk
    // cannot hold the card as it is), as the destination's own failure; the run hands a refused
    // writer nothing, and its results stay as they are. Before the first file operation.
    void refuse(const QString& reason);
    bool isRefused() const { return refused_.load(); }
    // Why it was refused; none when it was not.
    std::optional<QString> refusal() const;

    // The read-back (after the queue has been drained). Takes its two buffers from pool when it
    // has them free, so that the read-back adds no memory to the copy's but the small buffers of
    // the lanes that read the small copies (8 MiB at most per destination).
    void verify(const QList<SourceFile>& files, const std::vector<std::optional<uint64_t>>& sourceHashes,
                const std::shared_ptr<PauseGate::Worker>& gate, const std::function<bool()>& isCancelled,
                BufferPool* pool = nullptr);

    // The first failure that came from this destination itself (a write, a sync, the flush, the
    // read-back, a disk given up), none while its copies went well: a file failed by the card or
    // by a cancel does not count. Any thread, at any time, so that a failing disk shows while the
    // others go on.
    std::optional<QString> problem() const;

    // Read when no operation of the writer runs.
    std::vector<DestFileResult> results() const;
    DestFileResult result(int index) const;
    int cachedReads() const;
    uint64_t busyNanos() const;
    bool deviceFlushed() const;
    std::optional<QString> verifyingNow() const;
    // Per file, the identity of the copy as it was written (FileCalls::lastingId); none for a file
    // not written by this run, or on a file system whose inode numbers do not last.
    std::vector<std::optional<FileCalls::FileId>> copyIds() const;
    // A copy taken over from an earlier run (adopt), as found before the read-back (OwnCopies):
    // its identity, so that the read-back reads that very file only (a file of this run keeps the
    // identity it was written with)...
    void knowCopy(int index, const FileCalls::FileId& id);
    // ...or, when it is the very file another destination's copy is, its failure: it proves
    // nothing of this disk. Both when no operation of the writer runs.
    void refuseShared(int index, const SourceFile& file);
    // How many copies do not show the card file's date: the disk refused it, or kept another
    // (beyond the step in which its file system keeps dates). Their bytes are not affected.
    int datesNotKept() const { return datesNotKept_.load(); }

    // CLIP/A001.mov → CLIP/.A001.mov.tarvo-part. A name too long for that (file systems take 255
    // bytes) gets a shorter hidden name made from a hash of the whole path, the same every time,
    // so that a resume finds it again.
    static QString partName(const QString& relPath);
    // The part files this writer has on its disk now (see PartFiles). Any thread.
    QStringList partFilesLeft() const { return parts_.left(); }
    // The same for their removal from a child process (ChildStat::removes): relative to the card
    // folder, with that folder as this writer opened it when the copy started, so that the removal
    // acts on that disk only. Any thread, before retire().
    ChildStat::Removal partFilesRemoval() const;

private:
    void checkpoint();
    void closeAndRemovePart();
    // A finished part file on its way to its final name.
    struct Closing {
        int fd = -1;
        QString partPath;
        std::vector<uint64_t> blockHashes;
        int index = 0;
        SourceFile file;
        bool buffered = false; // some of its bytes went through the page cache
        bool awaitsFlush = false; // written whole through the cache, left for the device flush
        std::optional<FileCalls::FileId> id = std::nullopt; // taken before its descriptor is closed
        std::shared_ptr<UniqueFd> folder = nullptr; // the folder it was opened in, held open
    };
    void complete(Closing& closing);
    // The steps of complete() that only touch the file's bytes and descriptor: its sync, its time,
    // its close (fd -1 after). Throws IOError.
    void closeBytes(Closing& closing);
    // Gives the copy the card file's date and reads it back; counts and logs a date not kept.
    // Returns what it read of the copy (its identity is taken from it), none where it read nothing.
    std::optional<struct stat> keepDate(const Closing& closing);
    // The identity of the copy open as fd whose stat is st: the card folder's file system was asked
    // once whether it keeps inode numbers; a copy on another one is asked itself.
    std::optional<FileCalls::FileId> copyId(int fd, const struct stat& st) const;
    // A file that one chunk brings in whole, written by a lane (SmallWrites) from its part file's
    // opening to its last byte.
    struct SmallJob;
    class SmallWrites;
    bool isSmall(const SourceFile& file) const;
    // On a lane: opens the job's part file and writes its chunks.
    void writeSmall(int lane, SmallJob& job);
    // On the data queue: the file held for a lane gets no lane after all (a source failure or a
    // cancel); its chunks go back and it fails with reason.
    void dropPendingSmall(const QString& reason);
    // Writes one chunk's bytes at its offset. Returns 0 or the error number.
    int writeBytes(int fd, const Chunk& chunk, int file, std::atomic<uint64_t>& writeSince);
    // Starts the disk on the block just written to the open part file and waits for the ones
    // a few blocks behind (dropping them from memory). Returns 0 or errno.
    int writeBack(int64_t offset, int64_t length);
    // Reads one copy back and settles its result; false when the read-back was cancelled.
    bool verifyFile(int index, const SourceFile& file, std::optional<uint64_t> sourceHash, void* first,
                    void* second, Beside& hashBeside, const std::function<bool()>& cancelled);
    // The same for a copy that one read brings in whole, into buffer; safe beside other reads.
    // `slot`: the lane's busy clock (1 + its number).
    bool verifySmall(int slot, int index, const SourceFile& file, std::optional<uint64_t> sourceHash, void* buffer,
                     const std::function<bool()>& cancelled);
    // Opens a copy for its read-back and checks its length; -1 when that already settled it.
    int openCopy(int index, const SourceFile& file, const QString& path, bool& direct, bool& fromDisk);
    void settleCopy(int index, const SourceFile& file, int64_t read, uint64_t hash,
                    std::optional<uint64_t> sourceHash, bool fromDisk);
    void afterVerifyChunk();
    // The small copies' reads in flight at the same time (ReadBack.cpp).
    class SmallReads;
    void writeChunk(const ChunkRef& chunk);
    void record(int index, const SourceFile& file, bool flushedAlone, const std::vector<uint64_t>& blocks);
    // own: the failure is the destination's (not the card's, nor a cancel's).
    void setResult(int index, FileState state, std::optional<QString> error = std::nullopt, bool own = true);
    // The error of an open or a write below the card folder, or, when the destination root is no
    // longer the disk the backup started on, the text that says so.
    QString rootOr(const QString& error) const;
    bool openPart(const SourceFile& file, bool create);
    // Every file of the copy goes through the card folder as the claim made it, held open from
    // then on, never by a path that may lead elsewhere by now (another disk mounted at the
    // destination, a link or another mount put in place of the card or day folder).
    // The folder of the card file relPath, opened once through the card folder held open, one step
    // at a time without following a link or entering another mount, and held until retire().
    // Any thread. Throws IOError (Msg::folderNoLongerTheCopy for a step that is not the copy's).
    std::shared_ptr<UniqueFd> folderOf(const QString& relPath);
    // That the card folder held open is still a folder of its disk's tree (not removed) on the
    // mount it was opened on, asked of the descriptor held, without a walk of its path. Asked when
    // a folder of the card is first reached, then once in cardCheckEvery files opened or named (a
    // file always goes into the folder held, so a check per file proves no more: the whole path
    // is asked again after the flush and around the read-back, failIfNotTheCopy), and `always`
    // where an open or a name below it failed, so that a folder removed is said in words.
    // Throws IOError (Msg::folderNoLongerTheCopy).
    void checkCardFolder(bool always = false) const;
    static constexpr int cardCheckEvery = 64;
    mutable std::atomic<int> uncheckedSteps_{0};
    // Why the card folder is not where the backup's copies are looked for any more: its root shows
    // another disk, or its path leads to another folder (the whole path walked again, once); none
    // while it is.
    std::optional<QString> notTheCopy() const;
    // Fails every file written or verified on this destination, with prefix and that text, once
    // the card folder is not where its copies are looked for any more: after the copy's flush,
    // and before and after the read-back. A copy nobody finds proves nothing.
    void failIfNotTheCopy(const QString& prefix);
    // Opens (flags: O_CREAT and the like) the part file of relPath in its folder held open, after
    // checkCardFolder; folder is set to that folder. Throws IOError.
    int openPartIn(const QString& relPath, const QString& partPath, int flags, std::shared_ptr<UniqueFd>& folder);
    // Removes a part file of this writer from the folder it was opened in (by its path where it
    // was never opened in one).
    void removePart(const QString& partPath, const std::shared_ptr<UniqueFd>& folder);
    void flushNow();
    // Marks a thread busy for as long as it lives, for the stall clock of the run; at its end, a
    // hold on a given-up writer's disk goes once nothing of the writer runs any more.
    struct BusyClock {
        DestWriter& writer;
        std::atomic<uint64_t>& since;
        BusyClock(DestWriter& writer, std::atomic<uint64_t>& since);
        ~BusyClock();
        BusyClock(const BusyClock&) = delete;
        BusyClock& operator=(const BusyClock&) = delete;
    };
    // At the end of every operation: the hold of holdDiskWhileBusy goes once none runs.
    void letDiskGoWhenIdle();
    // Runs work on the data queue (or the finisher) with the busy clock of that thread running.
    void onQueue(std::function<void()> work);
    void onFinisher(std::function<void()> work);

    // The wall time during which at least one data write of the writer runs, in busyNanos_.
    void writingBegins();
    void writingEnds();

    struct Waiting {
        int index;       // file index, or -1 when the record does not depend on this run's flush
        QByteArray line; // the record as the manifest holds it (ManifestFile::line)
    };

    const int index_;
    const QString cardPath_;
    const QString doorKey_;
    const TarvoOptions options_;
    const bool noReplace_;
    std::vector<bool> replaceable_;
    const int generation_;
    const std::shared_ptr<CopyFaults> faults_;
    // The step in which the destination's file system keeps modification times (ticks).
    const int64_t dateStep_;
    std::atomic<int> datesNotKept_{0};
    std::shared_ptr<CardHashes> hashes_;

    // Touched on the queue only (and by the read-back after the queue is drained).
    int fd_ = -1;
    bool buffered_ = false; // the open part file got bytes through the page cache
    // Blocks of the open part file handed to the disk and not yet waited for (offset, length);
    // off for a file whose file system cannot start a write-back early.
    std::deque<std::pair<int64_t, int64_t>> writingBack_;
    bool earlyWriteBack_ = true;
    // A descriptor of the card folder, open from the start: a flush through it reports every
    // write-back failure of the file system since then, not only those after the flush began.
    int cardFd_ = -1;
    // The card folder as the claim made it (a descriptor of its own of the run's value, O_PATH),
    // held until retire(). Null when the writer got none: cardError_ says why.
    std::shared_ptr<UniqueFd> cardHeld_;
    uint64_t cardMount_ = 0; // the mount it was opened on
    dev_t cardDevice_ = 0;   // its device, and whether its file system keeps inode numbers
    bool cardKeepsIds_ = false;
    std::optional<CardFolder> folder_; // the run's value, for asking its path again
    std::optional<QString> cardError_;
    // The folders below it, by their path relative to it ("" is the card folder), opened once.
    std::mutex foldersLock_;
    std::map<QString, std::shared_ptr<UniqueFd>> folders_;
    QString partPath_;
    std::shared_ptr<UniqueFd> partFolder_; // the folder of the open part file
    PartFiles parts_;
    std::optional<QString> currentError_;
    std::vector<uint64_t> blockHashes_;
    size_t checkpointed_ = 0;
    size_t lastAttempt_ = 0; // blocks at the last checkpoint attempt, successful or not
    std::optional<SourceFile> current_;
    int currentIndex_ = -1;
    // Touched on the finisher queue only.
    std::vector<Waiting> awaitingFlush_;
    std::vector<int> unflushed_; // files written since the last flush that count on it
    std::atomic<bool> deviceFlushed_{false};
    std::atomic<int> cachedReads_{0};
    std::atomic<uint64_t> busyNanos_{0};

    // When the operation now running on each thread began (monotonic nanoseconds; 0: idle).
    std::atomic<uint64_t> dataSince_{0};
    std::atomic<uint64_t> writeSince_{0}; // inside the write of a chunk's bytes
    std::atomic<uint64_t> closingSince_{0};
    std::atomic<bool> givenUp_{false};
    std::atomic<bool> refused_{false};
    // The read-back's calls on the disk (its open, each read): the one of the thread reading the
    // large copies, then one per lane of the small ones.
    static constexpr int readLanes = 8;
    std::array<std::atomic<uint64_t>, readLanes + 1> readSince_{};
    std::mutex diskHoldLock_;
    std::shared_ptr<const void> diskHold_;

    // The lanes of small files: when each lane's job began and when its data write began (as the
    // two clocks above).
    static constexpr int smallLanes = 8;
    std::array<std::atomic<uint64_t>, smallLanes> laneSince_{};
    std::array<std::atomic<uint64_t>, smallLanes> laneWriteSince_{};
    // The small file being gathered on the data queue (data queue only).
    std::shared_ptr<SmallJob> pendingSmall_;

    std::mutex writingLock_;
    int writing_ = 0;
    uint64_t writingSince_ = 0;

    // Chunks handed over and not yet taken up by their write: a given-up writer gives them back.
    mutable std::mutex chunksLock_;
    std::deque<ChunkRef> chunks_;
    // Small files whose chunks no lane has taken up yet (their chunks under chunksLock_ too).
    std::vector<std::shared_ptr<SmallJob>> holding_;

    mutable std::mutex resultsLock_;
    std::vector<DestFileResult> results_;
    std::optional<QString> problem_;
    std::optional<QString> refusal_;
    std::vector<std::optional<FileCalls::FileId>> copyIds_;

    mutable std::mutex verifyingLock_;
    std::optional<QString> verifyingNow_;

    // Tests' faults are told of read-back chunks one at a time, even from several reads at once.
    std::mutex faultsLock_;

    // Hashes a block on a thread of its own while the block is being written, so that the
    // hash never adds to the time a destination takes.
    std::unique_ptr<Beside> blockHashing_;

    // The writer's two queues: file data, and the closing steps of finished files.
    std::unique_ptr<SerialQueue> finisher_;
    std::unique_ptr<SerialQueue> queue_;
    // Started with the first small file; ends after both queues (they hand work to it and wait
    // for it).
    std::unique_ptr<SmallWrites> smallWrites_;
};

} // namespace tarvo
