#include "platform/KeptWalks.h"

#include "platform/MountChanges.h"

#include <QHash>

#include <mutex>

namespace tarvo::KeptWalks {

namespace {

struct Kept {
    std::mutex lock;
    // The mount table's state the walks below were made in, and that table.
    quint64 generation = 0;
    std::shared_ptr<const std::vector<MountEntry>> table;
    QHash<QString, Place> places;
};

Kept& kept()
{
    // Never destroyed: threads left waiting on a disk may come back after everything else is gone.
    static auto* all = new Kept;
    return *all;
}

} // namespace

Reached reach(const QString& path, bool mayAsk)
{
    Kept& all = kept();
    const quint64 before = MountChanges::now();
    std::shared_ptr<const std::vector<MountEntry>> table;
    if (before) {
        std::lock_guard<std::mutex> g(all.lock);
        if (all.generation == before) {
            const auto it = all.places.constFind(path);
            if (it != all.places.cend()) return Reached {*it, all.table};
            table = all.table;
        }
    }
    if (!table) table = std::make_shared<const std::vector<MountEntry>>(Mounts::read());
    const Place place = DoorWalk {*table, mayAsk}.walk(path);
    // Kept only when no mount changed from before the table was read to after the walk: a walk
    // made across a change may have seen half of it.
    if (!before || !place.settled || place.real != path || MountChanges::now() != before)
        return Reached {place, table};
    std::lock_guard<std::mutex> g(all.lock);
    // Another thread's walk already kept a later state of the table.
    if (all.generation > before) return Reached {place, table};
    if (all.generation != before) {
        all.generation = before;
        all.table = table;
        all.places.clear();
    }
    if (all.places.size() > 1024) all.places.clear();
    all.places.insert(path, place);
    return Reached {place, all.table};
}

} // namespace tarvo::KeptWalks
