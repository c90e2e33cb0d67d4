#include "platform/DoorPlaces.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarvo::DoorPlaces {

bool under(const QString& path, const QString& root)
{
    if (path == root) return true;
    if (root == QStringLiteral("/")) return path.startsWith(QLatin1Char('/'));
    return path.size() > root.size() && path.startsWith(root) && path.at(root.size()) == QLatin1Char('/');
}

QString cleaned(const QString& path)
{
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

// The device of the machine's own root file system.
std::optional<DeviceNumber> rootDevice(const std::vector<MountEntry>& table)
{
    std::optional<DeviceNumber> dev;
    for (const MountEntry& e : table)
        if (e.mountPoint == QStringLiteral("/")) dev = e.dev;
    return dev;
}

bool onRootFs(const MountEntry& mount, const std::vector<MountEntry>& table)
{
    const std::optional<DeviceNumber> root = rootDevice(table);
    return root && mount.dev == *root;
}

// The path of a place within its file system: where a bind mount of a root file system folder
// leads, in the root file system's own names.
QString pathInFs(const MountEntry& mount, const QString& real)
{
    const QString below = mount.mountPoint == QStringLiteral("/") ? real : real.mid(mount.mountPoint.size());
    return QDir::cleanPath(mount.root + QLatin1Char('/') + below);
}

QString diskKey(const MountEntry& mount) { return QStringLiteral("disk ") + mount.dev.text(); }

namespace {

// Whether this process resolves names from the kernel's cache alone (openat2 with RESOLVE_CACHED,
// Linux 5.12 on). TARVO_UNCACHED_WALK=1 makes it walk as on a kernel without it (every step taken
// as the cache could not): how the tests hold that path on a kernel that has the cache. Read once.
bool cacheWalkOff()
{
    static const bool off = qEnvironmentVariableIntValue("TARVO_UNCACHED_WALK") != 0;
    return off;
}

} // namespace

namespace {

std::atomic<OpenedHook> openedHook {nullptr};

} // namespace

void setOpenedHook(OpenedHook hook) { openedHook.store(hook); }

void opened(int fd)
{
    if (fd < 0) return;
    if (const OpenedHook hook = openedHook.load()) hook(fd);
}

Fd rootFd()
{
    const int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    opened(fd);
    return Fd(fd);
}

// Opens `rel` below `dir`, following links (unless told not to at its end), only from what the kernel already holds in its cache
// of names: fails with EAGAIN where a step would have to ask a file system (a name not in the
// cache, or one a FUSE disk would have to confirm), so it never waits on a disk.
int openCached(int dir, const QByteArray& rel, bool follow)
{
    if (cacheWalkOff()) {
        // What a kernel without the flag answers.
        errno = EINVAL;
        return -1;
    }
    open_how how {};
    how.flags = O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    how.resolve = RESOLVE_CACHED;
    const int fd = int(::syscall(SYS_openat2, dir, rel.constData(), &how, sizeof how));
    const int why = errno;
    opened(fd);
    errno = why;
    return fd;
}

// The path the kernel names a descriptor by, and its mount's id: both read from the kernel's own
// records of the descriptor, never from the disk.
QByteArray pathOfFd(int fd)
{
    char buf[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), buf, sizeof buf);
    return n > 0 ? QByteArray(buf, n) : QByteArray();
}

int mountIdOfFd(int fd)
{
    const QByteArray info = "/proc/self/fdinfo/" + QByteArray::number(fd);
    const int f = ::open(info.constData(), O_RDONLY | O_CLOEXEC);
    if (f < 0) return -1;
    char buf[512];
    const ssize_t n = ::read(f, buf, sizeof buf - 1);
    ::close(f);
    if (n <= 0) return -1;
    const QByteArray text(buf, n);
    const qsizetype at = text.indexOf("mnt_id:");
    if (at < 0) return -1;
    const qsizetype end = text.indexOf('\n', at);
    bool ok = false;
    const int id = text.mid(at + 7, end < 0 ? -1 : end - at - 7).trimmed().toInt(&ok);
    return ok ? id : -1;
}

std::optional<MountEntry> mountOfFd(int fd, const std::vector<MountEntry>& table)
{
    const int id = mountIdOfFd(fd);
    for (const MountEntry& e : table)
        if (e.mountId == id) return e;
    return Mounts::closest(table, QFile::decodeName(pathOfFd(fd)));
}

// The id of a descriptor's mount that is never given to another mount (Linux 6.8 on); 0 when the
// kernel does not say. Read without asking the disk (the attributes it keeps, not synced).
quint64 uniqueMountOf(int fd)
{
    constexpr unsigned uniqueMountId = 0x00004000U; // STATX_MNT_ID_UNIQUE
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, uniqueMountId, &st) != 0) return 0;
    return (st.stx_mask & uniqueMountId) ? quint64(st.stx_mnt_id) : 0;
}

// The same of the mount at a mount point, from the cache of names alone; 0 when not known.
quint64 uniqueMountAt(const QString& mountPoint)
{
    const QByteArray path = QFile::encodeName(mountPoint);
    const int fd = openCached(AT_FDCWD, path);
    if (fd < 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A kernel without the cache-only walk: a mount point's own name, and every folder above
        // it, stay in the kernel's cache for as long as the mount does, so its path is taken
        // without asking a disk; nothing is opened.
        constexpr unsigned uniqueMountId = 0x00004000U; // STATX_MNT_ID_UNIQUE
        struct statx st {};
        if (::statx(AT_FDCWD, path.constData(), AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, uniqueMountId, &st) != 0) return 0;
        return (st.stx_mask & uniqueMountId) ? quint64(st.stx_mnt_id) : 0;
    }
    if (fd < 0) return 0;
    const quint64 id = uniqueMountOf(fd);
    ::close(fd);
    return id;
}

Step stepOn(int dir, const QByteArray& rel)
{
    Step s;
    const int f = ::openat(dir, rel.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (f < 0) {
        s.error = errno;
        return s;
    }
    opened(f);
    char buf[PATH_MAX];
    // An O_PATH descriptor of a link reads that link; of anything else it fails.
    const ssize_t n = ::readlinkat(f, "", buf, sizeof buf);
    if (n >= 0) {
        ::close(f);
        s.link = true;
        s.target = QByteArray(buf, n);
        return s;
    }
    s.fd = f;
    return s;
}

QByteArray below(const QByteArray& dir, const QByteArray& rel)
{
    return dir.endsWith('/') ? dir + rel : dir + '/' + rel;
}

QList<QByteArray> namesOf(const QByteArray& path)
{
    QList<QByteArray> names;
    for (const QByteArray& n : path.split('/'))
        if (!n.isEmpty() && n != ".") names.append(n);
    return names;
}

} // namespace tarvo::DoorPlaces
