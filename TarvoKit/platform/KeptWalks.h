#pragma once
// Where a path led when the doors last walked it, given again while nothing it depends on may have
// changed, so that asking the same path again (the window looks at each destination every few
// seconds) opens nothing on its disk: a walk holds a descriptor on the disk's mount for the moment
// of each step, and a user's eject (a plain unmount) that comes at that moment is refused as busy.
// Not for use outside the door.
//
// A walk is kept for as long as the mount table stays the same (MountChanges), and only when the
// path's text leads where it says: every name of it a folder, none a link. A link can be pointed
// elsewhere without any mount changing, so a path through one is walked each time, as before. A
// walk that stopped short for want of an answer (a busy door, a refusal) is not kept either; one
// that stopped at a name not there is (its disk, or the kernel, said so), as a disk's step is
// (DoorSteps). What is not seen until a mount changes: a link made where the walk found no name,
// or in the place of a folder of the path renamed away: the path is taken for the disk it led to
// before.
#include "platform/DoorWalk.h"
#include "platform/Mounts.h"

#include <QString>

#include <memory>
#include <vector>

namespace tarvo {

struct Reached {
    Place place;
    // The mount table the place was found in.
    std::shared_ptr<const std::vector<MountEntry>> table;
};

namespace KeptWalks {

// Where the clean, absolute `path` leads: what its last walk found while that still holds, else
// walked now (a step the cache of names cannot take asked of its disk's door when `mayAsk`).
Reached reach(const QString& path, bool mayAsk);

} // namespace KeptWalks

} // namespace tarvo
