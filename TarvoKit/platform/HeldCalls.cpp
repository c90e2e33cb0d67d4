#include "platform/HeldCalls.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarvo::HeldCalls {

namespace {

// Where a call names its file: by a descriptor, by a path, or by a path below a folder's
// descriptor; and in which argument.
enum class Names { fd, path, atPath };

struct CallShape {
    long number;
    Names names;
    int arg;  // the descriptor or path argument; for atPath the path (the folder is the one before)
};

// The calls on files a thread can be held in by a disk that does not answer.
const CallShape shapes[] = {
    {SYS_read, Names::fd, 0},           {SYS_write, Names::fd, 0},         {SYS_pread64, Names::fd, 0},
    {SYS_pwrite64, Names::fd, 0},       {SYS_readv, Names::fd, 0},         {SYS_writev, Names::fd, 0},
    {SYS_preadv, Names::fd, 0},         {SYS_pwritev, Names::fd, 0},       {SYS_preadv2, Names::fd, 0},
    {SYS_pwritev2, Names::fd, 0},       {SYS_fsync, Names::fd, 0},         {SYS_fdatasync, Names::fd, 0},
    {SYS_ftruncate, Names::fd, 0},      {SYS_fallocate, Names::fd, 0},     {SYS_getdents64, Names::fd, 0},
    {SYS_fstatfs, Names::fd, 0},        {SYS_sync_file_range, Names::fd, 0}, {SYS_syncfs, Names::fd, 0},
    {SYS_copy_file_range, Names::fd, 2}, {SYS_fchmod, Names::fd, 0},       {SYS_fchown, Names::fd, 0},
    {SYS_fsetxattr, Names::fd, 0},      {SYS_fgetxattr, Names::fd, 0},     {SYS_flock, Names::fd, 0},
    {SYS_lseek, Names::fd, 0},          {SYS_statfs, Names::path, 0},      {SYS_truncate, Names::path, 0},
    {SYS_getxattr, Names::path, 0},     {SYS_lgetxattr, Names::path, 0},   {SYS_setxattr, Names::path, 0},
    {SYS_openat, Names::atPath, 1},     {SYS_newfstatat, Names::atPath, 1}, {SYS_statx, Names::atPath, 1},
    {SYS_unlinkat, Names::atPath, 1},   {SYS_mkdirat, Names::atPath, 1},   {SYS_renameat2, Names::atPath, 1},
    {SYS_faccessat, Names::atPath, 1},  {SYS_fchmodat, Names::atPath, 1},  {SYS_fchownat, Names::atPath, 1},
    {SYS_utimensat, Names::atPath, 1},  {SYS_readlinkat, Names::atPath, 1}, {SYS_linkat, Names::atPath, 1},
#ifdef SYS_fstat
    {SYS_fstat, Names::fd, 0},
#endif
#ifdef SYS_stat
    {SYS_stat, Names::path, 0},         {SYS_lstat, Names::path, 0},       {SYS_open, Names::path, 0},
    {SYS_unlink, Names::path, 0},       {SYS_rmdir, Names::path, 0},       {SYS_mkdir, Names::path, 0},
    {SYS_rename, Names::path, 0},       {SYS_access, Names::path, 0},      {SYS_readlink, Names::path, 0},
    {SYS_chmod, Names::path, 0},        {SYS_creat, Names::path, 0},       {SYS_renameat, Names::atPath, 1},
#endif
#ifdef SYS_faccessat2
    {SYS_faccessat2, Names::atPath, 1},
#endif
#ifdef SYS_openat2
    {SYS_openat2, Names::atPath, 1},
#endif
};

QByteArray readSmall(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.read(4096);
}

// The text of a link of /proc as the kernel shows it ("/a/b", "pipe:[12]", …).
QString linkOf(const QByteArray& link)
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return QFile::decodeName(QByteArray(buffer, int(n)));
}

QString fdTarget(long fd) { return linkOf(QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(qlonglong(fd))); }

// A path the held thread passed: read from this process's own memory through /proc, which
// answers an address that is not mapped with an error instead of a fault.
QString pathAt(unsigned long address)
{
    if (address == 0) return {};
    const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[PATH_MAX];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, off_t(address));
    ::close(fd);
    if (n <= 0) return {};
    const auto* end = static_cast<const char*>(memchr(buffer, '\0', size_t(n)));
    if (!end) return {};
    return QFile::decodeName(QByteArray(buffer, int(end - buffer)));
}

// The file a call in /proc/<self>/task/<tid>/syscall's text is on; empty when it is none of the
// calls above (a wait on a lock, a poll, a thread at work).
QString fileOfCall(const QByteArray& text)
{
    const QList<QByteArray> fields = text.trimmed().split(' ');
    if (fields.size() < 7) return {};  // "running", or "-1 sp pc" outside any call
    bool ok = false;
    const long number = fields.at(0).toLong(&ok);
    if (!ok) return {};
    unsigned long args[6] = {};
    for (int i = 0; i < 6; ++i) args[i] = fields.at(i + 1).toULong(&ok, 0);
    for (const CallShape& s : shapes) {
        if (s.number != number) continue;
        if (s.names == Names::fd) return fdTarget(long(args[s.arg]));
        QString path = pathAt(args[s.arg]);
        if (path.isEmpty() || path.startsWith(QLatin1Char('/'))) return path;
        // Relative: below the folder the call names, or the working folder.
        const long dirfd = s.names == Names::atPath ? long(int(args[s.arg - 1])) : long(AT_FDCWD);
        const QString base = dirfd == AT_FDCWD ? linkOf(QByteArrayLiteral("/proc/self/cwd")) : fdTarget(dirfd);
        return base.startsWith(QLatin1Char('/')) ? base + QLatin1Char('/') + path : QString();
    }
    return {};
}

bool isSystemPath(const QString& path)
{
    for (const char* root : {"/proc", "/sys", "/dev"})
        if (path == QLatin1String(root) || path.startsWith(QLatin1String(root) + QLatin1Char('/'))) return true;
    return false;
}

// The kernel shows a file removed meanwhile as "/a/b (deleted)".
QString withoutDeleted(QString path)
{
    if (path.endsWith(QLatin1String(" (deleted)"))) path.chop(10);
    return path;
}

} // namespace

std::vector<Held> now(const QString& mountinfo)
{
    std::vector<Held> out;
    QByteArray table;
    {
        QFile f(mountinfo);
        if (f.open(QIODevice::ReadOnly)) table = f.readAll();
    }
    const std::vector<MountEntry> mounts = Mounts::parse(table);
    const QStringList threads = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& tid : threads) {
        const QString path =
            withoutDeleted(fileOfCall(readSmall(QStringLiteral("/proc/self/task/") + tid + QStringLiteral("/syscall"))));
        if (!path.startsWith(QLatin1Char('/')) || isSystemPath(path)) continue;
        Held h;
        h.thread = tid.toInt();
        h.path = path;
        if (const std::optional<MountEntry> best = Mounts::closest(mounts, path)) h.mount = *best;
        out.push_back(std::move(h));
    }
    return out;
}

QString describe(const std::vector<Held>& held)
{
    QStringList disks;
    QSet<QString> seen;
    for (const Held& h : held) {
        const QString key = h.mount.mountPoint;
        if (seen.contains(key)) continue;
        seen.insert(key);
        QStringList files;
        for (const Held& other : held)
            if (other.mount.mountPoint == key && !files.contains(other.path)) files << other.path;
        QString disk = h.mount.mountPoint.isEmpty() ? QStringLiteral("an unknown disk")
                                                    : QStringLiteral("the disk at ") + h.mount.mountPoint;
        if (!h.mount.source.isEmpty() || !h.mount.fsType.isEmpty())
            disk += QStringLiteral(" (") + h.mount.source
                    + (h.mount.source.isEmpty() || h.mount.fsType.isEmpty() ? QString() : QStringLiteral(", "))
                    + h.mount.fsType + QStringLiteral(")");
        disks << disk + QStringLiteral(" (waiting on ") + files.join(QStringLiteral(", ")) + QStringLiteral(")");
    }
    if (disks.isEmpty()) return {};
    return (disks.size() == 1 ? QStringLiteral("the process ends only once this disk answers: ")
                              : QStringLiteral("the process ends only once these disks answer: "))
           + disks.join(QStringLiteral("; "));
}

} // namespace tarvo::HeldCalls
