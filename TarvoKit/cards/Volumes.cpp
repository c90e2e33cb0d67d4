#include "cards/Volumes.h"

#include "platform/VolumeFacts.h"
#include "platform/CardVolume.h"
#include "platform/PathText.h"
#include "foundation/NaturalOrder.h"
#include "platform/CardIdentity.h"
#include "platform/ChildStat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <future>
#include <map>


namespace tarvo {

size_t qHash(const VolumeItem& v, size_t seed)
{
    return qHashMulti(seed, v.name, v.path, v.total, v.free, v.format, v.looksLikeCard, v.isDestination,
                      v.identity.has_value(), v.identity.value_or(QString()), v.ejectProblem.has_value(),
                      v.ejectProblem.value_or(QString()), v.isWritable, v.diskKey.has_value(),
                      v.diskKey.value_or(QString()), v.unread, v.unasked);
}

namespace Volumes {

namespace {

// How the system sees the disk behind a mount.
enum class Attachment { internal, ejectable, network };

Attachment attachmentOf(const MountEntry& mount, const SystemRoots& roots)
{
    if (!Mounts::isLocalType(mount.fsType)) return Attachment::network;
    const auto dev = Mounts::blockDevice(mount, roots);
    if (!dev) return Attachment::internal;
    const auto disk = Mounts::wholeDisk(*dev, roots);
    if (!disk) return Attachment::internal;
    // A disk image attached through a loop device is ejected like a disk of its own.
    if (disk->name.startsWith(QStringLiteral("loop"))) return Attachment::ejectable;
    if (Mounts::isRemovable(*disk) || Mounts::isExternalBus(*disk)) return Attachment::ejectable;
    return Attachment::internal;
}

bool hasMedia(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot == name.size() - 1) return false;
    return mediaExt().contains(name.mid(dot + 1).toLower());
}

// How many of a card's first entries are looked into for camera media.
constexpr int innerLooked = 50;

// The card test on a listing made from a child process (the disk may hang in a listing).
bool cardIn(const ChildStat::Listing& listing)
{
    if (!listing.answered || !listing.top) return false;
    for (const QString& name : *listing.top) {
        if (markers().contains(name.toUpper())) return true;
    }
    for (const QString& name : *listing.top) {
        if (hasMedia(name)) return true;
    }
    for (const auto& [folder, inner] : listing.inner) {
        if (std::any_of(inner.begin(), inner.end(), hasMedia)) return true;
    }
    return false;
}

// The mount points that sit directly under a mount base, the last mount on a point winning.
std::map<QString, MountEntry> volumeMounts(const SystemRoots& roots)
{
    std::map<QString, MountEntry> out;
    for (const MountEntry& m : Mounts::read(roots)) {
        const QString point = trimmingTrailingSlash(m.mountPoint);
        if (point == QStringLiteral("/")) continue;
        const auto split = Mounts::splitUnderBase(point, roots);
        if (!split || !split->rest.isEmpty() || split->volumeName.startsWith(QLatin1Char('.'))) continue;
        out[point] = m;
    }
    return out;
}

bool onVolume(const QString& root, const QString& volume)
{
    return root == volume || root.startsWith(volume + QLatin1Char('/'));
}

// One volume, from its mount and what its child process found there (its listing, its space,
// whether it takes writes). Nothing here asks the disk from this process: its name and identity
// come from the mount table, udev's records and (within the usual bound, from a child process) the
// device.
VolumeItem itemOf(const QString& path, const MountEntry& mount, Attachment attachment, bool isDestination,
                  const ChildStat::Listing& listing, const SystemRoots& roots)
{
    VolumeItem item;
    item.path = path;
    item.isDestination = isDestination;
    if (attachment == Attachment::network) item.ejectProblem = networkFolderNotEjected;
    // A disk that does not answer (a card reader that hung, a dead share, a disk that answers stat
    // and hangs in a listing) is listed by its name alone and not read: a thread of this process
    // that asks it may never come back, and such a thread keeps the program from ending. Its
    // inspection then says that it does not answer. What identifies the disk is read from the
    // mount table, udev's records and what the disk said when it last answered, which any disk
    // has without being asked: a destination removed while it hung is known by it later.
    if (!listing.answered) {
        item.unread = true;
        item.unasked = listing.reply == ChildStat::Reply::unasked;
        item.diskKey = deviceKey(mount, roots);
        item.name = QFileInfo(path).fileName();
        item.format = Mounts::knownFsType(mount, roots);
        return item;
    }
    item.name = VolumeFacts::volumeNameOf(mount, roots).value_or(QFileInfo(path).fileName());
    if (listing.space) {
        item.total = listing.space->total;
        item.free = listing.space->free;
    }
    item.format = Mounts::realFsType(mount, roots);
    item.looksLikeCard = !item.isDestination && cardIn(listing);
    item.identity = CardIdentity::ofMount(mount, roots);
    // After the identity, which reads the UUID of a disk that udev keeps no record of: the key
    // then names the disk by it, as it will when the disk stops answering.
    item.diskKey = deviceKey(mount, roots);
    item.isWritable = listing.writable;
    return item;
}

} // namespace

const QSet<QString>& markers()
{
    static const QSet<QString> set = {"DCIM", "PRIVATE", "CLIP", "CONTENTS", "XDROOT",
                                      "M4ROOT", "AVF_INFO", "CANONMSC", "BRAW", "MISC"};
    return set;
}

const QSet<QString>& mediaExt()
{
    static const QSet<QString> set = {"braw", "r3d", "rdm", "rdc", "mxf", "mov", "mp4", "ari", "crm"};
    return set;
}

bool looksLikeCameraCard(const QString& folder)
{
    return cardIn(ChildStat::lists(folder, innerLooked, ChildStat::answerLimit));
}

QList<VolumeItem> scan(const QStringList& destRoots, const SystemRoots& roots, double within)
{
    struct Found {
        QString path;
        MountEntry mount;
        Attachment attachment;
        bool isDestination;
    };
    std::vector<Found> found;
    QList<ChildStat::ListAsk> asks;
    for (const auto& [path, mount] : volumeMounts(roots)) {
        const Attachment attachment = attachmentOf(mount, roots);
        if (attachment == Attachment::internal) continue;
        const bool isDestination = std::any_of(destRoots.begin(), destRoots.end(),
                                               [&](const QString& root) { return onVolume(root, path); });
        found.push_back({path, mount, attachment, isDestination});
        // A destination is not a card: its names are not asked, only its space and whether it
        // takes writes.
        asks.append({path, isDestination ? -1 : innerLooked});
    }
    // Every disk is asked at once, each from a child process of its own, within one bound for
    // them all: disks that do not answer cost the scan one bound, whatever their number, and
    // never hold the question to the others.
    const QList<ChildStat::Listing> listings = ChildStat::lists(asks, within);
    // What is read of each disk's device (its identity, its type where the mount table does not
    // say it) is read from a child process within the usual bound: all disks at once, so that
    // devices that hang cost that bound once too.
    std::vector<std::future<VolumeItem>> reading;
    for (size_t i = 0; i < found.size(); ++i) {
        reading.push_back(std::async(std::launch::async, [&v = found[i], &listing = listings.at(qsizetype(i)), &roots] {
            return itemOf(v.path, v.mount, v.attachment, v.isDestination, listing, roots);
        }));
    }
    QList<VolumeItem> items;
    for (std::future<VolumeItem>& item : reading) items.append(item.get());
    std::stable_sort(items.begin(), items.end(), [](const VolumeItem& a, const VolumeItem& b) {
        return NaturalOrder::compare(a.name, b.name) < 0;
    });
    return items;
}

QString cardKey(const VolumeItem& item)
{
    if (item.identity) return *item.identity;
    if (item.diskKey) return *item.diskKey;
    return item.path;
}

QSet<QString> selectionAfterRefresh(const QStringList& previousPaths, const QList<VolumeItem>& found,
                                    const QSet<QString>& selected, const QStringList& manual,
                                    const QSet<QString>& unticked)
{
    QSet<QString> ticked = selected;
    const QSet<QString> previous(previousPaths.begin(), previousPaths.end());
    for (const VolumeItem& item : found) {
        if (item.looksLikeCard && !previous.contains(item.path) && !unticked.contains(cardKey(item)))
            ticked.insert(item.path);
    }
    QSet<QString> kept;
    for (const QString& path : ticked) {
        const bool listed = std::any_of(found.begin(), found.end(), [&](const VolumeItem& item) {
            return item.path == path && !item.isDestination;
        });
        if (listed || manual.contains(path)) kept.insert(path);
    }
    return kept;
}

QStringList autoDestinations(const QStringList& current, const QList<VolumeItem>& found, const QSet<QString>& mounted,
                             const QSet<QString>& ignored, const QSet<QString>& sources, const SystemRoots& roots)
{
    QStringList result;
    QSet<QString> rests;
    for (const QString& root : current) {
        const auto volume = volumeRoot(root, roots);
        if (volume && !mounted.contains(*volume)) continue;
        result.append(root);
        if (volume) rests.insert(root.mid(volume->size()));
    }
    const QString shared = rests.size() == 1 ? *rests.begin() : QString();
    for (const VolumeItem& item : found) {
        if (!item.isWritable || item.looksLikeCard || sources.contains(item.path)) continue;
        // A name entry (a disk nothing identified, or settings of an earlier version) still
        // keeps a disk of that name from being added back: that hides no card.
        if (isRemovedDisk(item, ignored) || ignored.contains(volumeKey(item)) || ignored.contains(item.name)) continue;
        const bool taken = std::any_of(result.begin(), result.end(), [&](const QString& root) {
            return volumeRoot(root, roots) == std::optional<QString>(item.path);
        });
        if (!taken) result.append(item.path + shared);
    }
    return result;
}

QString volumeKey(const VolumeItem& item) { return item.identity.value_or(item.diskKey.value_or(item.name)); }

bool isRemovedDisk(const VolumeItem& item, const QSet<QString>& ignored)
{
    return (item.identity && !item.identity->isEmpty() && ignored.contains(*item.identity)) ||
           (item.diskKey && !item.diskKey->isEmpty() && ignored.contains(*item.diskKey));
}

std::optional<QString> deviceKey(const MountEntry& mount, const SystemRoots& roots)
{
    if (!Mounts::isLocalType(mount.fsType)) {
        if (mount.source.isEmpty() || mount.source == QStringLiteral("none")) return std::nullopt;
        return QStringLiteral("share:") + mount.source;
    }
    const auto dev = Mounts::blockDevice(mount, roots);
    if (!dev) return std::nullopt;
    // The same text as the identity of a volume that answers, so that either finds the other.
    if (const auto uuid = Mounts::fsUUID(mount, roots)) return QStringLiteral("uuid:") + *uuid;
    if (const auto uuid = VolumeFacts::lastReadUUID(mount)) return QStringLiteral("uuid:") + *uuid;
    const QMap<QString, QString> props = Mounts::udevProperties(*dev, roots);
    const QString part = props.value(QStringLiteral("ID_PART_ENTRY_UUID"));
    if (!part.isEmpty()) return QStringLiteral("partuuid:") + part;
    // A disk image: the file behind the loop device. (A reader's serial number would name the
    // reader, and with it every card put into it: it is not used.)
    QFile backing(roots.sys + QStringLiteral("/dev/block/") + dev->text() + QStringLiteral("/loop/backing_file"));
    if (backing.open(QIODevice::ReadOnly)) {
        const QString file = QString::fromUtf8(backing.read(4096)).trimmed();
        if (!file.isEmpty()) return QStringLiteral("image:") + file;
    }
    return std::nullopt;
}

std::optional<QString> deviceKeyAt(const QString& volumeRoot, const SystemRoots& roots)
{
    const QString point = trimmingTrailingSlash(QDir::cleanPath(volumeRoot));
    std::optional<MountEntry> last;
    // The last mount on the folder is the one seen there.
    for (const MountEntry& m : Mounts::read(roots))
        if (trimmingTrailingSlash(m.mountPoint) == point) last = m;
    if (!last) return std::nullopt;
    return deviceKey(*last, roots);
}

std::optional<QString> volumeRoot(const QString& path, const SystemRoots& roots)
{
    const auto split = Mounts::splitUnderBase(path, roots);
    if (!split) return std::nullopt;
    return split->base + split->volumeName;
}

} // namespace Volumes
} // namespace tarvo
