#pragma once
// One call through a door, as the door's files share it (not for use outside the door): the slot a
// call waits in, what its caller sleeps on, and the door's context of the thread that makes it.
#include "platform/DiskDoor.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tarvo {

using DoorClock = std::chrono::steady_clock;

// What the one who waits for calls sleeps on: any of its calls that changes tells it here.
struct DoorSignal {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t generation = 0;
    void tell()
    {
        {
            std::lock_guard<std::mutex> g(lock);
            generation += 1;
        }
        changed.notify_all();
    }
};

struct DiskDoor::Slot {
    enum class State { queued, running, answered, silent, held, dropped };
    std::function<void()> call;
    std::function<void()> undo;
    double within = 0;
    DiskTicket ticket;
    // A look of the window, not work: it does not keep the door's thread alive.
    bool look = false;
    State state = State::queued;
    std::exception_ptr error;
    // When its caller asked (its bound counts from then: its wait for its turn is part of it), and
    // when the door's thread took it.
    DoorClock::time_point asked;
    DoorClock::time_point started;
    std::shared_ptr<DoorSignal> signal;

    bool settled() const { return state != State::queued && state != State::running; }
    void tell() const
    {
        if (signal) signal->tell();
    }
};

inline DoorClock::duration doorSeconds(double s)
{
    return std::chrono::duration_cast<DoorClock::duration>(std::chrono::duration<double>(std::max(0.0, s)));
}

// What the thread now running knows of the doors (DoorContext.cpp).
namespace DoorContext {
// The call this thread makes for a door now (the door's own thread), for stillAsked and for a call
// asked from within it; null elsewhere.
DiskDoor::Slot*& slot();
const DiskDoor*& door();
// What a thread outside the doors said of its disk (StillAskedWhile); null when it said nothing.
const std::function<bool()>*& asked();
} // namespace DoorContext

} // namespace tarvo
