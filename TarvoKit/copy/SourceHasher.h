#pragma once
// The hasher of the source side of a copy: on one serial queue of its own ("tarvo.hash") it takes
// the whole-file XXH64 and the XXH3-64 of every block of each file as the chunks stream past, and
// keeps them per file index for the writers' manifest records, the read-back and the report.

#include "copy/BufferPool.h"
#include "foundation/Hashing.h"
#include "platform/SerialQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo {

// Where a writer learns what the card gave for a file it finished: the whole-file hash and the
// block hashes (the source hasher in a run).
class CardHashes {
public:
    virtual ~CardHashes() = default;
    virtual std::optional<uint64_t> hash(int index) = 0;
    virtual std::pair<std::optional<uint64_t>, std::vector<uint64_t>> result(int index) = 0;
};

class SourceHasher : public CardHashes {
public:
    SourceHasher(int fileCount, int64_t blockSize);
    ~SourceHasher() override;

    // Queued, in call order, all from one thread (the run's), as are wait, allHashes and
    // allBlocks. A file's begin and a small first chunk are held back until its next call (its
    // finish, for a file of one small chunk), and go to the queue with it: such a file then
    // costs the hasher's thread one wake, not three.
    void begin();                     // a new stream for the next file
    void update(const ChunkRef& chunk); // feeds the chunk, then releases it
    void finish(int index);           // stores the file's hashes (only when a stream exists)
    void abort();                     // drops the stream, stores nothing
    void setKnown(int index, std::optional<uint64_t> xxh64, std::vector<uint64_t> blocks);

    // Any thread: each sees every finish and setKnown made before it (a file's hashes, once
    // stored, are read without waiting for the queue).
    std::optional<uint64_t> hash(int index) override;
    std::pair<std::optional<uint64_t>, std::vector<uint64_t>> result(int index) override;
    void wait();

    // Every file's XXH64 and block list (after wait()).
    std::vector<std::optional<uint64_t>> allHashes();
    std::vector<std::vector<uint64_t>> allBlocks();

private:
    // Queues work after what was held back.
    void post(std::function<void()> work);
    void store(int index, std::optional<uint64_t> xxh64, std::vector<uint64_t> blocks);

    int64_t blockSize_;
    std::unique_ptr<MultiHasher> stream_;
    // Written on the queue under storedLock_; read there freely, elsewhere under the lock.
    std::vector<std::optional<uint64_t>> hashes_;
    std::vector<std::vector<uint64_t>> blocks_;
    std::vector<bool> stored_;
    std::mutex storedLock_;
    // The run's thread only: a begin not queued yet, and the first chunk held with it.
    bool begun_ = false;
    ChunkRef held_;
    SerialQueue queue_; // last: its worker stops before the fields it uses go away
};

} // namespace tarvo
