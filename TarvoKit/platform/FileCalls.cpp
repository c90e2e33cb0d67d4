#include "platform/FileCalls.h"

#include "platform/DiskDoor.h"
#include "platform/PathText.h"
#include "platform/SystemLog.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

namespace tarvo {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) reset(other.release());
    return *this;
}

void UniqueFd::reset(int fd)
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace FileCalls {

namespace {

int openRaw(const QByteArray& name, int flags, mode_t mode)
{
    int fd;
    do {
        fd = ::open(name.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

int openFile(const QString& path, int flags, mode_t mode)
{
    // A step left behind on a disk its job gave up reads and makes nothing more there once its
    // held call returns.
    if (DoorStep::leftBehind()) {
        errno = ECANCELED;
        return -1;
    }
    const QByteArray name = encode(path);
    int fd = openRaw(name, flags, mode);
    // O_NOATIME is only allowed to the file's owner (or root); others read with access times.
    if (fd < 0 && errno == EPERM && (flags & O_NOATIME)) fd = openRaw(name, flags & ~O_NOATIME, mode);
    return fd;
}

int openForReading(const QString& path)
{
    return openFile(path, O_RDONLY | O_NOATIME);
}

namespace {

// One try of openBeneath; ENOSYS when the kernel has no openat2.
int openBeneathOnce(int dirfd, const char* relative, int flags)
{
#if defined(SYS_openat2) && __has_include(<linux/openat2.h>)
    open_how how{};
    how.flags = uint64_t(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, dirfd, relative, &how, sizeof how);
        if (fd >= 0) return int(fd);
        if (errno == EINTR || errno == EAGAIN) continue;
        if (errno != ENOSYS) return -1;
        break;
    }
#endif
    // Without openat2: refuse climbing out by the text, and keep at least the file itself from
    // being a link.
    if (relative[0] == '/') {
        errno = EXDEV;
        return -1;
    }
    for (const char* p = relative; *p;) {
        const char* end = std::strchr(p, '/');
        const size_t len = end ? size_t(end - p) : std::strlen(p);
        if (len == 2 && p[0] == '.' && p[1] == '.') {
            errno = EXDEV;
            return -1;
        }
        if (!end) break;
        p = end + 1;
    }
    int fd;
    do {
        fd = ::openat(dirfd, relative, flags | O_CLOEXEC | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

int openBeneath(int dirfd, const char* relative, int flags)
{
    const int fd = openBeneathOnce(dirfd, relative, flags);
    // O_NOATIME is refused for a file of another owner; reading it then touches its access time.
    if (fd < 0 && errno == EPERM && (flags & O_NOATIME)) return openBeneathOnce(dirfd, relative, flags & ~O_NOATIME);
    return fd;
}

int openFolder(const QString& path)
{
    return openFile(path, O_RDONLY | O_DIRECTORY);
}

DirectFd openDirect(const QString& path, int flags, mode_t mode)
{
    DirectFd result;
    result.fd = openFile(path, flags | O_DIRECT, mode);
    if (result.fd >= 0) {
        result.direct = true;
        return result;
    }
    if (errno != EINVAL) return result;
    result.fd = openFile(path, flags & ~O_DIRECT, mode);
    return result;
}

std::optional<FileId> idOf(const QString& path)
{
    struct stat st {};
    if (::lstat(encode(path).constData(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

namespace {

// Mount ids of statx, for C libraries whose headers are older than the kernel.
constexpr unsigned statxMountId = 0x00001000U;       // STATX_MNT_ID (Linux 5.8)
constexpr unsigned statxMountIdUnique = 0x00004000U; // STATX_MNT_ID_UNIQUE (Linux 6.8)

std::optional<MountedId> mountedIdAt(int dirfd, const char* path, int flags, bool linked = false)
{
    struct statx sx {};
    const unsigned mask = STATX_INO | statxMountId | statxMountIdUnique | (linked ? STATX_NLINK : 0U);
    if (::statx(dirfd, path, flags | AT_STATX_DONT_SYNC, mask, &sx) != 0) return std::nullopt;
    if (linked && (!(sx.stx_mask & STATX_NLINK) || sx.stx_nlink == 0)) return std::nullopt;
    MountedId id;
    id.file = FileId{makedev(sx.stx_dev_major, sx.stx_dev_minor), ino_t(sx.stx_ino)};
    if (sx.stx_mask & (statxMountIdUnique | statxMountId)) id.mount = sx.stx_mnt_id;
    return id;
}

} // namespace

std::optional<MountedId> mountedIdOf(const QString& path)
{
    if (path.isEmpty()) return std::nullopt;
    return mountedIdAt(AT_FDCWD, encode(path).constData(), 0);
}

std::optional<MountedId> mountedIdOf(int fd)
{
    if (fd < 0) return std::nullopt;
    return mountedIdAt(fd, "", AT_EMPTY_PATH);
}

std::optional<MountedId> linkedIdOf(int fd)
{
    if (fd < 0) return std::nullopt;
    return mountedIdAt(fd, "", AT_EMPTY_PATH, true);
}

namespace {

CopyFd refused(CopyRefusal why)
{
    CopyFd result;
    result.refusal = why;
    return result;
}

CopyFd failed(int err)
{
    CopyFd result;
    result.error = err;
    return result;
}

// Tells what stopped an open below folderFd that failed with ELOOP, ENOTDIR or EXDEV: a link
// somewhere on the way, or something else than a folder where a folder was needed.
CopyFd explainRefusedOpen(int folderFd, const QByteArray& relative, int err)
{
    if (err == ELOOP || err == EXDEV) return refused(CopyRefusal::link);
    // ENOTDIR: a component on the way is no folder; a link to one counts as a link.
    QByteArray walked;
    for (const QByteArray& part : relative.split('/')) {
        if (part.isEmpty()) continue;
        walked += walked.isEmpty() ? part : '/' + part;
        struct stat st {};
        if (::fstatat(folderFd, walked.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
        if (S_ISLNK(st.st_mode)) return refused(CopyRefusal::link);
        if (!S_ISDIR(st.st_mode)) break;
    }
    return failed(err);
}

} // namespace

CopyFd openCopyAt(int folderFd, const QString& relative, bool direct, const std::optional<FileId>& copy,
                  const CopyOpenKnown& known)
{
    const QByteArray rel = encode(relative);
    // Non-blocking: a FIFO put in the copy's place would otherwise hold the open for ever.
    const int flags = O_RDONLY | O_NOATIME | O_NOFOLLOW | O_NONBLOCK | (direct ? O_DIRECT : 0);
    int fd = openBeneath(folderFd, rel.constData(), flags);
    // Whether reads bypass the page cache follows from the open that succeeded: the kernel
    // refuses O_DIRECT at the open (EINVAL) where the file system cannot do it, never silently.
    bool isDirect = direct && fd >= 0;
    if (fd < 0 && errno == EINVAL && direct) fd = openBeneath(folderFd, rel.constData(), flags & ~O_DIRECT);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP || err == EXDEV || err == ENOTDIR) return explainRefusedOpen(folderFd, rel, err);
        return failed(err);
    }
    UniqueFd file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failed(errno);
    dev_t folderDevice = 0;
    if (known.folderDevice) {
        folderDevice = *known.folderDevice;
    } else {
        struct stat folder {};
        if (::fstat(folderFd, &folder) != 0) return failed(errno);
        folderDevice = folder.st_dev;
    }
    if (!S_ISREG(st.st_mode)) return refused(CopyRefusal::notRegular);
    if (st.st_dev != folderDevice) return refused(CopyRefusal::otherDisk);
    // Another file under the copy's name, though a regular one on the same disk: a hard link to
    // another destination's copy would read back the right bytes and prove nothing of this one.
    if (copy && (st.st_dev != copy->device || st.st_ino != copy->inode)) return refused(CopyRefusal::replaced);
    // Back to blocking reads: a regular file never waits, and some file systems answer EAGAIN to
    // non-blocking direct reads. A caller whose reads clear it on EAGAIN leaves it be.
    if (!known.readsClearNonBlocking) {
        const int now = ::fcntl(fd, F_GETFL);
        if (now >= 0) {
            ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
            isDirect = (now & O_DIRECT) != 0;
        }
    }
    CopyFd result;
    result.file.direct = isDirect;
    result.file.fd = file.release();
    result.size = int64_t(st.st_size);
    result.id = FileId{st.st_dev, st.st_ino};
    return result;
}

CopyFd openCopy(const QString& folder, const QString& relative, const std::optional<FileId>& written, bool direct,
                const std::optional<FileId>& copy)
{
    // The folder itself may not be a link either: one put in place of a card folder would lead
    // the read-back to other files with the same names.
    const UniqueFd dir(openFile(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!dir) {
        const int err = errno;
        struct stat st {};
        if ((err == ELOOP || err == ENOTDIR) && ::lstat(encode(folder).constData(), &st) == 0)
            return refused(S_ISLNK(st.st_mode) ? CopyRefusal::link : CopyRefusal::notRegular);
        return failed(err);
    }
    if (written) {
        struct stat st {};
        if (::fstat(dir.get(), &st) != 0) return failed(errno);
        if (st.st_dev != written->device) return refused(CopyRefusal::otherDisk);
        if (st.st_ino != written->inode) return refused(CopyRefusal::otherFolder);
    }
    return openCopyAt(dir.get(), relative, direct, copy);
}

bool keepsLastingIds(int fd)
{
    // The magic numbers of statfs(2) (linux/magic.h) of the file systems that keep an inode
    // number for the life of the file.
    static constexpr uint32_t lasting[] = {
        0xEF53,     // ext2, ext3, ext4
        0x58465342, // XFS
        0x9123683E, // Btrfs
        0xF2F52010, // F2FS
        0x01021994, // tmpfs
        0x2FC12FC1, // ZFS
        0x7366746E, // NTFS (ntfs3)
        0x482B,     // HFS+
    };
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    for (const uint32_t magic : lasting)
        if (uint32_t(fs.f_type) == magic) return true;
    return false;
}

std::optional<FileId> lastingId(int fd)
{
    struct stat st {};
    if (!keepsLastingIds(fd) || ::fstat(fd, &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

QString descriptorPath(int fd)
{
    return QStringLiteral("/proc/self/fd/") + QString::number(fd);
}

int setDirect(int fd, bool on)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return errno;
    const int wanted = on ? (flags | O_DIRECT) : (flags & ~O_DIRECT);
    if (wanted == flags) return 0;
    return ::fcntl(fd, F_SETFL, wanted) < 0 ? errno : 0;
}

int setBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return errno;
    if (!(flags & O_NONBLOCK)) return 0;
    return ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0 ? errno : 0;
}

int closeFile(int fd)
{
    return ::close(fd) < 0 ? errno : 0;
}

int writeAll(int fd, const void* data, size_t size, int64_t offset)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO; // a write that makes no progress would loop for ever
        p += n;
        size -= size_t(n);
        offset += n;
    }
    return 0;
}

int64_t readAll(int fd, void* data, size_t size, int64_t offset)
{
    char* p = static_cast<char*>(data);
    int64_t done = 0;
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        p += n;
        size -= size_t(n);
        offset += n;
        done += n;
    }
    return done;
}

int syncFile(int fd)
{
    // Not retried on EINTR: after a failed fsync the kernel may already have dropped the error.
    return ::fsync(fd) < 0 ? errno : 0;
}

int syncData(int fd)
{
    return ::fdatasync(fd) < 0 ? errno : 0;
}

int syncPages(int fd)
{
    const unsigned flags = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    return ::sync_file_range(fd, 0, 0, flags) < 0 ? errno : 0;
}

int startWriteBack(int fd, int64_t offset, int64_t length)
{
    return ::sync_file_range(fd, off_t(offset), off_t(length), SYNC_FILE_RANGE_WRITE) < 0 ? errno : 0;
}

int finishWriteBack(int fd, int64_t offset, int64_t length)
{
    const unsigned flags = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    if (::sync_file_range(fd, off_t(offset), off_t(length), flags) < 0) return errno;
    return evictRange(fd, offset, length);
}

int syncFolder(const QString& folder)
{
    UniqueFd fd(openFolder(folder));
    if (!fd) return errno;
    return syncFile(fd.get());
}

int syncParentFolder(const QString& path)
{
    return syncFolder(parentFolder(path));
}

int syncFilesystem(const QString& folder)
{
    UniqueFd fd(openFolder(folder));
    if (!fd) return errno;
    return ::syncfs(fd.get()) < 0 ? errno : 0;
}

int renameNoReplace(const QString& from, const QString& to)
{
    const QByteArray source = encode(from);
    const QByteArray target = encode(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOTSUP && err != EOPNOTSUPP && err != ENOSYS) return err;
    // A file system without the exclusive rename (FUSE, some network file systems).
    return renameAfterExistsTest(from, to);
}

int renameAfterExistsTest(const QString& from, const QString& to)
{
    const QByteArray target = encode(to);
    struct stat st;
    if (::lstat(target.constData(), &st) == 0) return EEXIST;
    return ::rename(encode(from).constData(), target.constData()) < 0 ? errno : 0;
}

int renameReplacing(const QString& from, const QString& to)
{
    return ::rename(encode(from).constData(), encode(to).constData()) < 0 ? errno : 0;
}

int renameNoReplaceAt(int folder, const char* from, const char* to)
{
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOTSUP && err != EOPNOTSUPP && err != ENOSYS) return err;
    struct stat st;
    if (::fstatat(folder, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(folder, from, folder, to) < 0 ? errno : 0;
}

int syncFolderAt(int folder)
{
    UniqueFd fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return errno;
    return syncFile(fd.get());
}

int renameDurably(const QString& from, const QString& to)
{
    if (const int err = renameReplacing(from, to)) return err;
    if (const int err = syncParentFolder(to)) return err;
    const QString fromFolder = parentFolder(from);
    if (QDir(fromFolder).absolutePath() != QDir(parentFolder(to)).absolutePath())
        return syncFolder(fromFolder);
    return 0;
}

int evict(int fd)
{
    return evictRange(fd, 0, 0);
}

int evictRange(int fd, int64_t offset, int64_t length)
{
    // posix_fadvise returns the error number itself and leaves errno alone.
    return ::posix_fadvise(fd, off_t(offset), off_t(length), POSIX_FADV_DONTNEED);
}

int preallocate(int fd, int64_t size)
{
    if (size <= 0) return 0;
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(size)) == 0) return 0;
    const int err = errno;
    if (err == EOPNOTSUPP || err == ENOSYS) return 0;
    return err;
}

bool setIoPriorityBestEffort(int level)
{
    // From linux/ioprio.h, which older C libraries do not wrap.
    constexpr int whoProcess = 1; // IOPRIO_WHO_PROCESS: with id 0, the calling thread
    constexpr int classBestEffort = 2;
    constexpr int classShift = 13;
    if (level < 0) level = 0;
    if (level > 7) level = 7;
    const int prio = (classBestEffort << classShift) | level;
    return ::syscall(SYS_ioprio_set, whoProcess, 0, prio) == 0;
}

void preferLargePages(void* data, size_t size)
{
#ifdef MADV_HUGEPAGE
    // EINVAL where the kernel has no large pages for this mapping: the small pages stay.
    ::madvise(data, size, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

void randomBytes(void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            systemLog(QStringLiteral("getrandom failed (errno %1)").arg(errno));
            flushSystemLog(2.0);
            std::abort();
        }
        p += n;
        size -= size_t(n);
    }
}

uint64_t randomU64()
{
    uint64_t v = 0;
    randomBytes(&v, sizeof v);
    return v;
}

bool existsNoFollow(const QString& path)
{
    struct stat st;
    return ::lstat(encode(path).constData(), &st) == 0;
}

bool exists(const QString& path)
{
    struct stat st;
    return ::stat(encode(path).constData(), &st) == 0;
}

std::optional<CaseFold> caseFold(const QString& folder, const std::function<void()>& whileMade)
{
    const int dir = openFolder(folder);
    if (dir < 0) return std::nullopt;
    const UniqueFd folderFd(dir);
    return caseFoldAt(folderFd.get(), whileMade);
}

std::optional<CaseFold> caseFoldAt(int folder, const std::function<void()>& whileMade)
{
    const auto there = [&](const QByteArray& name) {
        struct stat st {};
        return ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    };
    // The probe's name ends in "-\u00e9k": looked for under other spellings, it tells how far the
    // disk folds (e\u0301 written as one letter, the Kelvin sign U+212A in the last one). A disk that
    // refuses a name beyond ASCII is asked with "-k" alone, and its folding beyond ASCII, if it
    // folds, taken at its widest.
    const bool wide[] = {true, false};
    for (const bool beyondAscii : wide) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            // Random, so that no file of anyone's is ever the one looked for.
            const QByteArray stem = ".tarvo-case-probe-" + QByteArray::number(qulonglong(randomU64()), 16);
            const QByteArray name = stem + (beyondAscii ? "-\xc3\xa9k" : "-k");
            const int fd = ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == EEXIST || errno == EINTR) continue;
                if (beyondAscii && (errno == EILSEQ || errno == EINVAL)) break;
                return std::nullopt;
            }
            ::close(fd);
            if (whileMade) whileMade();
            // The other name alone tells: a file system that keeps case apart has nothing there
            // (FUSE file systems may number one file differently under its two names).
            const bool ascii = there(stem.toUpper() + (beyondAscii ? "-\xc3\xa9K" : "-K"));
            const bool latin = ascii && beyondAscii && there(stem + "-\xc3\x89k");
            const bool kelvin = latin && there(stem + "-\xc3\xa9\xe2\x84\xaa");
            ::unlinkat(folder, name.constData(), 0);
            if (!ascii) return CaseFold::none;
            if (!beyondAscii || kelvin) return CaseFold::unicode;
            return latin ? CaseFold::exfat : CaseFold::ascii;
        }
    }
    return std::nullopt;
}

std::optional<bool> foldsCase(const QString& folder)
{
    const std::optional<CaseFold> fold = caseFold(folder);
    if (!fold) return std::nullopt;
    return *fold != CaseFold::none;
}

} // namespace FileCalls
} // namespace tarvo
