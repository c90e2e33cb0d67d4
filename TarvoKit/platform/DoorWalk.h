#pragma once
// Follows a path to the disk it leads to, as DiskDoor.h tells: by the kernel's cache of names, a
// step the cache cannot take asked of the root file system at once and of any other disk only
// through its free door; a path that cannot be followed further is taken by its text. Not for use
// outside the door.
#include "platform/DoorPlaces.h"
#include "platform/Mounts.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace tarvo {

// Where a path leads: the mount it reaches and the path there, every link that could be followed
// resolved.
struct Place {
    std::optional<MountEntry> mount;
    QString real;
    // The mount's id that is never given again (0: not known); the mount table's own ids are
    // given again to the next mount once one goes.
    quint64 uniqueMount = 0;
    // Whether the walk went to the end of the path, or to a name the disk (or the kernel's cache)
    // says is not there: not stopped short for want of an answer (a door busy or not asked, a
    // refusal), which a later walk may get.
    bool settled = false;
};


struct DoorWalk {
    const std::vector<MountEntry>& table;
    // Whether a step the cache of names cannot take may be asked of its disk (through its door).
    bool mayAsk;

    Place walk(const QString& path);
    // A step is known by its mount (by the id never given again where the kernel says it) and its
    // path: it holds for as long as that mount does.
    static QString stepKeyOf(int onMount, const MountEntry& on, const QByteArray& path);

private:
    void keepFollowed(int dir, const QByteArray& name, int reached);
    std::optional<DoorPlaces::Step> askStep(const MountEntry& mount, int dir, const QByteArray& relText);
};

} // namespace tarvo
