/*
 * Hands out buffers allocated once at construction and takes them back, through two free lists
 * under one mutex. A caller can wait for a large buffer, while a small one is only tried for.
 * give() tells the two kinds apart by address, and Chunk::release() calls it once the last
 * consumer is done, which closes the cycle.
 */
#include "copy/BufferPool.h"

#include "foundation/IO.h"

#include <chrono>
#include <cstdlib>

namespace tarvo {

BufferPool::BufferPool(int count, int64_t size, int smallCount, int64_t smallSize) : size_(size)
{
    if (count < 0 || smallCount < 0) std::abort();
    all_.reserve(size_t(count));
    for (int i = 0; i < count; ++i) all_.push_back(IO::allocateAligned(size_t(size)));
    free_ = all_;
    // With either value zero, small_ stays null and tryTakeSmall() finds nothing. A smallSize of
    // 5000 becomes 9095 / 4096 = 2 pages, so 8192 bytes.
    if (smallCount > 0 && smallSize > 0) {
        // Whole pages each, so that every small buffer starts page-aligned as direct reads want.
        smallSize_ = (smallSize + 4095) / 4096 * 4096;
        smallCount_ = smallCount;
        small_ = static_cast<char*>(IO::allocateAligned(size_t(smallSize_) * size_t(smallCount_)));
        // Pushed from last to first, so that the lowest address is taken first.
        for (int i = smallCount_ - 1; i >= 0; --i) freeSmall_.push_back(small_ + int64_t(i) * smallSize_);
    }
}

BufferPool::~BufferPool()
{
    // Walks all_, not free_, so buffers still handed out are freed too: no chunk may be in use by
    // now.
    for (void* b : all_) std::free(b);
    std::free(small_);
}

bool BufferPool::isSmall(const void* buffer) const
{
    const char* p = static_cast<const char*>(buffer);
    return small_ && p >= small_ && p < small_ + int64_t(smallCount_) * smallSize_;
}

void* BufferPool::tryTakeSmall()
{
    std::lock_guard<std::mutex> g(lock_);
    if (freeSmall_.empty()) return nullptr;
    void* b = freeSmall_.back();
    freeSmall_.pop_back();
    return b;
}

int BufferPool::freeSmallCount() const
{
    std::lock_guard<std::mutex> g(lock_);
    return int(freeSmall_.size());
}

void* BufferPool::take()
{
    std::unique_lock<std::mutex> g(lock_);
    available_.wait(g, [&] { return !free_.empty(); });
    void* b = free_.back();
    free_.pop_back();
    return b;
}

void* BufferPool::take(const std::function<bool()>& isCancelled)
{
    if (!isCancelled) return take();
    for (;;) {
        // The cancel query takes other locks: ask it with the pool's lock let go.
        if (isCancelled()) return nullptr;
        std::unique_lock<std::mutex> g(lock_);
        // A cancel does not signal available_, so the wait ends after 50 ms at the latest and the
        // loop asks again.
        if (available_.wait_for(g, std::chrono::milliseconds(50), [&] { return !free_.empty(); })) {
            void* b = free_.back();
            free_.pop_back();
            return b;
        }
    }
}

void* BufferPool::tryTake()
{
    std::lock_guard<std::mutex> g(lock_);
    if (free_.empty()) return nullptr;
    void* b = free_.back();
    free_.pop_back();
    return b;
}

void BufferPool::give(void* buffer)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        // Nobody waits for a small buffer: a reader without one reads the file into a large one.
        if (isSmall(buffer)) {
            freeSmall_.push_back(buffer);
            return;
        }
        free_.push_back(buffer);
    }
    available_.notify_one();
}

int BufferPool::freeCount() const
{
    std::lock_guard<std::mutex> g(lock_);
    return int(free_.size());
}

void Chunk::release()
{
    // fetch_sub returns the count before the subtraction: with three consumers they see 3, 2 and
    // 1, and the one seeing 1 gives the buffer back.
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) pool_->give(buf);
}

} // namespace tarvo
