#pragma once
// The tap: a destination copy served to the proxy renderer through the range server, whose reads
// double as read-back verification. It reads whole blocks from the disk past the page cache
// (O_DIRECT; where the file system refuses it, each range's cached pages are dropped before it is
// read), keeps the last few blocks in memory, reads the next block ahead on its own queue, and
// hands every block it reads from disk to the file's BlockVerifier.
//
// The owner disposes of the tap when the render of the clip is over: readers inside leave with
// CancelledError, queued read-aheads drop their blocks, and the last of them to leave frees the
// cache and closes the file.

#include "verify/BlockReads.h"
#include "verify/RangeServer.h"

#include <QSet>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <set>

namespace tarvo {

class BlockVerifier;
class SerialQueue;
struct Clip;

enum class TapMode { none, http, preRead };

namespace TapRegistry {
// Extensions served over HTTP, lower case: "mov", "mp4", "mxf".
const QSet<QString>& httpExtensions();
// How the verification uses the render of a clip: serve it (http), read it ahead (preRead, RAW
// formats that the decoders read themselves), or not at all.
TapMode mode(const Clip& clip);
} // namespace TapRegistry

// The tap cannot show that its reads come from the disk (the file's pages stay in memory).
class TapRefused : public std::exception {
public:
    const char* what() const noexcept override { return "tap refused: reads would come from memory"; }
};

class TapFile : public TapSource {
public:
    // At most this many blocks stay in memory.
    static constexpr int cacheBlocks = 6;
    // Largest single disk read.
    static constexpr int64_t subRead = 1 << 20;

    // Opens the destination file past the page cache and reports its length to the verifier.
    // Throws TapRefused when reads could come from memory, IOError op "open" or "stat".
    TapFile(const QString& path, std::shared_ptr<BlockVerifier> verifier);
    // The same for the copy written at `place`: only that copy is opened (DiskReader::copy);
    // anything else in its place throws IOError with the message that it is not the copy written.
    TapFile(const BlockReads::CopyPlace& place, std::shared_ptr<BlockVerifier> verifier);
    // Disposes of the tap and waits for its read-ahead queue.
    ~TapFile() override;
    TapFile(const TapFile&) = delete;
    TapFile& operator=(const TapFile&) = delete;

    // TapSource: see verify/RangeServer.h. Any thread.
    int64_t length() const override { return length_; }
    int64_t read(int64_t offset, void* into, int64_t count) override;
    int64_t fromDisk() const override { return fromDisk_.load(); }

    const QString& path() const { return path_; }
    int64_t blockSize() const { return blockSize_; }
    int64_t blockCount() const { return blockCount_; }
    const std::shared_ptr<BlockVerifier>& verifier() const { return verifier_; }

    // The owner gives the tap up: no new work starts, waiting readers leave, and the file closes
    // once nothing is inside any more. A second call does nothing.
    void dispose();
    bool isDisposed() const;
    // Buffers freed and descriptor closed.
    bool isReleased() const;

    // What tests change of a tap; null in production.
    class Faults {
    public:
        virtual ~Faults() = default;
        // Before every disk read of a block, outside the tap's lock; may block to stand for a
        // slow disk.
        virtual void beforeDiskRead(int64_t /*block*/) {}
    };
    // Set before the first read; the faults outlive the tap.
    void setFaults(Faults* faults) { faults_ = faults; }

private:
    struct Cached {
        int64_t block = 0;
        char* buffer = nullptr;
        int64_t length = 0;
    };
    struct Got {
        char* buffer = nullptr;
        int64_t length = 0;
    };

    // With gate_ held (lock passed in, released during the disk read and waits).
    Got block(std::unique_lock<std::mutex>& lock, int64_t k);
    void readAhead(int64_t k);
    void insert(int64_t k, char* buffer, int64_t length);
    Cached* find(int64_t k);
    // Without gate_: reads block k into buffer, feeds the verifier, returns the bytes read.
    int64_t readFromDisk(int64_t k, char* buffer);
    int64_t preadAll(int64_t offset, char* buffer, int64_t count);
    void releaseIfDone();
    char* allocateBlock() const;

    const QString path_;
    const std::shared_ptr<BlockVerifier> verifier_;
    int64_t length_ = 0;
    int64_t blockSize_ = 0;
    int64_t blockCount_ = 0;
    int64_t bufferSize_ = 0;
    // O_DIRECT when the file system allows it (direct_); buffered_ serves reads that O_DIRECT
    // cannot take (unaligned lengths), each range evicted before and after.
    int fd_ = -1;
    int buffered_ = -1;
    bool direct_ = false;

    mutable std::mutex gate_;
    std::condition_variable wake_;
    std::list<Cached> cache_;   // oldest use first
    std::set<int64_t> inFlight_;
    int64_t users_ = 0;
    bool disposed_ = false;
    bool released_ = false;

    std::atomic<int64_t> fromDisk_{0};
    Faults* faults_ = nullptr;
    std::unique_ptr<SerialQueue> ahead_;
};

} // namespace tarvo
