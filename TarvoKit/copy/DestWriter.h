#pragma once
// The writer of one destination: every file of the card goes to a hidden part file beside its
// final name, uncached and preallocated, with the XXH3-64 of every block taken as it is written
// and a checkpoint in the copy manifest every so many blocks; at the end it is synced, given the
// source's modification time, and moved to its final name. A failure fails only the current file
// on this destination. Each writer runs on a serial queue of its own, so destinations are written
// in parallel and a slow or failing disk holds up only itself (and the reader, through the pool);
// the closing steps of each finished file (syncs, rename, record) run in order on a second queue
// of the writer, while the next file's data is already being written.
// The same object later reads its copies back (ReadBack.cpp).

#include "copy/BufferPool.h"
#include "copy/Manifest.h"
#include "copy/Plan.h"
#include "copy/Scanner.h"
#include "platform/Beside.h"
#include "platform/PauseGate.h"
#include "platform/SerialQueue.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo {

class DestWriter {
public:
    using HashOf = std::function<std::optional<uint64_t>(int)>;
    using ResultOf = std::function<std::pair<std::optional<uint64_t>, std::vector<uint64_t>>(int)>;

    // index names the queue ("tarvo.dest" + index); fileCount sizes the results.
    DestWriter(int index, const QString& cardPath, const TarvoOptions& options, bool noReplace,
               int generation, int fileCount);
    ~DestWriter();
    DestWriter(const DestWriter&) = delete;
    DestWriter& operator=(const DestWriter&) = delete;

    // Set before the first file operation.
    std::function<void(const QString&)> beforeRename; // test hook, with the final path
    std::function<void(int)> testBeforeWrite;         // test hook, inside each data write (file index)
    std::function<int()> testFlushError;              // test hook: an errno for the device flush, 0 = flush
    HashOf hashOf;
    ResultOf resultOf;

    Counter written;
    Counter verified;

    const QString& cardPath() const { return cardPath_; }
    int index() const { return index_; }

    // Queued file operations, run in call order.
    void begin(int index, const SourceFile& file);
    void beginResume(int index, const SourceFile& file, const PartCheckpoint& checkpoint);
    void adopt(int index, const SourceFile& file, bool record);
    void write(const ChunkRef& chunk);
    void finish(int index, const SourceFile& file);
    void abort(int index, const QString& reason);
    void abortQuietly(int index, const QString& reason);

    // Synchronous: returns once everything queued before it, closing steps included, has run.
    void wait();
    // After the run: stops the writer's threads and closes its folder descriptor; the counters
    // and results stay readable. No file operation may follow.
    void retire();
    // Flushes the whole file system of the card folder (syncfs) and then writes the waiting
    // "file" records. When the flush fails, the files that counted on it fail with its error.
    void flushDevice();

    // The read-back (after the queue has been drained).
    void verify(const QList<SourceFile>& files, const std::vector<std::optional<uint64_t>>& sourceHashes,
                const std::shared_ptr<PauseGate::Worker>& gate, const std::function<bool()>& isCancelled);

    // Read when no operation of the writer runs.
    std::vector<DestFileResult> results() const;
    DestFileResult result(int index) const;
    int cachedReads() const;
    uint64_t busyNanos() const;
    bool deviceFlushed() const;
    std::optional<QString> verifyingNow() const;

    // CLIP/A001.mov → CLIP/.A001.mov.tarvo-part
    static QString partName(const QString& relPath);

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
    };
    void complete(Closing& closing);
    void record(int index, const SourceFile& file, bool flushedAlone, const std::vector<uint64_t>& blocks);
    void setResult(int index, FileState state, std::optional<QString> error = std::nullopt);
    bool openPart(const SourceFile& file, bool create);

    struct Waiting {
        int index;       // file index, or -1 when the record does not depend on this run's flush
        ManifestRecord record;
    };

    const int index_;
    const QString cardPath_;
    const TarvoOptions options_;
    const bool noReplace_;
    const int generation_;

    // Touched on the queue only (and by the read-back after the queue is drained).
    int fd_ = -1;
    bool direct_ = false;
    // A descriptor of the card folder, open from the start: a flush through it reports every
    // write-back failure of the file system since then, not only those after the flush began.
    int cardFd_ = -1;
    QString partPath_;
    std::optional<QString> currentError_;
    std::vector<uint64_t> blockHashes_;
    size_t checkpointed_ = 0;
    size_t lastAttempt_ = 0; // blocks at the last checkpoint attempt, successful or not
    std::optional<SourceFile> current_;
    int currentIndex_ = -1;
    // Touched on the finisher queue only.
    std::vector<Waiting> awaitingFlush_;
    std::vector<int> unflushed_; // files written since the last flush that count on it
    bool deviceFlushed_ = false;
    int cachedReads_ = 0;
    uint64_t busyNanos_ = 0;

    mutable std::mutex resultsLock_;
    std::vector<DestFileResult> results_;

    mutable std::mutex verifyingLock_;
    std::optional<QString> verifyingNow_;

    // Hashes a block on a thread of its own while the block is being written, so that the
    // hash never adds to the time a destination takes.
    std::unique_ptr<Beside> blockHashing_; // hashes a large block while it is being written

    // The writer's two queues: file data, and the closing steps of finished files.
    std::unique_ptr<SerialQueue> finisher_;
    std::unique_ptr<SerialQueue> queue_;
};

} // namespace tarvo
