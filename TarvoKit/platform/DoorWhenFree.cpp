// A look that can do without its disk (a name its path also gives), asked where no wait is welcome:
// made only while the door is free, never behind another call.
#include "platform/DoorCall.h"

namespace tarvo {

DiskDoor::Outcome DiskDoor::askWhenFree(const std::function<void()>& call, double within)
{
    return askEach({}, {call}, within, DiskTicket(), {}, {shared_from_this()}, true).front();
}

bool DiskDoor::freeForALook() const
{
    // The call out may be back already, its thread only not yet past its end: the door is free.
    return busy_ && !heldCall_ && holds_ == 0 && queue_.empty() && out_ && out_->state == Slot::State::answered;
}

} // namespace tarvo
