#include "copy/SourceHasher.h"

namespace tarvo {

namespace {

// A first chunk below this is held back with its file's begin: hashing it waits for the file's
// next call, which for such a file is almost always its finish. A larger one is hashed at once,
// while the next chunk is read.
constexpr int64_t heldChunk = 1 << 20;

} // namespace

SourceHasher::SourceHasher(int fileCount, int64_t blockSize)
    : blockSize_(blockSize), hashes_(size_t(std::max(fileCount, 0))), blocks_(size_t(std::max(fileCount, 0))),
      stored_(size_t(std::max(fileCount, 0)), false), queue_(QStringLiteral("tarvo.hash"))
{
}

SourceHasher::~SourceHasher()
{
    // A chunk held back goes back to its pool unhashed (a run that ended in the middle of a file).
    if (held_) held_->release();
    queue_.sync();
}

void SourceHasher::post(std::function<void()> work)
{
    const bool begin = std::exchange(begun_, false);
    ChunkRef held = std::move(held_);
    held_.reset();
    if (!begin && !held) {
        if (work) queue_.async(std::move(work));
        return;
    }
    queue_.async([this, begin, held = std::move(held), work = std::move(work)] {
        if (begin) stream_ = std::make_unique<MultiHasher>(HashKinds::xxh64, blockSize_);
        if (held) {
            if (stream_) stream_->update(held->buf, held->length);
            held->release();
        }
        if (work) work();
    });
}

void SourceHasher::store(int index, std::optional<uint64_t> xxh64, std::vector<uint64_t> blocks)
{
    if (index < 0 || size_t(index) >= hashes_.size()) return;
    std::lock_guard<std::mutex> g(storedLock_);
    hashes_[size_t(index)] = xxh64;
    blocks_[size_t(index)] = std::move(blocks);
    stored_[size_t(index)] = true;
}

void SourceHasher::begin()
{
    // A begin right after another drops what the first one held, as a new stream would.
    if (held_) held_->release();
    held_.reset();
    begun_ = true;
}

void SourceHasher::update(const ChunkRef& chunk)
{
    if (begun_ && !held_ && chunk->length < heldChunk) {
        held_ = chunk;
        return;
    }
    post([this, chunk] {
        if (stream_) stream_->update(chunk->buf, chunk->length);
        chunk->release();
    });
}

void SourceHasher::finish(int index)
{
    post([this, index] {
        if (!stream_) return;
        MultiHasher::Result r = stream_->finish();
        stream_.reset();
        store(index, r.hashes.xxh64, std::move(r.blocks));
    });
}

void SourceHasher::abort()
{
    // What was held back is not hashed at all: the stream is dropped anyway.
    if (held_) held_->release();
    held_.reset();
    begun_ = false;
    queue_.async([this] { stream_.reset(); });
}

void SourceHasher::setKnown(int index, std::optional<uint64_t> xxh64, std::vector<uint64_t> blocks)
{
    post([this, index, xxh64, blocks = std::move(blocks)]() mutable { store(index, xxh64, std::move(blocks)); });
}

std::optional<uint64_t> SourceHasher::hash(int index)
{
    if (index < 0 || size_t(index) >= hashes_.size()) return std::nullopt;
    {
        std::lock_guard<std::mutex> g(storedLock_);
        if (stored_[size_t(index)]) return hashes_[size_t(index)];
    }
    std::optional<uint64_t> out;
    queue_.sync([&] { out = hashes_[size_t(index)]; });
    return out;
}

std::pair<std::optional<uint64_t>, std::vector<uint64_t>> SourceHasher::result(int index)
{
    if (index < 0 || size_t(index) >= hashes_.size()) return {};
    {
        std::lock_guard<std::mutex> g(storedLock_);
        if (stored_[size_t(index)]) return {hashes_[size_t(index)], blocks_[size_t(index)]};
    }
    std::pair<std::optional<uint64_t>, std::vector<uint64_t>> out;
    queue_.sync([&] { out = {hashes_[size_t(index)], blocks_[size_t(index)]}; });
    return out;
}

void SourceHasher::wait()
{
    post(nullptr);
    queue_.sync();
}

std::vector<std::optional<uint64_t>> SourceHasher::allHashes()
{
    post(nullptr);
    std::vector<std::optional<uint64_t>> out;
    queue_.sync([&] { out = hashes_; });
    return out;
}

std::vector<std::vector<uint64_t>> SourceHasher::allBlocks()
{
    post(nullptr);
    std::vector<std::vector<uint64_t>> out;
    queue_.sync([&] { out = blocks_; });
    return out;
}

} // namespace tarvo
