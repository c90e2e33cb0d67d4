#include "platform/DoorRegistry.h"

#include "platform/KeptWalks.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <mutex>

namespace tarvo {

using namespace DoorPlaces;

struct DoorEntry {
    std::shared_ptr<DiskDoor> door;
    // The mounts it was reached through: their ids in the mount table, and the id never given
    // again of each (0: not known).
    QHash<int, quint64> mounts;
    int renewed = 0;
};

struct Doors {
    std::mutex lock;
    // By the disk's device ("disk 8:17"), or by a folder of the root file system.
    QHash<QString, DoorEntry> byKey;
    // The keys that are folders of the root file system (their paths there).
    QStringList folders;
    // Doors still held whose device number a later mount took: the quit still names them.
    std::vector<std::shared_ptr<DiskDoor>> replaced;
};

namespace {

Doors& doors()
{
    // Never destroyed: threads left waiting on a disk may come back after everything else is gone.
    static auto* all = new Doors;
    return *all;
}

// The key of a place, under the registry's lock: the disk's device, or for the root file system
// the folder first asked that holds it (else its own path there).
QString baseKeyIn(const Doors& all, const Place& place, const std::vector<MountEntry>& table, bool* folder = nullptr)
{
    if (folder) *folder = false;
    if (place.mount && !onRootFs(*place.mount, table)) return diskKey(*place.mount);
    if (folder) *folder = true;
    const QString inFs = place.mount ? pathInFs(*place.mount, place.real) : place.real;
    QString best;
    for (const QString& f : all.folders)
        if (under(inFs, f) && f.size() > best.size()) best = f;
    return best.isEmpty() ? inFs : best;
}

} // namespace

std::shared_ptr<DiskDoor> DoorRegistry::doorAt(const Place& place, const std::vector<MountEntry>& table)
{
    Doors& all = doors();
    std::lock_guard<std::mutex> g(all.lock);
    return doorIn(all, place, table);
}

std::shared_ptr<DiskDoor> DoorRegistry::doorIn(Doors& all, const Place& place, const std::vector<MountEntry>& table)
{
    bool folder = false;
    const QString key = baseKeyIn(all, place, table, &folder);
    auto it = all.byKey.find(key);
    const int mountId = place.mount ? place.mount->mountId : -1;
    const auto sameMount = [&](const DoorEntry& e) {
        const auto m = e.mounts.constFind(mountId);
        return m != e.mounts.cend() && (!*m || !place.uniqueMount || *m == place.uniqueMount);
    };
    if (it != all.byKey.end() && !folder && it->door && !sameMount(*it)) {
        // A mount of a device number whose every mount the door knew has gone: another disk (or the
        // same one mounted again), at a door of its own. A call still held at the old door (the
        // device number of a disk that hangs may be given to the next one) holds only that door.
        // A mount whose id is now this one's has gone (the id was given again).
        bool anyLeft = false;
        for (const MountEntry& e : table) {
            if (e.mountId == mountId || !it->mounts.contains(e.mountId)) continue;
            // An id the door knew, given again to a mount of another device: not the door's.
            if (e.dev != place.mount->dev) continue;
            const quint64 was = it->mounts.value(e.mountId);
            const quint64 now = was ? uniqueMountAt(e.mountPoint) : 0;
            if (!was || !now || now == was) anyLeft = true;
        }
        if (!anyLeft) {
            if (it->door->isHeld()) all.replaced.push_back(it->door);
            const int renewed = it->renewed + 1;
            *it = DoorEntry {};
            it->renewed = renewed;
        }
    }
    if (it == all.byKey.end()) it = all.byKey.insert(key, DoorEntry {});
    if (!it->door) {
        const QString name = folder ? key : place.mount->mountPoint;
        const QString doorKey = it->renewed ? key + QStringLiteral(" #") + QString::number(it->renewed) : key;
        it->door = std::make_shared<DiskDoor>(doorKey, name);
        if (folder && !all.folders.contains(key)) all.folders.append(key);
    }
    if (!folder && (!it->mounts.contains(mountId) || !it->mounts.value(mountId))) {
        if (!it->mounts.contains(mountId)) it->door->seenAt(place.mount->mountPoint);
        it->mounts.insert(mountId, place.uniqueMount);
    }
    return it->door;
}

void DiskDoor::seenAt(const QString& mountPoint)
{
    std::lock_guard<std::mutex> g(lock_);
    if (!mountPoints_.contains(mountPoint)) mountPoints_.append(mountPoint);
}

QString DiskDoor::keyOf(const QString& path)
{
    const Reached reached = KeptWalks::reach(cleaned(path), true);
    Doors& all = doors();
    std::lock_guard<std::mutex> g(all.lock);
    const QString key = baseKeyIn(all, reached.place, *reached.table);
    const auto it = all.byKey.constFind(key);
    return it != all.byKey.cend() && it->door ? it->door->key() : key;
}

std::shared_ptr<DiskDoor> DiskDoor::of(const QString& path)
{
    const Reached reached = KeptWalks::reach(cleaned(path), true);
    Doors& all = doors();
    std::lock_guard<std::mutex> g(all.lock);
    return DoorRegistry::doorIn(all, reached.place, *reached.table);
}

bool DiskDoor::heldAt(const QString& path)
{
    if (path.isEmpty()) return false;
    const Reached reached = KeptWalks::reach(cleaned(path), false);
    std::shared_ptr<DiskDoor> door;
    {
        Doors& all = doors();
        std::lock_guard<std::mutex> g(all.lock);
        const auto it = all.byKey.constFind(baseKeyIn(all, reached.place, *reached.table));
        if (it != all.byKey.cend()) door = it->door;
    }
    return door && door->isHeld();
}

QStringList DiskDoor::heldKeys()
{
    std::vector<std::shared_ptr<DiskDoor>> all;
    {
        Doors& registry = doors();
        std::lock_guard<std::mutex> g(registry.lock);
        for (const DoorEntry& entry : registry.byKey)
            if (entry.door) all.push_back(entry.door);
        auto& replaced = registry.replaced;
        replaced.erase(std::remove_if(replaced.begin(), replaced.end(), [](const auto& d) { return !d->isHeld(); }),
                       replaced.end());
        all.insert(all.end(), replaced.begin(), replaced.end());
    }
    QStringList names;
    for (const auto& door : all)
        if (door->isHeld() && !names.contains(door->name())) names.append(door->name());
    names.sort();
    return names;
}

} // namespace tarvo
