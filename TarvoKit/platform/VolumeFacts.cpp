#include "platform/VolumeFacts.h"

#include "platform/ChildStat.h"
#include "platform/DiskDoor.h"
#include "platform/FileCalls.h"
#include "platform/PathText.h"
#include "platform/Unanswering.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonObject>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace tarvo {

namespace VolumeFacts {
namespace {

bool isBootSectorType(const QString& t)
{
    return t == QStringLiteral("msdos") || t == QStringLiteral("vfat") ||
           t == QStringLiteral("exfat") || t == QStringLiteral("ntfs") || t == QStringLiteral("ntfs3");
}

// The same serial as udev read it from the boot sector: "1A2B-3C4D" for FAT and exFAT, 16 hex
// digits (the 64-bit serial) for NTFS. Used where the device itself cannot be read.
std::optional<BootSector::Serial> serialFromUdev(const MountEntry& entry, const QString& type,
                                                 const SystemRoots& roots)
{
    const auto uuid = Mounts::fsUUID(entry, roots);
    if (!uuid) return std::nullopt;
    bool ok = false;
    if (type == QStringLiteral("ntfs") || type == QStringLiteral("ntfs3")) {
        if (uuid->size() != 16) return std::nullopt;
        const uint64_t v = uuid->toULongLong(&ok, 16);
        if (!ok) return std::nullopt;
        return BootSector::Serial{uint32_t(v & 0xffffffffu), QStringLiteral("NTFS")};
    }
    if (uuid->size() != 9 || uuid->at(4) != '-') return std::nullopt;
    const uint32_t v = QString(uuid->left(4) + uuid->mid(5)).toUInt(&ok, 16);
    if (!ok) return std::nullopt;
    if (type == QStringLiteral("exfat")) return BootSector::Serial{v, QStringLiteral("exFAT")};
    const QString version = Mounts::fsVersion(entry, roots).value_or(QString());
    const bool small = version == QStringLiteral("FAT16") || version == QStringLiteral("FAT12");
    return BootSector::Serial{v, small ? QStringLiteral("FAT") : QStringLiteral("FAT32")};
}

// The boot sector of a mount's source device, when it is a device that can be read.
std::optional<BootSector::Serial> deviceSerial(const MountEntry& entry, const SystemRoots& roots)
{
    if (!entry.source.startsWith(QStringLiteral("/dev/"))) return std::nullopt;
    const auto bytes = BootSector::read(roots.dev + entry.source);
    if (!bytes) return std::nullopt;
    return BootSector::serial(*bytes);
}

// The UUID of an ext2/3/4 volume as udev writes it, read from its superblock; none when the
// device cannot be read (a user who may not read block devices) or holds no such file system.
std::optional<QString> extUUID(const MountEntry& entry, const SystemRoots& roots)
{
    if (!entry.source.startsWith(QStringLiteral("/dev/"))) return std::nullopt;
    // From a child process within the usual bound, as every read of a card's device.
    const ChildStat::Bytes start = ChildStat::reads(roots.dev + entry.source, 4096, ChildStat::answerLimit);
    if (!start.bytes || start.bytes->size() < 1024 + 256) return std::nullopt;
    const auto* block = reinterpret_cast<const unsigned char*>(start.bytes->constData()) + 1024;
    // The superblock's magic 0xEF53 at 0x38, its UUID at 0x68.
    if (block[0x38] != 0x53 || block[0x39] != 0xEF) return std::nullopt;
    const QByteArray hex = QByteArray(reinterpret_cast<const char*>(block + 0x68), 16).toHex();
    if (hex == QByteArray(32, '0')) return std::nullopt;
    return QString::fromLatin1(hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' +
                               hex.mid(20));
}

// The kernel's type name with FUSE resolved.
QString resolvedType(const MountEntry& entry, const SystemRoots& roots)
{
    return Mounts::realFsType(entry, roots);
}

QString relativeToMount(const QString& real, const QString& mountPoint)
{
    const QString m = trimmingTrailingSlash(mountPoint);
    if (m == QStringLiteral("/")) return real;
    if (real == m || real.startsWith(m + '/')) return real.mid(m.size());
    return real;
}

QString joinParts(const QStringList& parts)
{
    QString out;
    for (const QString& p : parts) out += '/' + p;
    return out;
}

} // namespace

std::optional<Mount> mount(const QString& path, const SystemRoots& roots)
{
    const auto entry = Mounts::mountOf(path, roots);
    if (!entry) return std::nullopt;
    Mount m;
    m.mountPoint = entry->mountPoint;
    m.device = entry->source;
    m.fsType = resolvedType(*entry, roots);
    m.local = Mounts::isLocalType(entry->fsType) && Mounts::isLocalType(m.fsType);
    return m;
}

namespace {

// What volumeUUID read from a device, by the mount it read it for: the mount's id, device, source
// and place together, which a later mount of another medium does not repeat while this one stands.
std::mutex& readLock()
{
    static std::mutex m;
    return m;
}

QHash<QString, QString>& readUUIDs()
{
    static QHash<QString, QString> uuids;
    return uuids;
}

QString mountKey(const MountEntry& entry)
{
    return QString::number(entry.mountId) + QLatin1Char('|') + entry.dev.text() + QLatin1Char('|') + entry.source +
           QLatin1Char('|') + entry.mountPoint;
}

// A read that did not come back (a device that stopped answering) leaves what was read before.
std::optional<QString> remembered(const MountEntry& entry, std::optional<QString> uuid)
{
    std::lock_guard<std::mutex> g(readLock());
    if (uuid && !uuid->isEmpty()) readUUIDs().insert(mountKey(entry), *uuid);
    return uuid;
}

// The UUID of a volume without udev's record, read from its device.
std::optional<QString> uuidFromDevice(const MountEntry& entry, const SystemRoots& roots)
{
    // The UUID udev gives a FAT or exFAT volume is its boot serial, so a card keeps the same
    // identity on machines with and without udev.
    const QString type = resolvedType(entry, roots);
    if (type == QStringLiteral("vfat") || type == QStringLiteral("msdos") || type == QStringLiteral("exfat")) {
        if (const auto s = deviceSerial(entry, roots)) {
            return QStringLiteral("%1-%2")
                .arg(s->serial >> 16, 4, 16, QChar('0'))
                .arg(s->serial & 0xffffu, 4, 16, QChar('0'))
                .toUpper();
        }
    }
    // The same for ext2/3/4 (a card formatted on Linux): the UUID udev gives it is its superblock's.
    if (type == QStringLiteral("ext2") || type == QStringLiteral("ext3") || type == QStringLiteral("ext4"))
        return extUUID(entry, roots);
    return std::nullopt;
}

} // namespace

std::optional<QString> volumeUUID(const QString& path, const SystemRoots& roots)
{
    const auto entry = Mounts::mountOf(path, roots);
    if (!entry) return std::nullopt;
    return volumeUUIDOf(*entry, roots);
}

std::optional<QString> volumeUUIDOf(const MountEntry& entry, const SystemRoots& roots)
{
    if (auto uuid = Mounts::fsUUID(entry, roots)) return uuid;
    // Read afresh every time (a card swapped in the same reader is another volume), and kept for
    // the disk key of a volume that later stops answering.
    return remembered(entry, uuidFromDevice(entry, roots));
}

std::optional<QString> lastReadUUID(const MountEntry& entry)
{
    std::lock_guard<std::mutex> g(readLock());
    const auto it = readUUIDs().constFind(mountKey(entry));
    if (it == readUUIDs().constEnd()) return std::nullopt;
    return *it;
}

std::optional<QString> volumeName(const QString& path, const SystemRoots& roots)
{
    const auto entry = Mounts::mountOf(path, roots);
    if (!entry) return std::nullopt;
    return volumeNameOf(*entry, roots);
}

std::optional<QString> volumeNameOf(const MountEntry& entry, const SystemRoots& roots)
{
    if (auto label = Mounts::fsLabel(entry, roots)) return label;
    // Without a label, a volume mounted as removable media is known by its folder there (the
    // desktop names that folder after the label or the UUID); other mounts have no name.
    const auto split = Mounts::splitUnderBase(trimmingTrailingSlash(entry.mountPoint), roots);
    if (!split || !split->rest.isEmpty()) return std::nullopt;
    return split->volumeName;
}

std::optional<BootSector::Serial> bootSerial(const QString& path, const SystemRoots& roots)
{
    const auto entry = Mounts::mountOf(path, roots);
    if (!entry) return std::nullopt;
    const QString type = resolvedType(*entry, roots);
    if (!isBootSectorType(type)) return std::nullopt;
    if (auto s = deviceSerial(*entry, roots)) return s;
    return serialFromUdev(*entry, type, roots);
}

namespace {

// "%04X-%04X" of the boot serial of a mount, else "uuid:" + UUID, else none.
std::optional<QString> serialTextOfMount(const MountEntry& entry, const SystemRoots& roots)
{
    const QString type = resolvedType(entry, roots);
    if (isBootSectorType(type)) {
        std::optional<BootSector::Serial> s = deviceSerial(entry, roots);
        if (!s) s = serialFromUdev(entry, type, roots);
        if (s) {
            return QStringLiteral("%1-%2")
                .arg(s->serial >> 16, 4, 16, QChar('0'))
                .arg(s->serial & 0xffffu, 4, 16, QChar('0'))
                .toUpper();
        }
    }
    if (const auto uuid = volumeUUIDOf(entry, roots)) return QStringLiteral("uuid:") + *uuid;
    return std::nullopt;
}

} // namespace

std::optional<QString> volumeSerialText(const QString& path, const SystemRoots& roots)
{
    const auto entry = Mounts::mountOf(path, roots);
    if (!entry) return std::nullopt;
    return serialTextOfMount(*entry, roots);
}

std::optional<QString> volumeSerialTextOf(int fd, const SystemRoots& roots)
{
    // As volumeSerialText, of the mount the folder is held on.
    const auto entry = Mounts::mountOfHeld(fd, roots);
    if (!entry) return std::nullopt;
    return serialTextOfMount(*entry, roots);
}

std::optional<QString> fsSerial(const QString& path, const SystemRoots& roots)
{
    if (const auto s = bootSerial(path, roots))
        return QStringLiteral("%1").arg(s->serial, 8, 16, QChar('0')).toUpper();
    if (const auto uuid = volumeUUID(path, roots)) return QStringLiteral("uuid:") + *uuid;
    return std::nullopt;
}

std::optional<int64_t> capacity(const QString& path, const SystemRoots&)
{
    const auto s = Mounts::space(path);
    if (!s) return std::nullopt;
    return s->total;
}

QString displayName(const QString& fsType)
{
    static const QList<QPair<QString, QString>> names = {
        {"apfs", "APFS"},   {"hfs", "HFS+"},   {"hfsplus", "HFS+"}, {"exfat", "exFAT"},
        {"msdos", "FAT32"}, {"vfat", "FAT32"}, {"ntfs", "NTFS"},    {"ntfs3", "NTFS"},
        {"smbfs", "SMB"},   {"cifs", "SMB"},   {"smb3", "SMB"},     {"ext4", "ext4"},
        {"xfs", "XFS"},     {"btrfs", "Btrfs"}};
    for (const auto& [type, name] : names)
        if (type == fsType) return name;
    return fsType;
}

QString filesystemName(const QString& path, const SystemRoots& roots)
{
    const auto m = mount(path, roots);
    if (!m) return QStringLiteral("?");
    if (isBootSectorType(m->fsType))
        if (const auto s = bootSerial(path, roots)) return s->kind;
    return displayName(m->fsType);
}

QString realPath(const QString& path)
{
    char buf[PATH_MAX];
    if (!path.isEmpty() && ::realpath(QFile::encodeName(path).constData(), buf))
        return QFile::decodeName(QByteArray(buf));
    return QDir::cleanPath(QDir(path).absolutePath());
}

namespace {

// A place below a volume's root as the records keep it: "/" first, no slash at its end.
QString asPlaceBelowRoot(const QString& relative)
{
    QString result = trimmingTrailingSlash(relative);
    if (!result.startsWith('/')) result.prepend('/');
    return result;
}

} // namespace

QString underRoot(const QString& path, const SystemRoots& roots)
{
    QString p = path;
    p.replace('\\', '/');
    QString result;
    if (p.startsWith(QStringLiteral("//"))) {
        // A network share written as //server/share/…: what follows the share.
        result = joinParts(p.split('/', Qt::SkipEmptyParts).mid(2));
    } else if (p.size() >= 2 && p.at(1) == ':') {
        // A drive letter.
        result = p.mid(2);
    } else if (const auto m = FileCalls::exists(p) ? Mounts::mountOf(p, roots) : std::nullopt) {
        // The mount point alone: the file system's type (for FUSE read from udev or the device)
        // says nothing of where the folder lies.
        result = relativeToMount(realPath(p), m->mountPoint);
    } else if (const auto split = Mounts::splitUnderBase(p, roots)) {
        // A removable volume that is not mounted now: what follows its folder.
        result = joinParts(split->rest.split('/', Qt::SkipEmptyParts));
    } else {
        result = p;
    }
    return asPlaceBelowRoot(result);
}

QString underRootOf(int fd, const SystemRoots& roots)
{
    const QString real = Mounts::pathOfHeld(fd);
    const auto m = Mounts::mountOfHeld(fd, roots);
    return asPlaceBelowRoot(m ? relativeToMount(real, m->mountPoint) : real);
}

QString folderKey(const QString& path, const SystemRoots& roots)
{
    // A folder that does not exist yet (a card folder a copy is about to create) is keyed through
    // its deepest existing ancestor: the same volume and the same real path as once it exists, so
    // a lock taken before the copy and one taken after it name the same lock file.
    QString existing = FileCalls::exists(path) ? path : QDir::cleanPath(QDir(path).absolutePath());
    QStringList missing;
    while (!FileCalls::exists(existing)) {
        const qsizetype slash = existing.lastIndexOf('/');
        if (slash < 0 || existing == QStringLiteral("/")) break;
        missing.prepend(existing.mid(slash + 1));
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
    QString real = trimmingTrailingSlash(realPath(existing));
    for (const QString& part : missing) real += (real.endsWith('/') ? QString() : QStringLiteral("/")) + part;
    const auto entry = Mounts::mountOf(existing, roots);
    const auto uuid = entry ? volumeUUID(existing, roots) : std::nullopt;
    QString key;
    if (!entry || !uuid) {
        key = '|' + real;
    } else {
        QString rel = relativeToMount(real, entry->mountPoint);
        if (rel.isEmpty()) rel = QStringLiteral("/");
        key = *uuid + '|' + rel;
    }
    return key.toUpper();
}

namespace {

QString nameOfDisk(const QString& path, const SystemRoots& roots, bool askDisk)
{
    const QString t = trimmingTrailingSlash(path);
    QString last;
    if (t == QStringLiteral("/")) last = t;
    else last = t.mid(t.lastIndexOf('/') + 1);

    // A removable volume's folder names the volume even when it is not mounted now.
    const auto split = Mounts::splitUnderBase(t, roots);
    std::optional<QString> volume;
    if (split) volume = split->volumeName;

    const bool exists = askDisk && !t.isEmpty() && FileCalls::exists(t);
    if (exists)
        if (auto name = volumeName(t, roots)) volume = name;

    bool isRoot = false;
    if (split && split->rest.split('/', Qt::SkipEmptyParts).isEmpty()) {
        isRoot = true;
    } else if (exists) {
        if (const auto m = Mounts::mountOf(t, roots))
            isRoot = trimmingTrailingSlash(m->mountPoint) ==
                     trimmingTrailingSlash(realPath(t));
    }
    if (isRoot) return volume.value_or(last);

    if (volume && !last.isEmpty() && last != *volume) return last + " (" + *volume + ")";
    if (!last.isEmpty()) return last;
    if (volume) return *volume;
    return path;
}

} // namespace

namespace {

// The name each disk's door last answered, by the disk's door and the path asked: while the door
// is busy or held, the disk keeps the name it answered, instead of one made from the path's text
// (a folder on "RAID" would read "Backups (RAID)" one moment and "Backups (RAID 1)", its mount
// folder's name, the next; a link under a mount base would take the link's disk's name).
struct AnsweredNames {
    std::mutex lock;
    QHash<QString, QString> byDiskAndPath;
};

AnsweredNames& answeredNames()
{
    static AnsweredNames* names = new AnsweredNames; // never freed: asked from any thread until the end
    return *names;
}

QString answeredKey(const QString& path, const SystemRoots& roots)
{
    // Another disk mounted at the same place is another door: it is not named by this one's answer.
    return DiskDoor::keyOf(path) + u'\n' + roots.mountinfo + u'\n' + trimmingTrailingSlash(path);
}

QString remember(const QString& key, const QString& name)
{
    AnsweredNames& all = answeredNames();
    std::lock_guard<std::mutex> g(all.lock);
    all.byDiskAndPath.insert(key, name);
    return name;
}

QString lastAnsweredOr(const QString& key, const QString& path, const SystemRoots& roots)
{
    {
        AnsweredNames& all = answeredNames();
        std::lock_guard<std::mutex> g(all.lock);
        const auto it = all.byDiskAndPath.constFind(key);
        if (it != all.byDiskAndPath.cend()) return *it;
    }
    return nameOfDisk(path, roots, false);
}

} // namespace

QString diskName(const QString& path, const SystemRoots& roots)
{
    if (path.isEmpty()) return nameOfDisk(path, roots, false);
    const QString key = answeredKey(path, roots);
    // A disk known not to answer is not asked: asking it would hold the caller (often the window)
    // for as long as it does not answer. It keeps the name it last answered.
    if (Unanswering::holds(path)) return lastAnsweredOr(key, path, roots);
    // Inside a step of a disk, that disk is asked right here; another one is not asked at all (it
    // would hold this disk's door for as long as it does not answer).
    if (const QString asking = DoorStep::askingKey(); !asking.isEmpty()) {
        if (DiskDoor::keyOf(path) == asking) return remember(key, nameOfDisk(path, roots, true));
        return lastAnsweredOr(key, path, roots);
    }
    // Elsewhere the disk is asked through its door, and only while that door is free: a name is
    // never worth waiting behind a job's step, nor on a disk that holds a call.
    const std::optional<QString> asked = DiskDoor::answerWhenFree<QString>(
        path, [path, roots] { return nameOfDisk(path, roots, true); }, ChildStat::answerLimit);
    return asked ? remember(key, *asked) : lastAnsweredOr(key, path, roots);
}

QString diskNameFromPath(const QString& path, const SystemRoots& roots)
{
    return nameOfDisk(path, roots, false);
}

} // namespace VolumeFacts

} // namespace tarvo
