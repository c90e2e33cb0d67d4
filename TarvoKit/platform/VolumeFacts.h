#pragma once
// What the system says about the volume that holds a path: its mount, serial, capacity, label,
// file-system name and UUID, where a path lies below the volume's mount point, a folder key that
// survives remounting under another name, and the short name of its disk. Nothing here caches
// anything or throws: every call asks the machine again, and whatever cannot be read counts as
// absent.

#include "platform/BootSector.h"
#include "platform/Mounts.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo {

namespace VolumeFacts {

// What the system says about the file system under a path.
struct Mount {
    QString mountPoint;
    QString device;     // the mount's source ("/dev/sdb1")
    QString fsType;     // kernel type, FUSE resolved ("ext4", "vfat", "exfat", …)
    bool local = true;  // not a network file system
    bool operator==(const Mount&) const = default;
};

std::optional<Mount> mount(const QString& path, const SystemRoots& roots = {});
std::optional<QString> volumeUUID(const QString& path, const SystemRoots& roots = {});
// The UUID volumeUUID last read from the device of this mount, where udev keeps no record of it,
// for as long as the same mount stands; none when it was never read. Asks no disk: a disk that
// stops answering is still known by what it said when it answered.
std::optional<QString> lastReadUUID(const MountEntry& entry);
// The volume's name: its label, else, for a volume mounted on a removable-media base, the
// folder it is mounted on; else none.
std::optional<QString> volumeName(const QString& path, const SystemRoots& roots = {});
// The same two of a mount found already, asked of the mount table, udev's records and (within the
// usual bound, from a child process) the device alone, never of the file system itself: for a
// scan whose questions to each disk are bounded.
std::optional<QString> volumeUUIDOf(const MountEntry& entry, const SystemRoots& roots = {});
std::optional<QString> volumeNameOf(const MountEntry& entry, const SystemRoots& roots = {});
// The boot-sector serial of a FAT, exFAT or NTFS volume: read from the device, else (device
// not readable, as for an ordinary user) udev's record of the same serial.
std::optional<BootSector::Serial> bootSerial(const QString& path, const SystemRoots& roots = {});
// "%04X-%04X" of the boot serial, else "uuid:" + UUID, else none.
std::optional<QString> volumeSerialText(const QString& path, const SystemRoots& roots = {});
// The same of the volume of a folder held open (Mounts::mountOfHeld): what a path leads to by now
// is never asked.
std::optional<QString> volumeSerialTextOf(int fd, const SystemRoots& roots = {});
// "%08X" of the boot serial, else "uuid:" + UUID, else none.
std::optional<QString> fsSerial(const QString& path, const SystemRoots& roots = {});
// Size of the file system in bytes.
std::optional<int64_t> capacity(const QString& path, const SystemRoots& roots = {});
// Display name of the file system ("exFAT", "FAT32", "ext4", …); "?" without a mount.
QString filesystemName(const QString& path, const SystemRoots& roots = {});
// Display name of a kernel type name (the type itself when there is no display name).
QString displayName(const QString& fsType);
// realpath of the path, else the path cleaned (dot and dot-dot removed, links not resolved).
QString realPath(const QString& path);
// Where a folder lies below its volume's mount point ("/" for the root); also for Windows
// forms and for folders of volumes that are not mounted.
QString underRoot(const QString& path, const SystemRoots& roots = {});
// The same of a folder held open, below the mount it is held on (Mounts::mountOfHeld); the
// path the kernel knows it by when its mount cannot be told.
QString underRootOf(int fd, const SystemRoots& roots = {});
// UUID + "|" + path below the mount point, else "|" + real path; upper-cased.
QString folderKey(const QString& path, const SystemRoots& roots = {});

// The short, human name of the disk that holds a path, which many texts use to name a
// destination: "RAID" for the root of a volume named RAID, "Backups (RAID)" for a folder on it,
// "Backups" for a folder whose volume has no name or that does not exist. Never fails. The disk
// is asked only through its door and only while that door is free (inside a step of that disk, on
// the step's thread); a disk known not to answer (Unanswering), one whose door is busy or held,
// or another disk than the one a step asks keeps the name its door last answered for that path,
// and is named as diskNameFromPath names it only when its door never answered one.
QString diskName(const QString& path, const SystemRoots& roots = {});
// The same name as the path alone gives it, without asking the disk: for a disk that may not
// answer, whose question could wait for good.
QString diskNameFromPath(const QString& path, const SystemRoots& roots = {});

} // namespace VolumeFacts
} // namespace tarvo
