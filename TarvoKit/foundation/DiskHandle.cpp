#include "foundation/DiskHandle.h"

#include "foundation/Messages.h"

#include <QDir>

#include <stdexcept>

namespace tarvo {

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
    if (o.answer == DiskDoor::Answer::silent) throw DiskUnanswered(path_, Msg::diskNotAnswering(name_, within_));
    if (!o.answered()) throw DiskUnanswered(path_, Msg::diskStillWaitedOn(name_));
    if (o.error) std::rethrow_exception(o.error);
}

QStringList pathsOf(const QList<DiskHandle>& disks)
{
    QStringList out;
    out.reserve(disks.size());
    for (const DiskHandle& d : disks) out.append(d.path());
    return out;
}

} // namespace tarvo
