#include "platform/DoorWalk.h"

#include "platform/ChildStat.h"
#include "platform/DoorRegistry.h"
#include "platform/DoorSteps.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace tarvo {

using namespace DoorPlaces;

Place DoorWalk::walk(const QString& path)
{
    Fd base = rootFd();
    QList<QByteArray> rel; // names below `base` known to be no link, not opened
    std::deque<QByteArray> rest;
    for (const QByteArray& n : namesOf(QFile::encodeName(path))) rest.push_back(n);
    int links = 0;
    // Stopped short of the path's end only by a name known not to be there.
    bool absent = false;
    while (base.get() >= 0 && !rest.empty()) {
        QList<QByteArray> names = rel;
        names.append(rest.front());
        const QByteArray relText = names.join('/');
        int cachedFd = openCached(base.get(), relText);
        // The cache is read under the kernel's counters of renames and mounts: one made
        // anywhere meanwhile fails the read, and it is read again.
        for (int again = 0; cachedFd < 0 && errno == EAGAIN && again < 2; ++again)
            cachedFd = openCached(base.get(), relText);
        if (cachedFd >= 0) {
            if (rel.isEmpty() && rest.front() != "..") keepFollowed(base.get(), rest.front(), cachedFd);
            base.reset(cachedFd);
            rel.clear();
            rest.pop_front();
            continue;
        }
        const int why = errno;
        if (why == EACCES || why == ENAMETOOLONG) break;
        if (why == ENOENT || why == ENOTDIR) {
            // Not there, as the kernel knows without asking: the rest is text. Unless the name
            // is a link whose target is not there yet: that still leads to the target's disk.
            const int itself = openCached(base.get(), relText, false);
            if (itself < 0) {
                absent = errno == ENOENT || errno == ENOTDIR;
                break;
            }
            ::close(itself);
        }
        const std::optional<MountEntry> on = mountOfFd(base.get(), table);
        if (!on) break;
        std::optional<Step> step;
        if (onRootFs(*on, table)) {
            // The machine's own root file system answers: asked here.
            step = stepOn(base.get(), relText);
        } else {
            const QString stepKey = stepKeyOf(base.get(), *on, below(pathOfFd(base.get()), relText));
            const std::optional<DoorSteps::Known> known = DoorSteps::known(stepKey);
            if (known && known->kind == DoorSteps::Known::Kind::plain) {
                // Known to be no link: taken by its name, without asking the disk again.
                rel.append(rest.front());
                rest.pop_front();
                continue;
            }
            if (known && known->kind == DoorSteps::Known::Kind::absent) {
                absent = true;
                break;
            }
            if (known) {
                step = Step {};
                step->link = true;
                step->target = known->target;
            } else if (mayAsk) {
                step = askStep(*on, base.get(), relText);
                if (step && (!step->error || step->error == ENOENT || step->error == ENOTDIR)) {
                    DoorSteps::Known k;
                    k.kind = step->error ? DoorSteps::Known::Kind::absent : step->link ? DoorSteps::Known::Kind::link : DoorSteps::Known::Kind::plain;
                    k.target = step->target;
                    DoorSteps::keep(stepKey, k);
                }
            }
        }
        if (!step || step->error) {
            absent = step && (step->error == ENOENT || step->error == ENOTDIR);
            break;
        }
        if (step->link) {
            if (++links > 40) break;
            rest.pop_front();
            const QList<QByteArray> target = namesOf(step->target);
            for (auto it = target.crbegin(); it != target.crend(); ++it) rest.push_front(*it);
            if (step->target.startsWith('/')) {
                base = rootFd();
                rel.clear();
            }
            continue;
        }
        base.reset(step->fd);
        rel.clear();
        rest.pop_front();
    }
    Place place;
    place.settled = base.get() >= 0 && (rest.empty() || absent);
    if (base.get() < 0) {
        place.real = path;
        place.mount = Mounts::closest(table, path);
        return place;
    }
    QByteArray real = pathOfFd(base.get());
    for (const QByteArray& n : rel) real += '/' + n;
    for (const QByteArray& n : rest) real += '/' + n;
    place.real = QDir::cleanPath(QFile::decodeName(real));
    // The mount the walk stands on, unless the text left over reaches a mount below it.
    const std::optional<MountEntry> on = mountOfFd(base.get(), table);
    const std::optional<MountEntry> near = Mounts::closest(table, place.real);
    const bool standsOn = on && (!near || near->mountPoint.size() <= on->mountPoint.size());
    place.mount = standsOn ? on : near;
    if (standsOn) place.uniqueMount = uniqueMountOf(base.get());
    return place;
}

// A step is known by its mount (by the id never given again where the kernel says it) and
// its path: it holds for as long as that mount does.
QString DoorWalk::stepKeyOf(int onMount, const MountEntry& on, const QByteArray& path)
{
    const quint64 unique = uniqueMountOf(onMount);
    const QString mount = unique ? QStringLiteral("u") + QString::number(unique)
                                 : QStringLiteral("m") + QString::number(on.mountId) + QLatin1Char('/') + on.dev.text();
    return mount + QLatin1Char(':') + QFile::decodeName(path);
}

// A link on a disk that the cache of names followed is kept as a step the disk answered: a
// later path through it is still followed when the cache no longer holds it (a FUSE disk's
// names expire) and its disk holds a call.
void DoorWalk::keepFollowed(int dir, const QByteArray& name, int reached)
{
    const QByteArray lexical = below(pathOfFd(dir), name);
    const QByteArray real = pathOfFd(reached);
    if (real.isEmpty() || real == lexical) return;
    const std::optional<MountEntry> on = mountOfFd(dir, table);
    if (!on || onRootFs(*on, table)) return;
    DoorSteps::Known k;
    k.kind = DoorSteps::Known::Kind::link;
    k.target = real;
    DoorSteps::keep(stepKeyOf(dir, *on, lexical), k);
}

// The step asked of the disk through its door: only when the door is free (a path's disk is
// never worth a wait behind another call), within a short bound, and never from a call of
// another disk's door (a step of one disk asks no other).
std::optional<Step> DoorWalk::askStep(const MountEntry& mount, int dir, const QByteArray& relText)
{
    const std::shared_ptr<DiskDoor> door = DoorRegistry::doorAt(Place {mount, mount.mountPoint}, table);
    const QString asking = DoorStep::askingKey();
    if (!asking.isEmpty() && asking != door->key()) return std::nullopt;
    struct Shared {
        std::mutex lock;
        int dir = -1;
        QByteArray rel;
        std::optional<Step> step;
        ~Shared()
        {
            if (dir >= 0) ::close(dir);
            if (step && step->fd >= 0) ::close(step->fd);
        }
    };
    auto shared = std::make_shared<Shared>();
    shared->dir = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    opened(shared->dir);
    shared->rel = relText;
    if (shared->dir < 0) return std::nullopt;
    const auto call = [shared] {
        const Step s = stepOn(shared->dir, shared->rel);
        std::lock_guard<std::mutex> g(shared->lock);
        shared->step = s;
    };
    const DiskDoor::Outcome asked = door->askWhenFree(call, ChildStat::answerLimit);
    if (!asked.answered() || asked.error) return std::nullopt;
    std::lock_guard<std::mutex> g(shared->lock);
    std::optional<Step> step = shared->step;
    if (shared->step) shared->step->fd = -1; // the caller's now
    return step;
}

} // namespace tarvo
