#pragma once
// The fixed set of page-aligned buffers that carries the bytes of a copy from the single reader to
// the source hasher and every destination writer without copying them, and the small thread-safe
// byte counter that the progress snapshot reads.
//
// The pool's size bounds the memory of a copy and throttles the reader when a destination falls
// behind: take() blocks while every buffer is in flight.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tarvo {

// A running byte count shared between threads.
class Counter {
public:
    void add(int64_t n)
    {
        std::lock_guard<std::mutex> g(lock_);
        value_ += n;
    }
    int64_t value() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return value_;
    }

private:
    mutable std::mutex lock_;
    int64_t value_ = 0;
};

class BufferPool {
public:
    // count buffers of size bytes each, page-aligned. A negative count is a programming error.
    // smallCount more of smallSize bytes each (page-aligned, in one allocation) carry the files
    // that one small read brings in whole (tryTakeSmall): such a file then holds a buffer near its
    // size, not a whole chunk, and many of them are on their way at once without leaving the large
    // files' reads short of buffers.
    BufferPool(int count, int64_t size, int smallCount = 0, int64_t smallSize = 0);
    ~BufferPool();
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    int64_t size() const { return size_; }
    int count() const { return int(all_.size()); }

    // A free buffer, last in first out; blocks while none is free.
    void* take();
    // The same, but gives up (nullptr) as soon as isCancelled answers true, so that a destination
    // that hangs inside a write cannot keep a cancelled copy waiting here.
    void* take(const std::function<bool()>& isCancelled);
    // A free buffer, or nullptr at once when none is free.
    void* tryTake();
    // A free small buffer (smallSize bytes), or nullptr at once when none is free.
    void* tryTakeSmall();
    int64_t smallSize() const { return smallSize_; }
    int smallCount() const { return smallCount_; }
    // Returns a buffer, large or small, to the pool.
    void give(void* buffer);

    // Buffers free right now (for tests).
    int freeCount() const;
    int freeSmallCount() const;

private:
    bool isSmall(const void* buffer) const;

    int64_t size_;
    std::vector<void*> all_;
    std::vector<void*> free_;
    int smallCount_ = 0;
    int64_t smallSize_ = 0;
    char* small_ = nullptr; // the small buffers, one after the other
    std::vector<void*> freeSmall_;
    mutable std::mutex lock_;
    std::condition_variable available_;
};

// One block read from the source, shared by the hasher and every writer of the file. The last of
// them to release it gives the buffer back to the pool.
class Chunk {
public:
    Chunk(void* buf, int64_t length, int64_t offset, int pending, BufferPool* pool)
        : buf(buf), length(length), offset(offset), pending_(pending), pool_(pool) {}

    void* const buf;
    const int64_t length;
    const int64_t offset;

    // The last act of every consumer.
    void release();

private:
    std::atomic<int> pending_;
    BufferPool* pool_;
};

using ChunkRef = std::shared_ptr<Chunk>;

} // namespace tarvo
