#pragma once
// What the engine knows of volumes and file times: which mounted volume holds a path, that
// volume's serial, capacity, label, file-system name and UUID, where a path lies below the
// volume's mount point, a folder key that survives remounting under another name, and how
// modification times are stored and compared. Nothing here caches anything or throws: every
// call asks the machine again, and whatever cannot be read counts as absent.

#include "platform/Mounts.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <ctime>
#include <optional>

namespace tarvo {

// The text without trailing slashes, removed one at a time while it has at least two
// characters and ends in "/": "/" and "" stay as they are, "//" becomes "/".
QString trimmingTrailingSlash(const QString& text);

// The pair that recognises a card's file system across mounts and machines.
struct CardKey {
    QString fsSerial;
    int64_t capacity = 0;

    bool operator==(const CardKey&) const = default;
    // {"capacity": …, "fsSerial": …}
    QJsonObject toJson() const;
    // None when a key is missing or of the wrong type.
    static std::optional<CardKey> fromJson(const QJsonValue& value);
};

// The facts of the volume that holds a card.
struct CardVolume {
    std::optional<QString> identity;   // "uuid:<UUID>"; Linux has no volume creation date
    QString fsSerial;                  // boot serial "%08X", else "uuid:<UUID>"
    int64_t capacity = 0;              // size of the file system in bytes
    std::optional<QString> label;      // the volume's name
    QString filesystem;                // display name (VolumeFacts::filesystemName)

    bool operator==(const CardVolume&) const = default;
    CardKey key() const { return {fsSerial, capacity}; }

    // The facts of the volume whose root `path` is; none for a folder inside a volume, a path
    // that has no mount, or a volume whose serial or capacity cannot be found.
    static std::optional<CardVolume> of(const QString& path, const SystemRoots& roots = {});
};

// Modification times as 64-bit counts of 100-ns ticks since 0001-01-01T00:00:00 UTC.
namespace FileTimes {
inline constexpr int64_t unixEpoch = 621355968000000000LL;   // tick of 1970-01-01T00:00:00Z
inline constexpr int64_t perSecond = 10000000LL;
inline constexpr int64_t perHour = 36000000000LL;

int64_t ticks(const timespec& ts);
int64_t ticks(const QDateTime& date);
QDateTime date(int64_t ticks);   // UTC, millisecond precision

// Equal, or with `localTime` a whole number of hours (at most 14) apart.
bool same(int64_t a, int64_t b, bool localTime);
bool same(const QDateTime& a, const QDateTime& b, bool localTime);
// Within 2 s, or with `localTime` within 2 s of a whole number of hours from 1 to 14 apart.
bool close(int64_t a, int64_t b, bool localTime);
bool close(const QDateTime& a, const QDateTime& b, bool localTime);
// Whether a file system of this type stores local time (FAT: "msdos", "vfat", "fat…").
bool storesLocalTime(const std::optional<QString>& fsType);
} // namespace FileTimes

// The serial number in a FAT, exFAT or NTFS boot sector.
namespace BootSector {
struct Serial {
    uint32_t serial = 0;
    QString kind;   // "exFAT", "NTFS", "FAT32", "FAT"
    bool operator==(const Serial&) const = default;
};
// Up to 4096 bytes from offset 0 of a device, read past the page cache; none when fewer than
// 512 bytes can be read.
std::optional<QByteArray> read(const QString& device);
// The serial of the first matching layout; none below 112 bytes or when nothing matches.
std::optional<Serial> serial(const QByteArray& bytes);
} // namespace BootSector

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
// The volume's name: its label, else, for a volume mounted on a removable-media base, the
// folder it is mounted on; else none.
std::optional<QString> volumeName(const QString& path, const SystemRoots& roots = {});
// The boot-sector serial of a FAT, exFAT or NTFS volume: read from the device, else (device
// not readable, as for an ordinary user) udev's record of the same serial.
std::optional<BootSector::Serial> bootSerial(const QString& path, const SystemRoots& roots = {});
// "%04X-%04X" of the boot serial, else "uuid:" + UUID, else none.
std::optional<QString> volumeSerialText(const QString& path, const SystemRoots& roots = {});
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
// UUID + "|" + path below the mount point, else "|" + real path; upper-cased.
QString folderKey(const QString& path, const SystemRoots& roots = {});

// The short, human name of the disk that holds a path, which many texts use to name a
// destination: "RAID" for the root of a volume named RAID, "Backups (RAID)" for a folder on it,
// "Backups" for a folder whose volume has no name or that does not exist. Never fails.
QString diskName(const QString& path, const SystemRoots& roots = {});

} // namespace VolumeFacts
} // namespace tarvo
