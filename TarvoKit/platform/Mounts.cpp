#include "platform/Mounts.h"

#include "platform/ChildStat.h"
#include "platform/FileCalls.h"
#include "platform/Unanswering.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tarvo {

bool MountEntry::readOnly() const
{
    return options.split(',').contains(QStringLiteral("ro"));
}

namespace Mounts {
namespace {

QByteArray encode(const QString& path) { return QFile::encodeName(path); }

QString decode(const QByteArray& bytes) { return QFile::decodeName(bytes); }

// Reads a small text file (sysfs attributes, udev records); empty when unreadable.
QByteArray readSmall(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.read(1 << 20);
}

std::optional<DeviceNumber> parseDev(const QByteArray& text)
{
    const QList<QByteArray> parts = text.trimmed().split(':');
    if (parts.size() != 2) return std::nullopt;
    bool ok1 = false, ok2 = false;
    const unsigned ma = parts[0].toUInt(&ok1);
    const unsigned mi = parts[1].toUInt(&ok2);
    if (!ok1 || !ok2) return std::nullopt;
    return DeviceNumber{ma, mi};
}

// realpath when it works, else the cleaned absolute path.
QString resolved(const QString& path)
{
    char buf[PATH_MAX];
    if (::realpath(encode(path).constData(), buf)) return decode(QByteArray(buf));
    return QDir::cleanPath(QDir(path).absolutePath());
}

// Whether `mountPoint` holds `path` (equal, or a folder above it). "/" holds every absolute path.
bool holds(const QString& mountPoint, const QString& path)
{
    if (mountPoint == QStringLiteral("/")) return path.startsWith('/');
    return path == mountPoint || path.startsWith(mountPoint + '/');
}

QString currentUser()
{
    // The account the process runs as, not a variable someone may have changed.
    passwd pw {};
    passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && pw.pw_name &&
        *pw.pw_name)
        return decode(QByteArray(pw.pw_name));
    const QByteArray user = qgetenv("USER");
    return decode(user);
}

} // namespace

bool isNetworkMagic(uint64_t type)
{
    switch (type) {
    case 0x6969: case 0x517b: case 0xff534d42: case 0xfe534d42: case 0x00c36400: case 0x01021997:
    case 0x5346414f: case 0x73757245: case 0x564c:
        return true;
    default:
        return false;
    }
}

// The entry among `candidates` whose mount point holds `real` most closely; the last one wins a
// tie (a later mount on the same folder hides the earlier one).
std::optional<MountEntry> closest(const std::vector<MountEntry>& candidates, const QString& real)
{
    const MountEntry* best = nullptr;
    for (const MountEntry& e : candidates) {
        if (!holds(e.mountPoint, real)) continue;
        if (!best || e.mountPoint.size() >= best->mountPoint.size()) best = &e;
    }
    if (!best) return std::nullopt;
    return *best;
}

QString unescape(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], d = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && d >= '0' && d <= '7') {
                out.append(char(((a - '0') << 6) | ((b - '0') << 3) | (d - '0')));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return decode(out);
}

std::vector<MountEntry> parse(const QByteArray& text)
{
    std::vector<MountEntry> out;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty()) continue;
        const QList<QByteArray> f = line.split(' ');
        // id parent maj:min root mountpoint options [optional fields…] - fstype source superopts
        if (f.size() < 10) continue;
        qsizetype dash = -1;
        for (qsizetype i = 6; i < f.size(); ++i) {
            if (f[i] == "-") {
                dash = i;
                break;
            }
        }
        if (dash < 0 || dash + 2 >= f.size()) continue;
        MountEntry e;
        bool ok1 = false, ok2 = false;
        e.mountId = f[0].toInt(&ok1);
        e.parentId = f[1].toInt(&ok2);
        const auto dev = parseDev(f[2]);
        if (!ok1 || !ok2 || !dev) continue;
        e.dev = *dev;
        e.root = unescape(f[3]);
        e.mountPoint = unescape(f[4]);
        e.options = decode(f[5]);
        e.fsType = unescape(f[dash + 1]);
        e.source = unescape(f[dash + 2]);
        if (dash + 3 < f.size()) e.superOptions = unescape(f[dash + 3]);
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<MountEntry> read(const SystemRoots& roots)
{
    QFile f(roots.mountinfo);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // mountinfo is a seq_file: readAll reads until the end, however long it is.
    return parse(f.readAll());
}

std::optional<MountEntry> mountOf(const QString& path, const SystemRoots& roots)
{
    // A disk known not to answer is not asked: its stat would hold this thread for as long as it
    // does not answer. Its mount is found from the path's text in the mount table instead.
    if (!path.isEmpty() && Unanswering::holds(path)) {
        const std::vector<MountEntry> all = read(roots);
        return closest(all, QDir::cleanPath(QDir(path).absolutePath()));
    }
    struct stat st {};
    if (path.isEmpty() || ::stat(encode(path).constData(), &st) != 0) return std::nullopt;
    const std::vector<MountEntry> all = read(roots);
    if (all.empty()) return std::nullopt;
    const QString real = resolved(path);
    const DeviceNumber dev{::major(st.st_dev), ::minor(st.st_dev)};
    std::vector<MountEntry> same;
    for (const MountEntry& e : all)
        if (e.dev == dev) same.push_back(e);
    if (!same.empty()) {
        if (auto best = closest(same, real)) return best;
        return same.back();
    }
    return closest(all, real);
}

QString pathOfHeld(int fd)
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(encode(FileCalls::descriptorPath(fd)).constData(), buf, sizeof buf);
    if (n <= 0 || size_t(n) >= sizeof buf) return QString();
    return decode(QByteArray(buf, int(n)));
}

std::optional<MountEntry> mountOfHeld(int fd, const SystemRoots& roots)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
    const std::vector<MountEntry> all = read(roots);
    if (all.empty()) return std::nullopt;
    const QString real = pathOfHeld(fd);
    const DeviceNumber dev{::major(st.st_dev), ::minor(st.st_dev)};
    std::vector<MountEntry> same;
    for (const MountEntry& e : all)
        if (e.dev == dev) same.push_back(e);
    if (!same.empty()) {
        if (auto best = closest(same, real)) return best;
        return same.back();
    }
    return closest(all, real);
}

std::optional<DeviceNumber> blockDevice(const MountEntry& mount, const SystemRoots& roots)
{
    if (mount.dev.major != 0) return mount.dev;
    // FUSE and other anonymous devices: the source names the real block device, if any.
    if (!mount.source.startsWith(QStringLiteral("/dev/"))) return std::nullopt;
    struct stat st {};
    if (::stat(encode(roots.dev + mount.source).constData(), &st) != 0) return std::nullopt;
    if (!S_ISBLK(st.st_mode)) return std::nullopt;
    return DeviceNumber{::major(st.st_rdev), ::minor(st.st_rdev)};
}

QMap<QString, QString> udevProperties(const DeviceNumber& dev, const SystemRoots& roots)
{
    QMap<QString, QString> props;
    const QByteArray text = readSmall(roots.udevData + "/b" + dev.text());
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith("E:")) continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0) continue;
        props.insert(QString::fromUtf8(line.mid(2, eq - 2)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return props;
}

QString udevUnescape(const QString& text)
{
    QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            bool ok = false;
            const int v = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(char(v));
                i += 3;
                continue;
            }
        }
        out.append(in[i]);
    }
    return QString::fromUtf8(out);
}

namespace {
std::optional<QString> udevProperty(const MountEntry& mount, const SystemRoots& roots,
                                    const QString& key)
{
    const auto dev = blockDevice(mount, roots);
    if (!dev) return std::nullopt;
    const QMap<QString, QString> props = udevProperties(*dev, roots);
    const QString value = props.value(key);
    if (value.isEmpty()) return std::nullopt;
    return value;
}
} // namespace

std::optional<QString> fsUUID(const MountEntry& mount, const SystemRoots& roots)
{
    return udevProperty(mount, roots, QStringLiteral("ID_FS_UUID"));
}

std::optional<QString> fsLabel(const MountEntry& mount, const SystemRoots& roots)
{
    const auto dev = blockDevice(mount, roots);
    if (!dev) return std::nullopt;
    const QMap<QString, QString> props = udevProperties(*dev, roots);
    // ID_FS_LABEL has its blanks replaced by "_"; the encoded form keeps the label as written.
    const QString enc = props.value(QStringLiteral("ID_FS_LABEL_ENC"));
    if (!enc.isEmpty()) return udevUnescape(enc);
    const QString plain = props.value(QStringLiteral("ID_FS_LABEL"));
    if (!plain.isEmpty()) return plain;
    return std::nullopt;
}

std::optional<QString> udevFsType(const MountEntry& mount, const SystemRoots& roots)
{
    return udevProperty(mount, roots, QStringLiteral("ID_FS_TYPE"));
}

std::optional<QString> fsVersion(const MountEntry& mount, const SystemRoots& roots)
{
    return udevProperty(mount, roots, QStringLiteral("ID_FS_VERSION"));
}

QString knownFsType(const MountEntry& mount, const SystemRoots& roots)
{
    const QString& t = mount.fsType;
    // "fuseblk" names the kernel's side of any FUSE driver of a block device: it says nothing of
    // what the device holds.
    if (t == QStringLiteral("fuseblk")) return udevFsType(mount, roots).value_or(QStringLiteral("?"));
    if (t.startsWith(QStringLiteral("fuse.")) || t.startsWith(QStringLiteral("fuseblk."))) {
        if (auto u = udevFsType(mount, roots)) return *u;
        return t.mid(t.indexOf('.') + 1);
    }
    return t;
}

QString realFsType(const MountEntry& mount, const SystemRoots& roots)
{
    const QString known = knownFsType(mount, roots);
    if (known == QStringLiteral("?") && mount.source.startsWith(QStringLiteral("/dev/")))
        if (auto p = probeFsType(roots.dev + mount.source)) return *p;
    return known;
}

std::optional<QByteArray> readFirstSector(const QString& device)
{
    // A card reader that hangs below the file system holds every read of its device, and a
    // thread of this process that makes one cannot end: the sector is read by a child process.
    const ChildStat::Bytes sector = ChildStat::reads(device, 4096, ChildStat::answerLimit);
    if (!sector.bytes || sector.bytes->size() < 512) return std::nullopt;
    return sector.bytes;
}

std::optional<QString> probeFsType(const QString& device)
{
    const std::optional<QByteArray> sector = readFirstSector(device);
    if (!sector) return std::nullopt;
    const QByteArray b = sector->left(512);
    if (b.mid(3, 8) == "EXFAT   ") return QStringLiteral("exfat");
    if (b.mid(3, 8) == "NTFS    ") return QStringLiteral("ntfs");
    const bool bootSignature = uint8_t(b[510]) == 0x55 && uint8_t(b[511]) == 0xAA;
    if (bootSignature && (b.mid(82, 8).startsWith("FAT") || b.mid(54, 8).startsWith("FAT")))
        return QStringLiteral("vfat");
    return std::nullopt;
}

bool isLocalType(const QString& fsType)
{
    static const QStringList network = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p", "ceph", "glusterfs",
        "sshfs", "fuse.sshfs", "davfs", "fuse.davfs", "fuse.rclone", "rclone", "lustre", "gfs2",
        "ocfs2", "fuse.s3fs", "s3fs"};
    return !network.contains(fsType);
}

std::optional<DiskInfo> wholeDisk(const DeviceNumber& dev, const SystemRoots& roots)
{
    QString link = roots.sys + "/dev/block/" + dev.text();
    // Follow device mapper (LVM, LUKS) down to the first real device, a few levels at most.
    for (int depth = 0; depth < 8; ++depth) {
        const QString canon = QFileInfo(link).canonicalFilePath();
        if (canon.isEmpty()) return std::nullopt;
        QString diskDir = canon;
        if (QFileInfo::exists(canon + "/partition")) diskDir = QFileInfo(canon).path();
        const QStringList slaves =
            QDir(diskDir + "/slaves").entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
        if (!slaves.isEmpty()) {
            link = diskDir + "/slaves/" + slaves.first();
            continue;
        }
        DiskInfo info;
        info.sysPath = diskDir;
        info.name = QFileInfo(diskDir).fileName();
        const auto d = parseDev(readSmall(diskDir + "/dev"));
        info.dev = d.value_or(dev);
        return info;
    }
    return std::nullopt;
}

std::optional<DiskInfo> diskOf(const QString& path, const SystemRoots& roots)
{
    const auto mount = mountOf(path, roots);
    if (!mount) return std::nullopt;
    const auto dev = blockDevice(*mount, roots);
    if (!dev) return std::nullopt;
    return wholeDisk(*dev, roots);
}

bool isRemovable(const DiskInfo& disk)
{
    return readSmall(disk.sysPath + "/removable").trimmed() == "1";
}

bool isExternalBus(const DiskInfo& disk)
{
    const QString p = disk.sysPath;
    return p.contains(QStringLiteral("/usb")) || p.contains(QStringLiteral("/mmc"));
}

std::optional<SpaceInfo> space(const QString& path)
{
    // Not asked of a disk known not to answer: its space is not known.
    if (Unanswering::holds(path)) return std::nullopt;
    struct statvfs sv {};
    int rc;
    do {
        rc = ::statvfs(encode(path).constData(), &sv);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::nullopt;
    SpaceInfo s;
    s.free = int64_t(sv.f_bavail) * int64_t(sv.f_frsize);
    s.total = int64_t(sv.f_blocks) * int64_t(sv.f_frsize);
    // The fragment size, not f_bsize (the size the system prefers to write in, which some file
    // systems give larger than what a file is given space in). A network share gives its transfer
    // size there (often 1 MiB), which says nothing of the server's disk: unknown.
    s.blockSize = int64_t(sv.f_frsize);
    struct statfs fs {};
    if (::statfs(encode(path).constData(), &fs) == 0 && isNetworkMagic(uint64_t(fs.f_type))) s.blockSize = 0;
    return s;
}

QStringList defaultMountBases()
{
    QStringList bases;
    const QString user = currentUser();
    if (!user.isEmpty() && !user.contains('/')) {
        bases << "/media/" + user + "/" << "/run/media/" + user + "/";
    }
    bases << QStringLiteral("/media/") << QStringLiteral("/mnt/");
    return bases;
}

QStringList mountBases(const SystemRoots& roots)
{
    return roots.mountBases.isEmpty() ? defaultMountBases() : roots.mountBases;
}

std::optional<BaseSplit> splitUnderBase(const QString& path, const SystemRoots& roots)
{
    std::optional<BaseSplit> best;
    for (const QString& base : mountBases(roots)) {
        if (!path.startsWith(base)) continue;
        const QString after = path.mid(base.size());
        const qsizetype slash = after.indexOf('/');
        const QString name = slash < 0 ? after : after.left(slash);
        if (name.isEmpty()) continue;
        if (best && best->base.size() >= base.size()) continue;
        best = BaseSplit{base, name, slash < 0 ? QString() : after.mid(slash)};
    }
    return best;
}

} // namespace Mounts
} // namespace tarvo
