// A door's one thread: it makes the door's calls one at a time, and ends after a while without any.
#include "platform/DoorCall.h"

#include "platform/DoorThreads.h"

#include <atomic>
#include <malloc.h>
#include <pthread.h>
#include <thread>

namespace tarvo {

namespace {

// How long a door's thread waits after its last work before it ends. A job asks its disks every few
// seconds at most, so a door in use keeps its one thread; once the jobs are over the threads go,
// and a long session that looked at many folders (each folder of the root file system is a door)
// keeps none of them. The window's looks are no work: a thread that made only looks ends once its
// look is back and no work came meanwhile.
std::atomic<long long> idleEndMs {30000};

} // namespace

void DiskDoor::setIdleEnd(std::chrono::milliseconds idle) { idleEndMs.store(idle.count()); }

void DiskDoor::start(const std::shared_ptr<Slot>& slot)
{
    if (!slot->look) lastWork_ = DoorClock::now();
    busy_ = true;
    out_ = slot;
    slot->state = Slot::State::running;
    slot->started = DoorClock::now();
    next_ = slot;
    if (worker_) {
        wake_.notify_one();
        return;
    }
    // Detached: a thread held in a call on a disk that never answers must not be joined by anyone,
    // nor keep the process's end waiting for it. It holds the door for as long as it lives.
    worker_ = true;
    try {
        std::thread([door = shared_from_this()] { serve(door); }).detach();
    } catch (...) {
        worker_ = false;
        next_.reset();
        out_.reset();
        busy_ = false;
        slot->state = Slot::State::answered;
        slot->error = std::current_exception();
    }
}

void DiskDoor::serve(const std::shared_ptr<DiskDoor>& door)
{
    ::pthread_setname_np(::pthread_self(), "tarvo.door");
    DoorThreads::enlist(door->key());
    std::unique_lock<std::mutex> g(door->lock_);
    bool worked = false;
    for (;;) {
        // Counted from the last work, renewed by work that comes while it waits.
        while (!door->next_) {
            const auto end = door->lastWork_ + std::chrono::milliseconds(idleEndMs.load());
            if (DoorClock::now() >= end) break;
            door->wake_.wait_until(g, end);
        }
        if (!door->next_) {
            door->worker_ = false;
            g.unlock();
            // A thread that did work leaves the memory its calls had from the allocator (a
            // thread's own arena) to the system, as the door's other threads may well be gone too.
            if (worked) ::malloc_trim(0);
            return;
        }
        if (!door->next_->look) worked = true;
        std::shared_ptr<Slot> slot = std::move(door->next_);
        door->next_.reset();
        g.unlock();
        door->run(slot);
        g.lock();
    }
}

void DiskDoor::run(const std::shared_ptr<Slot>& slot)
{
    DoorContext::slot() = slot.get();
    DoorContext::door() = this;
    std::exception_ptr error;
    try {
        slot->call();
    } catch (...) {
        error = std::current_exception();
    }
    DoorContext::slot() = nullptr;
    DoorContext::door() = nullptr;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (slot->state == Slot::State::running) {
            slot->state = Slot::State::answered;
            slot->error = error;
        }
    }
    slot->tell();
    finished(slot);
}

} // namespace tarvo
