#include "copy/SourceHasher.h"

namespace tarvo {

SourceHasher::SourceHasher(int fileCount, int64_t blockSize)
    : blockSize_(blockSize), hashes_(size_t(std::max(fileCount, 0))), blocks_(size_t(std::max(fileCount, 0))),
      queue_(QStringLiteral("tarvo.hash"))
{
}

SourceHasher::~SourceHasher()
{
    queue_.sync();
}

void SourceHasher::begin()
{
    queue_.async([this] { stream_ = std::make_unique<MultiHasher>(HashKinds::xxh64, blockSize_); });
}

void SourceHasher::update(const ChunkRef& chunk)
{
    queue_.async([this, chunk] {
        if (stream_) stream_->update(chunk->buf, chunk->length);
        chunk->release();
    });
}

void SourceHasher::finish(int index)
{
    queue_.async([this, index] {
        if (!stream_) return;
        MultiHasher::Result r = stream_->finish();
        stream_.reset();
        if (index >= 0 && size_t(index) < hashes_.size()) {
            hashes_[size_t(index)] = r.hashes.xxh64;
            blocks_[size_t(index)] = std::move(r.blocks);
        }
    });
}

void SourceHasher::abort()
{
    queue_.async([this] { stream_.reset(); });
}

void SourceHasher::setKnown(int index, std::optional<uint64_t> xxh64, std::vector<uint64_t> blocks)
{
    queue_.async([this, index, xxh64, blocks = std::move(blocks)]() mutable {
        if (index >= 0 && size_t(index) < hashes_.size()) {
            hashes_[size_t(index)] = xxh64;
            blocks_[size_t(index)] = std::move(blocks);
        }
    });
}

std::optional<uint64_t> SourceHasher::hash(int index)
{
    std::optional<uint64_t> out;
    queue_.sync([&] {
        if (index >= 0 && size_t(index) < hashes_.size()) out = hashes_[size_t(index)];
    });
    return out;
}

std::pair<std::optional<uint64_t>, std::vector<uint64_t>> SourceHasher::result(int index)
{
    std::pair<std::optional<uint64_t>, std::vector<uint64_t>> out;
    queue_.sync([&] {
        if (index >= 0 && size_t(index) < hashes_.size()) out = {hashes_[size_t(index)], blocks_[size_t(index)]};
    });
    return out;
}

void SourceHasher::wait()
{
    queue_.sync();
}

std::vector<std::optional<uint64_t>> SourceHasher::allHashes()
{
    std::vector<std::optional<uint64_t>> out;
    queue_.sync([&] { out = hashes_; });
    return out;
}

std::vector<std::vector<uint64_t>> SourceHasher::allBlocks()
{
    std::vector<std::vector<uint64_t>> out;
    queue_.sync([&] { out = blocks_; });
    return out;
}

} // namespace tarvo
