#include "platform/VolumeFacts.h"

#include "platform/CardIdentity.h"
#include "platform/FileCalls.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace tarvo {

QString trimmingTrailingSlash(const QString& text)
{
    QString s = text;
    while (s.size() >= 2 && s.endsWith('/')) s.chop(1);
    return s;
}

// ---------------------------------------------------------------------------------------------
// CardKey

QJsonObject CardKey::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("fsSerial"), fsSerial);
    o.insert(QStringLiteral("capacity"), QJsonValue(qint64(capacity)));
    return o;
}

std::optional<CardKey> CardKey::fromJson(const QJsonValue& value)
{
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue s = o.value(QStringLiteral("fsSerial"));
    const QJsonValue c = o.value(QStringLiteral("capacity"));
    if (!s.isString() || !c.isDouble()) return std::nullopt;
    const qint64 cap = c.toInteger();
    // A fraction is not a byte count.
    if (double(cap) != c.toDouble()) return std::nullopt;
    return CardKey{s.toString(), cap};
}

// ---------------------------------------------------------------------------------------------
// FileTimes

namespace FileTimes {

int64_t ticks(const timespec& ts)
{
    return int64_t(ts.tv_sec) * perSecond + int64_t(ts.tv_nsec) / 100 + unixEpoch;
}

int64_t ticks(const QDateTime& date)
{
    // Millisecond precision: exact in ticks, no rounding needed.
    return date.toMSecsSinceEpoch() * 10000 + unixEpoch;
}

QDateTime date(int64_t t)
{
    const double seconds = double(t - unixEpoch) / double(perSecond);
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);
}

namespace {
uint64_t distance(int64_t a, int64_t b)
{
    return a > b ? uint64_t(a) - uint64_t(b) : uint64_t(b) - uint64_t(a);
}
} // namespace

bool same(int64_t a, int64_t b, bool localTime)
{
    const uint64_t d = distance(a, b);
    if (d == 0) return true;
    if (!localTime) return false;
    return d % uint64_t(perHour) == 0 && d <= uint64_t(14 * perHour);
}

bool same(const QDateTime& a, const QDateTime& b, bool localTime)
{
    return same(ticks(a), ticks(b), localTime);
}

bool close(int64_t a, int64_t b, bool localTime)
{
    const uint64_t d = distance(a, b);
    const uint64_t twoSeconds = uint64_t(2 * perSecond);
    if (d <= twoSeconds) return true;
    if (!localTime) return false;
    if (d > uint64_t(14 * perHour) + twoSeconds) return false;
    const uint64_t r = d % uint64_t(perHour);
    return r <= twoSeconds || r >= uint64_t(perHour) - twoSeconds;
}

bool close(const QDateTime& a, const QDateTime& b, bool localTime)
{
    return close(ticks(a), ticks(b), localTime);
}

bool storesLocalTime(const std::optional<QString>& fsType)
{
    if (!fsType) return false;
    const QString t = fsType->toLower();
    return t == QStringLiteral("msdos") || t == QStringLiteral("vfat") || t.startsWith("fat");
}

} // namespace FileTimes

// ---------------------------------------------------------------------------------------------
// BootSector

namespace BootSector {

std::optional<QByteArray> read(const QString& device)
{
    return Mounts::readFirstSector(device);
}

namespace {
uint32_t le32(const QByteArray& b, int at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
} // namespace

std::optional<Serial> serial(const QByteArray& bytes)
{
    if (bytes.size() < 112) return std::nullopt;
    if (bytes.mid(3, 8) == "EXFAT   ") return Serial{le32(bytes, 100), QStringLiteral("exFAT")};
    if (bytes.mid(3, 8) == "NTFS    ") return Serial{le32(bytes, 72), QStringLiteral("NTFS")};
    if (bytes.mid(82, 8).startsWith("FAT32") && uint8_t(bytes[66]) == 0x29)
        return Serial{le32(bytes, 67), QStringLiteral("FAT32")};
    if (bytes.mid(54, 8).startsWith("FAT") && uint8_t(bytes[38]) == 0x29)
        return Serial{le32(bytes, 39), QStringLiteral("FAT")};
    return std::nullopt;
}

} // namespace BootSector

// ---------------------------------------------------------------------------------------------
// VolumeFacts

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

std::optional<QString> volumeUUID(const QString& path, const SystemRoots& roots)
{
    const auto entry = Mounts::mountOf(path, roots);
    if (!entry) return std::nullopt;
    if (auto uuid = Mounts::fsUUID(*entry, roots)) return uuid;
    // Without a udev record: the UUID udev gives a FAT or exFAT volume is its boot serial, so a
    // card keeps the same identity on machines with and without udev.
    const QString type = resolvedType(*entry, roots);
    if (type == QStringLiteral("vfat") || type == QStringLiteral("msdos") || type == QStringLiteral("exfat")) {
        if (const auto s = deviceSerial(*entry, roots)) {
            return QStringLiteral("%1-%2")
                .arg(s->serial >> 16, 4, 16, QChar('0'))
                .arg(s->serial & 0xffffu, 4, 16, QChar('0'))
                .toUpper();
        }
    }
    return std::nullopt;
}

std::optional<QString> volumeName(const QString& path, const SystemRoots& roots)
{
    const auto entry = Mounts::mountOf(path, roots);
    if (!entry) return std::nullopt;
    if (auto label = Mounts::fsLabel(*entry, roots)) return label;
    // Without a label, a volume mounted as removable media is known by its folder there (the
    // desktop names that folder after the label or the UUID); other mounts have no name.
    const auto split = Mounts::splitUnderBase(trimmingTrailingSlash(entry->mountPoint), roots);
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

std::optional<QString> volumeSerialText(const QString& path, const SystemRoots& roots)
{
    if (const auto s = bootSerial(path, roots)) {
        return QStringLiteral("%1-%2")
            .arg(s->serial >> 16, 4, 16, QChar('0'))
            .arg(s->serial & 0xffffu, 4, 16, QChar('0'))
            .toUpper();
    }
    if (const auto uuid = volumeUUID(path, roots)) return QStringLiteral("uuid:") + *uuid;
    return std::nullopt;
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
    } else if (const auto m = FileCalls::exists(p) ? mount(p, roots) : std::nullopt) {
        result = relativeToMount(realPath(p), m->mountPoint);
    } else if (const auto split = Mounts::splitUnderBase(p, roots)) {
        // A removable volume that is not mounted now: what follows its folder.
        result = joinParts(split->rest.split('/', Qt::SkipEmptyParts));
    } else {
        result = p;
    }
    result = trimmingTrailingSlash(result);
    if (!result.startsWith('/')) result.prepend('/');
    return result;
}

QString folderKey(const QString& path, const SystemRoots& roots)
{
    const QString real = trimmingTrailingSlash(realPath(path));
    const auto entry = Mounts::mountOf(real, roots);
    const auto uuid = entry ? volumeUUID(real, roots) : std::nullopt;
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

QString diskName(const QString& path, const SystemRoots& roots)
{
    const QString t = trimmingTrailingSlash(path);
    QString last;
    if (t == QStringLiteral("/")) last = t;
    else last = t.mid(t.lastIndexOf('/') + 1);

    // A removable volume's folder names the volume even when it is not mounted now.
    const auto split = Mounts::splitUnderBase(t, roots);
    std::optional<QString> volume;
    if (split) volume = split->volumeName;

    const bool exists = !t.isEmpty() && FileCalls::exists(t);
    if (exists)
        if (auto name = volumeName(t, roots)) volume = name;

    bool isRoot = false;
    if (split && split->rest.split('/', Qt::SkipEmptyParts).isEmpty()) {
        isRoot = true;
    } else if (exists) {
        if (const auto m = mount(t, roots))
            isRoot = trimmingTrailingSlash(m->mountPoint) ==
                     trimmingTrailingSlash(realPath(t));
    }
    if (isRoot) return volume.value_or(last);

    if (volume && !last.isEmpty() && last != *volume) return last + " (" + *volume + ")";
    if (!last.isEmpty()) return last;
    if (volume) return *volume;
    return path;
}

} // namespace VolumeFacts

// ---------------------------------------------------------------------------------------------
// CardVolume

std::optional<CardVolume> CardVolume::of(const QString& path, const SystemRoots& roots)
{
    const QString u = VolumeFacts::realPath(path);
    const auto m = VolumeFacts::mount(u, roots);
    if (!m) return std::nullopt;
    // Only a volume's root has card-volume facts, not a folder inside it.
    if (trimmingTrailingSlash(u) != m->mountPoint) return std::nullopt;
    CardVolume v;
    const auto serial = VolumeFacts::fsSerial(m->mountPoint, roots);
    if (!serial) return std::nullopt;
    v.fsSerial = *serial;
    const auto cap = VolumeFacts::capacity(m->mountPoint, roots);
    if (!cap) return std::nullopt;
    v.capacity = *cap;
    v.label = VolumeFacts::volumeName(path, roots);
    v.identity = CardIdentity::of(path, roots);
    v.filesystem = VolumeFacts::filesystemName(m->mountPoint, roots);
    return v;
}

} // namespace tarvo
