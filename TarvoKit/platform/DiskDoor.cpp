// Asking a disk through its door: a call handed to the door's thread, waited for within its
// caller's own bound, and the same for several disks at once.
#include "platform/DoorCall.h"

#include "platform/MainThread.h"

#include <algorithm>

namespace tarvo {

DiskDoor::DiskDoor(const QString& key) : DiskDoor(key, key) {}

DiskDoor::DiskDoor(const QString& key, const QString& name) : key_(key), name_(name) {}

bool DiskDoor::isHeld() const
{
    std::lock_guard<std::mutex> g(lock_);
    return heldCall_ || holds_ > 0;
}

double DiskDoor::busyFor() const
{
    std::lock_guard<std::mutex> g(lock_);
    if (!out_ || out_->state != Slot::State::running) return 0;
    return std::chrono::duration<double>(DoorClock::now() - out_->started).count();
}

std::shared_ptr<DiskDoor::Slot> DiskDoor::submit(const std::function<void()>& call, double within,
                                                 const DiskTicket& ticket, const std::function<void()>& undo,
                                                 const std::shared_ptr<void>& signal, bool onlyWhenFree, bool look)
{
    auto slot = std::make_shared<Slot>();
    slot->call = call;
    slot->undo = undo;
    slot->within = within;
    slot->ticket = ticket;
    slot->look = look || onlyWhenFree;
    slot->signal = std::static_pointer_cast<DoorSignal>(signal);
    slot->asked = DoorClock::now();
    if (!call) {
        slot->state = Slot::State::answered;
        return slot;
    }
    if (DoorContext::door() == this) {
        // Part of the call this thread makes for this very door: waiting for its turn would wait
        // for itself.
        try {
            call();
        } catch (...) {
            slot->error = std::current_exception();
        }
        slot->state = Slot::State::answered;
        return slot;
    }
    std::lock_guard<std::mutex> g(lock_);
    const bool free = !busy_ && holds_ == 0 && queue_.empty() && undos_.empty();
    if (ticket.gaveUp(key_)) slot->state = Slot::State::dropped;
    else if (free) start(slot);
    else if (onlyWhenFree && !freeForALook()) slot->state = Slot::State::held;
    // Its turn comes when the calls ahead of it are back, a call left behind by its own caller
    // included: it waits for that within its own bound.
    else queue_.push_back(slot);
    return slot;
}

DiskDoor::Outcome DiskDoor::ask(const std::function<void()>& call, double within, const DiskTicket& ticket,
                                const std::function<void()>& undo)
{
    return askEach({}, {call}, within, ticket, {undo}, {shared_from_this()}).front();
}

DiskDoor::Outcome DiskDoor::look(const std::function<void()>& call, double within)
{
    return askEach({}, {call}, within, DiskTicket(), {}, {shared_from_this()}, false, true).front();
}

std::vector<DiskDoor::Outcome> DiskDoor::askEach(const QStringList& paths,
                                                 const std::vector<std::function<void()>>& calls, double within,
                                                 const DiskTicket& ticket,
                                                 const std::vector<std::function<void()>>& undos)
{
    std::vector<std::shared_ptr<DiskDoor>> doors;
    for (size_t i = 0; i < calls.size(); ++i)
        doors.push_back(calls[i] && int(i) < paths.size() ? of(paths[int(i)]) : nullptr);
    return askEach(paths, calls, within, ticket, undos, doors);
}

std::vector<DiskDoor::Outcome> DiskDoor::askEach(const QStringList&, const std::vector<std::function<void()>>& calls,
                                                 double within, const DiskTicket& ticket,
                                                 const std::vector<std::function<void()>>& undos,
                                                 const std::vector<std::shared_ptr<DiskDoor>>& doors, bool onlyWhenFree,
                                                 bool look)
{
    auto signal = std::make_shared<DoorSignal>();
    // Asked on the GUI thread, a call that hands the GUI thread work and waits for it (a report's
    // print) has it done by this wait: sleeping here would hold the call, and the disk, until the
    // bound gave the disk up.
    const MainWait gui([signal] { signal->tell(); });
    std::vector<std::shared_ptr<Slot>> slots(calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        const std::function<void()> undo = i < undos.size() ? undos[i] : std::function<void()>();
        if (!calls[i] || i >= doors.size() || !doors[i]) {
            slots[i] = std::make_shared<Slot>();
            slots[i]->state = Slot::State::answered;
            if (calls[i]) {
                // No disk named: made here, as it is.
                try {
                    calls[i]();
                } catch (...) {
                    slots[i]->error = std::current_exception();
                }
            }
            continue;
        }
        slots[i] = doors[i]->submit(calls[i], within, ticket, undo, signal, onlyWhenFree, look);
    }
    for (;;) {
        uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> g(signal->lock);
            seen = signal->generation;
        }
        bool all = true;
        for (size_t i = 0; i < slots.size(); ++i)
            if (!(doors.size() > i && doors[i] ? doors[i]->settle(slots[i]) : true)) all = false;
        if (all) break;
        if (gui.turnWhileAwaited(20)) continue;
        std::unique_lock<std::mutex> g(signal->lock);
        // Woken by any change of a call, and at least every 50 ms for the bounds and the ticket.
        signal->changed.wait_for(g, std::chrono::milliseconds(50), [&] { return signal->generation != seen; });
    }
    std::vector<Outcome> out(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        std::shared_ptr<DiskDoor> door = i < doors.size() ? doors[i] : nullptr;
        std::unique_lock<std::mutex> g;
        if (door) g = std::unique_lock<std::mutex>(door->lock_);
        switch (slots[i]->state) {
        case Slot::State::answered:
            out[i] = {Answer::answered, slots[i]->error};
            break;
        case Slot::State::silent:
            out[i] = {Answer::silent, nullptr};
            break;
        case Slot::State::held:
            out[i] = {Answer::held, nullptr};
            break;
        default:
            out[i] = {Answer::dropped, nullptr};
            break;
        }
    }
    return out;
}

} // namespace tarvo
