#pragma once
// The mounted volumes a user can back up from or to: listed from the removable-media mount bases,
// camera cards told apart from other disks, the ticked cards kept consistent after a rescan, and
// destination folders proposed on newly connected disks.

#include "platform/ChildStat.h"
#include "platform/Mounts.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tarvo {

struct VolumeItem {
    QString name;
    QString path;                      // the mount point: a mount base + one folder
    int64_t total = 0;
    int64_t free = 0;
    QString format;                    // the kernel's type name, FUSE resolved; "?" when unknown
    bool looksLikeCard = false;        // never for a destination
    bool isDestination = false;
    std::optional<QString> identity;
    std::optional<QString> ejectProblem;
    bool isWritable = false;
    // What identifies the disk as the mount table, udev and the disk's last answer tell it, asked
    // of no disk, so that a disk which does not answer has it too: "uuid:<UUID>" (the form of
    // `identity`, also without udev's record once the identity was read), "partuuid:<partition
    // UUID>", "share:<source>" for a network share, "image:<file>" for a disk image whose UUID
    // is not known. Never a label: a card can carry any label.
    std::optional<QString> diskKey;
    // The disk's listing did not come back (it does not answer, or it could not be asked): what
    // stands on it is not known, so it is said neither to be a card nor not to be one.
    bool unread = false;
    // Of those, one the program could not ask at all (no helper process could be started): not
    // checked, which says nothing of the disk.
    bool unasked = false;

    const QString& id() const { return path; }
    bool operator==(const VolumeItem&) const = default;
};

// Every field, in order, so that items can be kept in hashed sets.
size_t qHash(const VolumeItem& item, size_t seed = 0);

namespace Volumes {

inline const QString networkFolderNotEjected = QStringLiteral("a network folder is not ejected");

// Upper-case names of top-level folders that mark a camera card.
const QSet<QString>& markers();
// Lower-case extensions of camera media.
const QSet<QString>& mediaExt();

// Every mounted volume under a removable-media mount base that is removable, on an external bus,
// a disk image or a network share; the root file system and internal disks never. Sorted by name
// in natural order (case-insensitive, digits by value), stable. Every disk is asked at once from a
// child process of its own (ChildStat::lists), within one bound of `within` seconds for them all;
// one that does not answer in it is listed by its name alone.
QList<VolumeItem> scan(const QStringList& destRoots, const SystemRoots& roots = {},
                       double within = ChildStat::answerLimit);

// A marker folder or camera media at the top, or camera media one level down in one of the
// first 50 entries (hidden ones count at the top only).
bool looksLikeCameraCard(const QString& folder);

// The ticks after a rescan: a card seen for the first time is ticked, except one whose key
// (`cardKey`) is in `unticked` — a card the user or its started backup unticked that was out of
// sight for a moment (taken out and put back, its mount made again) keeps its untick.
QSet<QString> selectionAfterRefresh(const QStringList& previousPaths, const QList<VolumeItem>& found,
                                    const QSet<QString>& selected, const QStringList& manual,
                                    const QSet<QString>& unticked = {});

// What a card's untick is remembered by: its identity, else its disk key, else (a card nothing
// identifies) its mount point.
QString cardKey(const VolumeItem& item);

QStringList autoDestinations(const QStringList& current, const QList<VolumeItem>& found,
                             const QSet<QString>& mounted, const QSet<QString>& ignored,
                             const QSet<QString>& sources, const SystemRoots& roots = {});

// The key a removed destination is kept under: the identity, else the disk key, else (a disk
// nothing identifies) the name. A name entry only keeps a disk of that name from being added
// again as a destination; it never hides a card.
QString volumeKey(const VolumeItem& item);

// Whether the user removed this disk as a destination: its identity or disk key is among the
// ignored keys. A name in the list never counts here: a card may carry the label of a removed
// disk (settings written before keys held identities only, or a disk nothing identified).
bool isRemovedDisk(const VolumeItem& item, const QSet<QString>& ignored);

// The disk key (see `VolumeItem::diskKey`) of a mount, from the mount table, udev's records,
// sysfs and the UUID the volume's identity last read from its device (VolumeFacts::lastReadUUID)
// alone.
std::optional<QString> deviceKey(const MountEntry& mount, const SystemRoots& roots = {});

// The disk key of the volume mounted exactly at `volumeRoot`, from the mount table; none when
// nothing is mounted there or nothing identifies it. Asks no disk.
std::optional<QString> deviceKeyAt(const QString& volumeRoot, const SystemRoots& roots = {});

// The volume folder (mount base + first component) of a path under a mount base; none otherwise.
std::optional<QString> volumeRoot(const QString& path, const SystemRoots& roots = {});

} // namespace Volumes
} // namespace tarvo
