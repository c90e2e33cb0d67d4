#pragma once
// The hasher of the source side of a copy: on one serial queue of its own ("tarvo.hash") it takes
// the whole-file XXH64 and the XXH3-64 of every block of each file as the chunks stream past, and
// keeps them per file index for the writers' manifest records, the read-back and the report.

#include "copy/BufferPool.h"
#include "foundation/Hashing.h"
#include "platform/SerialQueue.h"

#include <cstdint>
#include <memory>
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

    // Queued, in call order:
    void begin();                     // a new stream for the next file
    void update(const ChunkRef& chunk); // feeds the chunk, then releases it
    void finish(int index);           // stores the file's hashes (only when a stream exists)
    void abort();                     // drops the stream, stores nothing
    void setKnown(int index, std::optional<uint64_t> xxh64, std::vector<uint64_t> blocks);

    // Synchronous on the queue: each sees every call made before it.
    std::optional<uint64_t> hash(int index) override;
    std::pair<std::optional<uint64_t>, std::vector<uint64_t>> result(int index) override;
    void wait();

    // Every file's XXH64 and block list (after wait()).
    std::vector<std::optional<uint64_t>> allHashes();
    std::vector<std::vector<uint64_t>> allBlocks();

private:
    int64_t blockSize_;
    std::unique_ptr<MultiHasher> stream_;
    std::vector<std::optional<uint64_t>> hashes_;
    std::vector<std::vector<uint64_t>> blocks_;
    SerialQueue queue_; // last: its worker stops before the fields it uses go away
};

} // namespace tarvo
