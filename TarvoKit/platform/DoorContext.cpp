// The door's context of the running thread: the call it makes for a door (on a door's own thread),
// or what a thread lent to a disk said of it; read by the steps of a call (stillAsked) and by the
// layers above, which ask no other disk from within a disk's step (askingKey).
#include "platform/DoorCall.h"

#include "platform/DoorThreads.h"

namespace tarvo {

namespace DoorContext {

DiskDoor::Slot*& slot()
{
    thread_local DiskDoor::Slot* current = nullptr;
    return current;
}

const DiskDoor*& door()
{
    thread_local const DiskDoor* current = nullptr;
    return current;
}

const std::function<bool()>*& asked()
{
    thread_local const std::function<bool()>* current = nullptr;
    return current;
}

} // namespace DoorContext

bool DoorStep::stillAsked()
{
    if (!DoorContext::slot() || !DoorContext::door()) return !DoorContext::asked() || (*DoorContext::asked())();
    return !DoorContext::slot()->ticket.gaveUp(DoorContext::door()->key());
}

QString DoorStep::askingKey()
{
    return DoorContext::slot() && DoorContext::door() ? DoorContext::door()->key() : QString();
}

bool DoorStep::leftBehind()
{
    return DoorContext::slot() && DoorContext::door() && DoorContext::slot()->ticket.gaveUp(DoorContext::door()->key());
}

DoorStep::StillAskedWhile::StillAskedWhile(std::function<bool()> asked) : asked_(std::move(asked)), before_(DoorContext::asked())
{
    // A thread that asks its disk outside the door (a writer, a reader) is one the door lent it to.
    DoorThreads::enlist();
    DoorContext::asked() = &asked_;
}

DoorStep::StillAskedWhile::~StillAskedWhile()
{
    DoorContext::asked() = before_;
}

} // namespace tarvo
