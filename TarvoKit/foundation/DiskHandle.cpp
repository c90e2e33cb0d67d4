/*
 * Passes calls to the door of a destination's disk and hands back how they came out. A handle gets
 * its door in reach and keeps it; at and boundTo copy the handle with one field changed, so the
 * copies share that door. From there ask turns a bad outcome into an exception, while tryAsk,
 * tryAskWhenFree and askEach return it. The static looks hold no handle and find the door from the
 * folder on each call.
 */
#include "foundation/DiskHandle.h"

#include "foundation/Messages.h"
#include "platform/DiskDoor.h"

#include <QDir>

#include <stdexcept>

namespace tarvo {

// The key is read from the member door_, since the parameter door has been moved from by then.
// This relies on door_ being declared before key_ in the class.
DiskHandle::DiskHandle(std::shared_ptr<DiskDoor> door, QString path, QString name, double within, DiskTicket ticket)
    : door_(std::move(door)), path_(std::move(path)), name_(std::move(name)),
      key_(door_ ? door_->key() : QString()), within_(within), ticket_(std::move(ticket))
{
}

DiskHandle DiskHandle::reach(const QString& folder, double within, const DiskTicket& ticket, const QString& named)
{
    if (folder.isEmpty()) throw std::logic_error("a disk was reached by no folder");
    return DiskHandle(DiskDoor::of(folder), folder, named.isEmpty() ? folder : named, within, ticket);
}

QList<DiskHandle> DiskHandle::reachEach(const QStringList& folders, double within, const DiskTicket& ticket,
                                        const std::function<QString(const QString&)>& nameOf)
{
    QList<DiskHandle> out;
    out.reserve(folders.size());
    // An empty name, from nameOf or for want of it, makes reach name the disk by its folder.
    for (const QString& f : folders) out.append(reach(f, within, ticket, nameOf ? nameOf(f) : QString()));
    return out;
}

DiskHandle DiskHandle::callerThreadForTests(const QString& folder)
{
    return DiskHandle(nullptr, folder, folder, 0, DiskTicket());
}

QList<DiskHandle> DiskHandle::callerThreadForTests(const QStringList& folders)
{
    QList<DiskHandle> out;
    for (const QString& f : folders) out.append(callerThreadForTests(f));
    return out;
}

DiskHandle DiskHandle::at(const QString& folder) const
{
    DiskHandle out = *this;
    // The name stays, so the words still call the disk the same, while a DiskUnanswered thrown
    // from the copy carries the new folder as its path.
    out.path_ = folder;
    return out;
}

void DiskHandle::ask(const std::function<void()>& call) const
{
    if (!door_) {
        call();
        return;
    }
    // The door's thread serves this disk alone and names it once, as it starts.
    const DiskDoor::Outcome o = door_->ask(call, within_, ticket_);
    // The two unanswered cases differ in their words: silent tells the bound that ran out, the
    // rest say the disk is still waited on. What the call itself threw is rethrown last, on the
    // caller's side with its type kept, so an IOError can still be caught as one.
    if (o.answer == DiskDoor::Answer::silent) throw DiskUnanswered(path_, Msg::diskNotAnswering(name_, within_));
    if (!o.answered()) throw DiskUnanswered(path_, Msg::diskStillWaitedOn(name_));
    if (o.error) std::rethrow_exception(o.error);
}

DiskHandle DiskHandle::boundTo(double within) const
{
    DiskHandle out = *this;
    out.within_ = within;
    return out;
}

DoorOutcome DiskHandle::tryAsk(const std::function<void()>& call, const std::function<void()>& undo) const
{
    // Without a door the call has always come back by the time this returns, so undo is never
    // needed and is not run. An exception is stored in the outcome, as tryAsk throws nothing of
    // the call's.
    if (!door_) {
        DoorOutcome o;
        try {
            call();
        } catch (...) {
            o.error = std::current_exception();
        }
        return o;
    }
    return door_->ask(call, within_, ticket_, undo);
}

DoorOutcome DiskHandle::tryAskWhenFree(const std::function<void()>& call) const
{
    if (!door_) return tryAsk(call);
    return door_->askWhenFree(call, within_);
}

std::vector<DoorOutcome> DiskHandle::askEach(const QList<DiskHandle>& disks,
                                             const std::vector<std::function<void()>>& calls, double within,
                                             const std::vector<std::function<void()>>& undos)
{
    // The ticket is taken from the first handle below, so an empty list has to return before that.
    if (disks.isEmpty()) return std::vector<DoorOutcome>(calls.size());
    // One ticket for the lot: the handles of one step are one job's.
    std::vector<std::shared_ptr<DiskDoor>> doors;
    doors.reserve(calls.size());
    // Call i goes to the door of handle i, and a call beyond the last handle gets none: three
    // calls on two handles give door 0, door 1 and null.
    for (size_t i = 0; i < calls.size(); ++i) doors.push_back(int(i) < disks.size() ? disks[int(i)].door_ : nullptr);
    return DiskDoor::askEach({}, calls, within, disks.front().ticket_, undos, doors);
}

std::shared_ptr<const void> DiskHandle::holdWhileBusy() const
{
    return door_ ? door_->holdWhileBusy() : nullptr;
}

bool DiskHandle::isHeld() const
{
    return door_ && door_->isHeld();
}

double DiskHandle::busyFor() const
{
    return door_ ? door_->busyFor() : 0;
}

DoorOutcome DiskHandle::look(const QString& folder, const std::function<void()>& call, double within, bool onlyWhenFree)
{
    // The path is followed to its door on each look, unlike a call through a handle.
    const std::shared_ptr<DiskDoor> door = DiskDoor::of(folder);
    return onlyWhenFree ? door->askWhenFree(call, within) : door->look(call, within);
}

bool DiskHandle::heldAt(const QString& folder)
{
    return DiskDoor::heldAt(folder);
}

QStringList DiskHandle::heldKeys()
{
    return DiskDoor::heldKeys();
}

QString DiskHandle::keyOf(const QString& folder)
{
    return DiskDoor::keyOf(folder);
}

QStringList pathsOf(const QList<DiskHandle>& disks)
{
    QStringList out;
    out.reserve(disks.size());
    for (const DiskHandle& d : disks) out.append(d.path());
    return out;
}

} // namespace tarvo
