#pragma once
// The Linux volume layer: which mounted file system holds a path, its free and total bytes, its
// udev properties (UUID, label, type), the whole disk behind it and whether that disk is
// removable. Every place this layer reads from the machine is a root in `SystemRoots`, so tests
// run it on a fake tree; the real machine is only the default.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace tarvo {

// Where the machine's facts are read from. Default-constructed: the real machine.
struct SystemRoots {
    QString mountinfo = QStringLiteral("/proc/self/mountinfo");
    QString sys = QStringLiteral("/sys");                    // sysfs root
    QString udevData = QStringLiteral("/run/udev/data");     // udev database
    QString dev;                                             // prefix for device paths ("" = /dev as is)
    // Removable-media mount bases, each ending in "/". Empty: `Mounts::defaultMountBases()`.
    QStringList mountBases;
};

// A device number split the way sysfs and udev name it ("8:17").
struct DeviceNumber {
    unsigned major = 0;
    unsigned minor = 0;
    QString text() const { return QString::number(major) + ":" + QString::number(minor); }
    bool operator==(const DeviceNumber&) const = default;
};

// One line of mountinfo, with its escapes (\040 for a blank, …) undone.
struct MountEntry {
    int mountId = 0;
    int parentId = 0;
    DeviceNumber dev;       // st_dev of files on this mount
    QString root;           // the folder of the file system that is mounted here
    QString mountPoint;
    QString options;        // per-mount options ("rw,relatime")
    QString fsType;         // as the kernel names it ("ext4", "vfat", "fuseblk", …)
    QString source;         // "/dev/sdb1", "tmpfs", "server:/share", …
    QString superOptions;
    bool readOnly() const;  // "ro" among the per-mount options
};

// The whole disk behind a device.
struct DiskInfo {
    QString name;           // kernel name ("sdb", "mmcblk0", "nvme0n1")
    DeviceNumber dev;
    QString sysPath;        // canonical sysfs folder of the disk (inside SystemRoots::sys)
};

struct SpaceInfo {
    int64_t free = 0;       // bytes an unprivileged writer may still use
    int64_t total = 0;      // size of the file system
    int64_t blockSize = 0;  // the block or cluster files take space in; 0 unknown (a network share)
};

namespace Mounts {

// Undoes mountinfo's octal escapes (\040 blank, \011 tab, \012 newline, \134 backslash).
QString unescape(const QByteArray& field);

// Parses mountinfo text; malformed lines are skipped.
std::vector<MountEntry> parse(const QByteArray& text);

// Reads and parses the mountinfo file of `roots`; empty when it cannot be read.
std::vector<MountEntry> read(const SystemRoots& roots = {});

// The entry among `candidates` whose mount point holds the absolute, resolved `real` most
// closely; the last one wins a tie (a later mount on the same folder hides the earlier one).
// Asks no disk.
std::optional<MountEntry> closest(const std::vector<MountEntry>& candidates, const QString& real);

// The mount that holds `path` (which must exist): matched by the st_dev of the path; among
// several (bind mounts), the one whose mount point holds the real path most closely, the last
// one mounted winning a tie. When no entry carries the device number (some btrfs subvolumes),
// the mount point that holds the real path most closely. None when the path cannot be examined.
std::optional<MountEntry> mountOf(const QString& path, const SystemRoots& roots = {});
// The same of a folder held open (an O_PATH descriptor too): matched by the st_dev of the folder
// itself and the path the kernel knows it by now, so that nothing a path leads to is asked.
std::optional<MountEntry> mountOfHeld(int fd, const SystemRoots& roots = {});
// The path the kernel knows an open descriptor by now (its /proc link read, no path walked);
// empty when it cannot be told.
QString pathOfHeld(int fd);

// The block device whose udev record and sysfs folder describe a mount: the mount's own device
// number when it is a real one, else (FUSE block file systems) the device number of its source.
std::optional<DeviceNumber> blockDevice(const MountEntry& mount, const SystemRoots& roots = {});

// The udev properties ("E:" lines) of a block device; empty when there is no record.
QMap<QString, QString> udevProperties(const DeviceNumber& dev, const SystemRoots& roots = {});

// Undoes udev's \xHH escapes (as in ID_FS_LABEL_ENC).
QString udevUnescape(const QString& text);

// Volume facts from udev: the UUID (ID_FS_UUID), the label as written on the volume
// (ID_FS_LABEL_ENC decoded, else ID_FS_LABEL), the file-system type (ID_FS_TYPE), the FAT
// version (ID_FS_VERSION). None when udev has no such property or it is empty.
std::optional<QString> fsUUID(const MountEntry& mount, const SystemRoots& roots = {});
std::optional<QString> fsLabel(const MountEntry& mount, const SystemRoots& roots = {});
std::optional<QString> udevFsType(const MountEntry& mount, const SystemRoots& roots = {});
std::optional<QString> fsVersion(const MountEntry& mount, const SystemRoots& roots = {});

// The file-system type of a mount with FUSE resolved: "fuseblk" becomes udev's ID_FS_TYPE, else
// (no udev record) what the first sector of a readable source device says, else "?" (unknown: a
// device whose first sector did not come back is not named after its FUSE driver);
// "fuse.X"/"fuseblk.X" becomes udev's type or else X; any other type stays as it is.
QString realFsType(const MountEntry& mount, const SystemRoots& roots = {});
// The same without reading the device (for a disk that does not answer): "fuseblk" becomes
// udev's type or "?".
QString knownFsType(const MountEntry& mount, const SystemRoots& roots = {});

// The first bytes of a device (or image file), up to 4096, read past the page cache so that a card
// swapped in the same reader is never described by what the previous one left in memory; none when
// it cannot be read or gives less than one 512-byte sector.
std::optional<QByteArray> readFirstSector(const QString& device);

// "exfat", "ntfs" or "vfat" from the first sector of a device (or image file); none when it
// cannot be read or is none of these.
std::optional<QString> probeFsType(const QString& device);

// Whether the file system lives on this machine (not NFS, SMB, SSHFS, …).
bool isLocalType(const QString& fsType);

// The whole disk behind a device through /sys/dev/block/MAJ:MIN: a partition gives its parent
// disk, a device-mapper device the disk of its first underlying device. None when sysfs has no
// entry for the device.
std::optional<DiskInfo> wholeDisk(const DeviceNumber& dev, const SystemRoots& roots = {});

// The whole disk that holds `path`: its mount's block device, then `wholeDisk`. None for file
// systems without a block device (tmpfs, network shares) and paths that cannot be examined.
std::optional<DiskInfo> diskOf(const QString& path, const SystemRoots& roots = {});

// Whether a disk is removable media (its sysfs "removable" flag is 1).
bool isRemovable(const DiskInfo& disk);
// Whether a disk hangs off a USB or MMC/SD bus (its canonical sysfs path runs through one).
bool isExternalBus(const DiskInfo& disk);

// Free and total bytes of the file system that holds `path` (statvfs: f_bavail and f_blocks,
// times f_frsize) and its block size (f_frsize). None when the path cannot be examined.
std::optional<SpaceInfo> space(const QString& path);
// Whether a file-system magic number (statfs f_type) is a network share's: NFS, SMB/CIFS (old
// and new), Ceph, 9p, AFS, Coda, NCP.
bool isNetworkMagic(uint64_t type);

// The removable-media mount bases of the current user, in the order they are tried:
// "/media/<user>/", "/run/media/<user>/", "/media/", "/mnt/".
QStringList defaultMountBases();
QStringList mountBases(const SystemRoots& roots = {});

// When `path` lies under a removable-media mount base (base + at least one component): the
// base, the volume folder name (the first component after it) and the rest of the path after
// that folder ("" or "/a/b"). The longest matching base wins.
struct BaseSplit {
    QString base;
    QString volumeName;
    QString rest;
};
std::optional<BaseSplit> splitUnderBase(const QString& path, const SystemRoots& roots = {});

} // namespace Mounts
} // namespace tarvo
