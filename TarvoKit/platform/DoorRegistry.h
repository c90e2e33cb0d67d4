#pragma once
// The doors of the program: one door a disk (a folder of the root file system is a door of its own),
// found by where a path leads (DoorWalk) and kept for the whole program. Not for use outside the door.
#include "platform/DiskDoor.h"
#include "platform/DoorWalk.h"
#include "platform/Mounts.h"

#include <memory>
#include <vector>

namespace tarvo {

struct Doors;

struct DoorRegistry {
    // The door of a place, made when it has none yet.
    static std::shared_ptr<DiskDoor> doorAt(const Place& place, const std::vector<MountEntry>& table);
    // The same under the registry's lock.
    static std::shared_ptr<DiskDoor> doorIn(Doors& all, const Place& place, const std::vector<MountEntry>& table);
};

} // namespace tarvo
