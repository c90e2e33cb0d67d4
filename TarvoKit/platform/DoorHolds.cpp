// A call past its caller's bound, and what stands in a door's way: a call left to the door's thread
// (its caller told, its undo kept for when it returns) or a hold taken for a call made outside the
// door. The callers behind either wait their turn, each within its own bound.
#include "platform/DoorCall.h"

#include "platform/Unanswering.h"

namespace tarvo {

void DiskDoor::finished(const std::shared_ptr<Slot>& slot)
{
    std::unique_lock<std::mutex> g(lock_);
    const bool wasHeld = heldCall_;
    // What the callers that gave this disk up must not leave on it is taken back now, before any
    // other call, on this same thread.
    runUndos(g);
    if (wasHeld) {
        // The disk answered the call it was held for: its marks as silent go too, by each name
        // it was reached through.
        QStringList names = mountPoints_;
        if (!names.contains(name_)) names.append(name_);
        g.unlock();
        for (const QString& name : names) Unanswering::forgetDisk(name);
        g.lock();
    }
    if (out_ == slot) out_.reset();
    heldCall_ = false;
    busy_ = false;
    openAgain(g);
}

void DiskDoor::runUndos(std::unique_lock<std::mutex>& g)
{
    while (!undos_.empty()) {
        std::vector<std::function<void()>> undos;
        undos.swap(undos_);
        g.unlock();
        const DiskDoor* before = DoorContext::door();
        DoorContext::door() = this;
        for (const auto& undo : undos) {
            try {
                undo();
            } catch (...) {
            }
        }
        DoorContext::door() = before;
        g.lock();
    }
}

bool DiskDoor::passedBound(const std::shared_ptr<Slot>& slot)
{
    return DoorClock::now() >= slot->asked + doorSeconds(slot->within);
}

void DiskDoor::leftWaiting(const std::shared_ptr<Slot>& slot)
{
    // Its caller's bound passed before the disk got to it: the disk did not answer that caller in
    // time, and that caller's job gives it up. What the job made there is taken back when the door
    // is next free, before any other call.
    slot->state = Slot::State::silent;
    slot->ticket.giveUp(key_);
    if (slot->undo) undos_.push_back(slot->undo);
}

void DiskDoor::openAgain(std::unique_lock<std::mutex>& g)
{
    std::vector<std::shared_ptr<Slot>> told;
    if (!busy_ && holds_ == 0 && !undos_.empty()) {
        // Undos left by callers that gave the disk up while nothing of theirs was out (their turn
        // never came): made on the door's thread before the next call.
        auto undo = std::make_shared<Slot>();
        undo->call = [] {};
        undo->within = 0;
        start(undo);
    }
    while (!busy_ && holds_ == 0 && !queue_.empty()) {
        std::shared_ptr<Slot> next = queue_.front();
        queue_.pop_front();
        if (next->ticket.gaveUp(key_)) {
            next->state = Slot::State::dropped;
            told.push_back(next);
        } else if (passedBound(next)) {
            leftWaiting(next);
            told.push_back(next);
        } else {
            start(next);
        }
    }
    g.unlock();
    for (const auto& s : told) s->tell();
    g.lock();
}

bool DiskDoor::settle(const std::shared_ptr<Slot>& slot)
{
    std::lock_guard<std::mutex> g(lock_);
    if (slot->settled()) return true;
    if (slot->state == Slot::State::queued) {
        if (slot->ticket.gaveUp(key_)) {
            // Given up by its job while it waited for its turn: never asked.
            queue_.erase(std::remove(queue_.begin(), queue_.end(), slot), queue_.end());
            slot->state = Slot::State::dropped;
            return true;
        }
        if (!passedBound(slot)) return false;
        // Its bound passed while the calls ahead of it were still out: never asked, and its caller
        // is told its disk did not answer in time.
        queue_.erase(std::remove(queue_.begin(), queue_.end(), slot), queue_.end());
        leftWaiting(slot);
        return true;
    }
    if (!passedBound(slot)) return false;
    // Left to the door's thread: that thread stays the disk's one, and the callers after this one
    // wait behind it within their own bounds. Only this caller gives the disk up.
    slot->state = Slot::State::silent;
    heldCall_ = true;
    slot->ticket.giveUp(key_);
    if (slot->undo) undos_.push_back(slot->undo);
    return true;
}

std::shared_ptr<const void> DiskDoor::holdWhileBusy()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        holds_ += 1;
    }
    // A value that is not null (its holders test it as a pointer), let go with its last copy.
    struct Hold {
        std::shared_ptr<DiskDoor> door;
        ~Hold()
        {
            std::unique_lock<std::mutex> g(door->lock_);
            door->holds_ -= 1;
            door->openAgain(g);
        }
    };
    auto hold = std::make_shared<Hold>();
    hold->door = shared_from_this();
    return hold;
}

} // namespace tarvo
