#include "foundation/IO.h"

#include "foundation/CardFolder.h"

#include "foundation/RootDisks.h"
#include "platform/DoorStep.h"
#include "platform/FileCalls.h"
#include "platform/Mounts.h"
#include "platform/PathText.h"
#include "platform/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <functional>
#include <optional>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tarvo {

namespace IO {

// ---------------------------------------------------------------------------------------------
// Folders

void mkdirs(const QString& path)
{
    const QByteArray name = FileCalls::encode(path);
    struct stat st;
    if (::stat(name.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return;
        throw IOError(QStringLiteral("mkdir"), path, EEXIST);
    }
    const QString parent = parentFolder(path);
    if (parent != QLatin1String(".") && parent != trimmingTrailingSlash(path)) mkdirs(parent);
    IOError::stopIfGivenUp("mkdir", path);
    if (::mkdir(name.constData(), 0755) == 0) return;
    const int err = errno;
    // Another process may have created it meanwhile; but a name that the first look could not
    // follow (a dangling link) or a file made meanwhile is no folder, and callers would go on
    // writing into nothing.
    if (err == EEXIST) {
        if (::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode)) return;
        throw IOError(QStringLiteral("mkdir"), path, EEXIST);
    }
    throw IOError(QStringLiteral("mkdir"), path, err);
}

namespace {

[[noreturn]] void baseGone(const QString& base)
{
    throw IOError::message(base + QStringLiteral(" is no longer there: its disk may have been disconnected or "
                                                 "unmounted. Nothing was written in its place."));
}

} // namespace

void mkdirsBelow(const QString& base, const QString& path)
{
    const QString top = QDir::cleanPath(base);
    const QString target = QDir::cleanPath(path);
    const QString prefix = top.endsWith(QLatin1Char('/')) ? top : top + QLatin1Char('/');
    if (top.isEmpty() || (target != top && !target.startsWith(prefix)))
        throw IOError(QStringLiteral("mkdir"), path, EINVAL);
    // A destination root whose disk was unmounted may still stand as an empty folder on the
    // system disk: nothing may be made there.
    RootDisks::check(target);
    struct stat st;
    if (::stat(FileCalls::encode(top).constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) baseGone(base);
        throw IOError(QStringLiteral("stat"), base, errno);
    }
    if (!S_ISDIR(st.st_mode)) throw IOError(QStringLiteral("mkdir"), base, ENOTDIR);
    if (target == top) return;
    // Below a kept destination folder, made through the folder held open: a folder that is no
    // longer the one the backup made is refused, nothing is made by the path.
    if (RootDisks::openFolder(target, true)) return;

    // One level at a time from the base down: each mkdir needs the folder above it to exist, so
    // a base that vanishes meanwhile fails the next mkdir instead of being made again.
    QString current = top;
    const QStringList parts = target.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        current = (current.endsWith(QLatin1Char('/')) ? current : current + QLatin1Char('/')) + part;
        const QByteArray name = FileCalls::encode(current);
        IOError::stopIfGivenUp("mkdir", current);
        if (::mkdir(name.constData(), 0755) == 0) continue;
        const int err = errno;
        if (err == EEXIST) {
            if (::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
            throw IOError(QStringLiteral("mkdir"), current, EEXIST);
        }
        if (err == ENOENT && ::stat(FileCalls::encode(top).constData(), &st) != 0) baseGone(base);
        throw IOError(QStringLiteral("mkdir"), current, err);
    }
}

// ---------------------------------------------------------------------------------------------
// File-system type

QString filesystemType(const QString& path)
{
    return filesystemType(path, SystemRoots().mountinfo);
}

QString filesystemType(const QString& path, const QString& mountinfoPath)
{
    // The kernel's name from the mount that holds the path, with FUSE block file systems
    // resolved to their real type.
    SystemRoots roots;
    roots.mountinfo = mountinfoPath;
    const std::optional<MountEntry> mount = Mounts::mountOf(path, roots);
    if (!mount) return QStringLiteral("?");
    const QString type = Mounts::realFsType(*mount, roots);
    return type.isEmpty() ? QStringLiteral("?") : type;
}

QString filesystemType(const CardFolder& folder)
{
    // Every mount of one device is of one file system, bind mounts included, so the first entry
    // with the folder's device names it.
    struct stat st {};
    if (folder.fd() < 0 || ::fstat(folder.fd(), &st) != 0) return QStringLiteral("?");
    for (const MountEntry& m : Mounts::read()) {
        if (m.dev.major != major(st.st_dev) || m.dev.minor != minor(st.st_dev)) continue;
        const QString type = Mounts::realFsType(m);
        return type.isEmpty() ? QStringLiteral("?") : type;
    }
    return QStringLiteral("?");
}

// ---------------------------------------------------------------------------------------------
// Buffers

void* allocateAligned(size_t size)
{
    void* p = nullptr;
    // A buffer of a few megabytes lies on large pages where the kernel has them: a direct read or
    // write of it then goes to the disk in a few large requests, not in hundreds of small ones,
    // several times faster on a fast disk. The copy's and the read-back's buffers are of this kind.
    const bool large = size >= FileCalls::largePageSize;
    const size_t alignment = large ? FileCalls::largePageSize : size_t(::getpagesize());
    if (::posix_memalign(&p, alignment, size == 0 ? 1 : size) != 0 || p == nullptr) {
        systemLog(QStringLiteral("Out of memory allocating ") + QString::number(quint64(size))
                  + QStringLiteral(" bytes"));
        // The log is written by a thread of its own: the line is said before the process ends.
        flushSystemLog(2.0);
        std::abort();
    }
    if (large) FileCalls::preferLargePages(p, size / FileCalls::largePageSize * FileCalls::largePageSize);
    return p;
}

// ---------------------------------------------------------------------------------------------
// Whole-file writes

namespace {

// A hidden temporary name beside the target that no other writer uses: ".<name>.<random><end>".
// Names that would grow past the file system's 255 bytes are shortened (never the random part).
QString temporaryPath(const QString& path, const char* end)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folderPrefix = slash >= 0 ? path.left(slash + 1) : QString();
    QString name = path.mid(slash + 1);
    std::array<unsigned char, 6> random;
    FileCalls::randomBytes(random.data(), random.size());
    QString token;
    for (unsigned char b : random) token += QStringLiteral("%1").arg(uint(b), 2, 16, QLatin1Char('0'));
    const QString suffix = QLatin1Char('.') + token + QLatin1String(end);
    constexpr qsizetype nameMax = 255;
    while (!name.isEmpty() && FileCalls::encode(QLatin1Char('.') + name + suffix).size() > nameMax) {
        name.chop(1);
        if (!name.isEmpty() && name.back().isHighSurrogate()) name.chop(1);
    }
    return folderPrefix + QLatin1Char('.') + name + suffix;
}

// Creates a fresh temporary file of its own (O_EXCL), so that concurrent writers of the same
// target never share one; in the open `folder` when one is given (the target's folder), else by
// its path. Throws IOError "open" with the temporary path.
UniqueFd createTemporary(const QString& path, const char* end, QString& tempPath, int folder = -1)
{
    IOError::stopIfGivenUp("open", path);
    for (int attempt = 0;; ++attempt) {
        tempPath = temporaryPath(path, end);
        const int flags = O_WRONLY | O_CREAT | O_EXCL | O_TRUNC;
        const int fd = folder >= 0
            ? ::openat(folder, FileCalls::encode(lastComponent(tempPath)).constData(), flags | O_NOFOLLOW | O_CLOEXEC, 0644)
            : FileCalls::openFile(tempPath, flags, 0644);
        if (fd >= 0) return UniqueFd(fd);
        // A clash of random names is all but impossible; anything else is the real failure.
        if (errno != EEXIST || attempt >= 8) throw IOError(QStringLiteral("open"), tempPath, errno);
    }
}

// A temporary file of ours that is not to stay (the path forms write only in this computer's own
// folders).
void removeFile(const QString& path)
{
    ::unlink(FileCalls::encode(path).constData());
}

// Writes everything, flushes it to the medium and drops it from the page cache (the Linux stand-in
// for an uncached write: O_DIRECT cannot write arbitrary byte counts). On failure the descriptor
// is closed, the temporary file removed, and IOError "write" or "fsync" thrown.
void writeAndFlush(UniqueFd& fd, const QString& tempPath, const QByteArray& contents,
                   const std::function<void()>& drop = {})
{
    const auto remove = [&] {
        if (drop) drop();
        else removeFile(tempPath);
    };
    if (const int err = FileCalls::writeAll(fd.get(), contents.constData(), size_t(contents.size()), 0)) {
        fd.reset();
        remove();
        throw IOError(QStringLiteral("write"), tempPath, err);
    }
    if (const int err = FileCalls::syncFile(fd.get())) {
        fd.reset();
        remove();
        throw IOError(QStringLiteral("fsync"), tempPath, err);
    }
    FileCalls::evict(fd.get());
    fd.reset(); // the result of close is of no interest after a successful fsync
}

// The whole-file write below a card folder held: the temporary file made, and renamed to its
// name, in the open folder of the target, so that a path that leads elsewhere by now (another
// disk mounted, a link put in the folder's place) never receives it. `recheck` (that the card
// folder's path still leads to it) is asked before the name is taken.
void writeThrough(int folder, const QString& path, const QByteArray& contents, bool replace,
                  const std::function<void()>& recheck)
{
    QString tempPath;
    UniqueFd fd = createTemporary(path, replace ? ".tmp" : ".new.tmp", tempPath, folder);
    const QByteArray tempName = FileCalls::encode(lastComponent(tempPath));
    const auto drop = [&] { ::unlinkat(folder, tempName.constData(), 0); };
    writeAndFlush(fd, tempPath, contents, drop);
    try {
        // The folder's path must still lead to it: one that no longer does is that disk's failure.
        recheck();
    } catch (...) {
        drop();
        throw;
    }
    const QByteArray name = FileCalls::encode(lastComponent(path));
    try {
        IOError::stopIfGivenUp("rename", path);
    } catch (...) {
        drop();
        throw;
    }
    if (replace) {
        if (::renameat(folder, tempName.constData(), folder, name.constData()) != 0) {
            const int err = errno;
            drop();
            throw IOError(QStringLiteral("rename"), path, err);
        }
    } else if (const int err = FileCalls::renameNoReplaceAt(folder, tempName.constData(), name.constData())) {
        drop();
        if (err == EEXIST) throw FileExists(path);
        throw IOError(QStringLiteral("rename"), path, err);
    }
    FileCalls::syncFolderAt(folder);
}

} // namespace

UniqueFd openForWriting(const QString& path, int flags, mode_t mode)
{
    const int fd = FileCalls::openFile(path, flags, mode);
    if (fd < 0) throw IOError(QStringLiteral("open"), path, errno);
    return UniqueFd(fd);
}

void renameNoReplace(const QString& source, const QString& target)
{
    const int err = FileCalls::renameNoReplace(source, target);
    if (err == 0) return;
    if (err == EEXIST) throw FileExists(target);
    throw IOError(QStringLiteral("rename"), target, err);
}

void renameReplacing(const QString& source, const QString& target)
{
    if (const int err = FileCalls::renameReplacing(source, target)) throw IOError(QStringLiteral("rename"), target, err);
}

void writeFileNew(const QString& path, const QByteArray& contents)
{
    if (FileCalls::exists(path)) throw FileExists(path);
    QString tempPath;
    UniqueFd fd = createTemporary(path, ".new.tmp", tempPath);
    writeAndFlush(fd, tempPath, contents);
    try {
        renameNoReplace(tempPath, path);
    } catch (...) {
        removeFile(tempPath);
        throw;
    }
    // So that the new name survives a power loss too; the file is in place either way.
    FileCalls::syncParentFolder(path);
}

void writeFileDurably(const QString& path, const QByteArray& contents)
{
    QString tempPath;
    UniqueFd fd = createTemporary(path, ".tmp", tempPath);
    writeAndFlush(fd, tempPath, contents);
    if (const int err = FileCalls::renameReplacing(tempPath, path)) {
        // Each writer has a temporary name of its own: one left behind would never be reused.
        removeFile(tempPath);
        throw IOError(QStringLiteral("rename"), path, err);
    }
    FileCalls::syncParentFolder(path);
}

// ---------------------------------------------------------------------------------------------
// Writes below a card folder held as a value

namespace {

// The folder that holds `relative` below the card folder, and the name in it.
std::pair<UniqueFd, QByteArray> placeOf(const CardFolder& folder, const QString& relative, bool make = false)
{
    const QString clean = QDir::cleanPath(relative);
    if (clean.isEmpty() || clean == QLatin1String(".") || clean.startsWith(QLatin1Char('/'))
        || clean == QLatin1String("..") || clean.startsWith(QLatin1String("../")))
        throw IOError(QStringLiteral("open"), folder.pathOf(relative), EINVAL);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    UniqueFd parent = folder.openBelow(slash < 0 ? QString() : clean.left(slash), make);
    return {std::move(parent), FileCalls::encode(clean.mid(slash + 1))};
}

} // namespace

void mkdirs(const CardFolder& folder, const QString& relative)
{
    folder.check();
    // One level at a time, so that a file in the way is told as mkdirs by path tells it; a link
    // or another mount in the way is refused by the walk itself.
    QString made;
    for (const QString& part : QDir::cleanPath(relative).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".")) continue;
        const UniqueFd at = folder.openBelow(made, true);
        const QString next = made.isEmpty() ? part : made + QLatin1Char('/') + part;
        struct stat st;
        if (::fstatat(at.get(), FileCalls::encode(part).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)
            && !S_ISLNK(st.st_mode))
            throw IOError(QStringLiteral("mkdir"), folder.pathOf(next), EEXIST);
        made = next;
    }
    folder.openBelow(made, true);
}

UniqueFd openForWriting(const CardFolder& folder, const QString& relative, int flags, mode_t mode)
{
    folder.check();
    IOError::stopIfGivenUp("open", folder.pathOf(relative));
    const auto [parent, name] = placeOf(folder, relative);
    int fd;
    do {
        fd = ::openat(parent.get(), name.constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw IOError(QStringLiteral("open"), folder.pathOf(relative), errno);
    return UniqueFd(fd);
}

void writeFileNew(const CardFolder& folder, const QString& relative, const QByteArray& contents)
{
    folder.check();
    const auto [parent, name] = placeOf(folder, relative);
    const QString path = folder.pathOf(relative);
    struct stat st;
    if (::fstatat(parent.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) throw FileExists(path);
    writeThrough(parent.get(), path, contents, false, [&folder] { folder.check(); });
}

void writeFileDurably(const CardFolder& folder, const QString& relative, const QByteArray& contents)
{
    folder.check();
    const auto [parent, name] = placeOf(folder, relative);
    writeThrough(parent.get(), folder.pathOf(relative), contents, true, [&folder] { folder.check(); });
}

void renameNoReplace(const CardFolder& folder, const QString& source, const QString& target)
{
    folder.check();
    const auto [from, fromName] = placeOf(folder, source);
    const auto [to, toName] = placeOf(folder, target);
    int err = ::renameat2(from.get(), fromName.constData(), to.get(), toName.constData(), RENAME_NOREPLACE) == 0
        ? 0 : errno;
    if (err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS) {
        // No exclusive rename on this file system: the name is tested first, as renameNoReplace does.
        struct stat st;
        if (::fstatat(to.get(), toName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) err = EEXIST;
        else err = ::renameat(from.get(), fromName.constData(), to.get(), toName.constData()) == 0 ? 0 : errno;
    }
    if (err == 0) return;
    if (err == EEXIST) throw FileExists(folder.pathOf(target));
    throw IOError(QStringLiteral("rename"), folder.pathOf(target), err);
}

void renameReplacing(const CardFolder& folder, const QString& source, const QString& target)
{
    folder.check();
    const auto [from, fromName] = placeOf(folder, source);
    const auto [to, toName] = placeOf(folder, target);
    if (::renameat(from.get(), fromName.constData(), to.get(), toName.constData()) != 0)
        throw IOError(QStringLiteral("rename"), folder.pathOf(target), errno);
}

int removeFile(const CardFolder& folder, const QString& relative)
{
    try {
        const auto [parent, name] = placeOf(folder, relative);
        return ::unlinkat(parent.get(), name.constData(), 0) == 0 ? 0 : errno;
    } catch (const IOError& e) {
        return e.code != 0 ? e.code : ENOENT;
    }
}

bool isTemporaryName(const QString& fileName)
{
    // temporaryPath: "." + the target's name (never empty, perhaps shortened) + "." + 12 random
    // hexadecimal digits + the writer's ending.
    static const QRegularExpression pattern(QStringLiteral("^\\..+\\.[0-9a-f]{12}(\\.new)?\\.tmp$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    return pattern.match(fileName).hasMatch();
}

QStringList removeLeftTemporaries(const CardFolder& folder, const QString& relative)
{
    QStringList removed;
    try {
        folder.check();
        // Listed and removed in the folder held open below the card folder: a link or another
        // folder put in its place by now is never reached.
        const UniqueFd at = folder.openBelow(relative);
        const int listed = ::openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listed < 0) return removed;
        DIR* dir = ::fdopendir(listed);
        if (!dir) {
            ::close(listed);
            return removed;
        }
        QList<QByteArray> names;
        while (const dirent* e = ::readdir(dir)) names.append(QByteArray(e->d_name));
        for (const QByteArray& name : names) {
            if (!isTemporaryName(QFile::decodeName(name))) continue;
            // A plain file only, as it stands now: never a link or a folder put under such a name.
            struct stat st {};
            if (::fstatat(::dirfd(dir), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                continue;
            if (::unlinkat(::dirfd(dir), name.constData(), 0) == 0)
                removed.append(folder.pathOf(relative + QLatin1Char('/') + QFile::decodeName(name)));
        }
        ::closedir(dir);
    } catch (const std::exception&) {
        // A folder that is not there, or no longer the card's, has nothing of ours to remove.
    }
    return removed;
}

namespace {

// The whole plain file open at fd (closed here), at most maxBytes, as readRegularFile reads it.
QByteArray readOpened(int fd, const QString& path, int64_t maxBytes)
{
    // Before each call on the file: a read whose disk was given up while one of its calls was held
    // (its open, a read) asks that disk nothing more once that call is back.
    const auto stopIfGivenUp = [fd, &path](const char* op) {
        if (DoorStep::stillAsked()) return;
        FileCalls::closeFile(fd);
        throw IOError(QString::fromLatin1(op), path, ECANCELED);
    };
    stopIfGivenUp("stat");
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        FileCalls::closeFile(fd);
        throw IOError(QStringLiteral("stat"), path, code);
    }
    if (!S_ISREG(st.st_mode)) {
        FileCalls::closeFile(fd);
        throw IOError(QStringLiteral("read"), path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    if (int64_t(st.st_size) > maxBytes) {
        FileCalls::closeFile(fd);
        throw IOError(QStringLiteral("read"), path, EFBIG);
    }
    QByteArray bytes;
    int64_t offset = 0;
    for (;;) {
        // One read past the size seen at the open tells the end; a file that grew is read on,
        // but never held beyond the limit.
        const int64_t want = std::max<int64_t>(int64_t(st.st_size) - offset, 0) + 65536;
        stopIfGivenUp("read");
        bytes.resize(qsizetype(offset + want));
        const int64_t got = FileCalls::readAll(fd, bytes.data() + offset, size_t(want), offset);
        if (got < 0) {
            const int code = errno;
            FileCalls::closeFile(fd);
            throw IOError(QStringLiteral("read"), path, code);
        }
        offset += got;
        if (offset > maxBytes) {
            FileCalls::closeFile(fd);
            throw IOError(QStringLiteral("read"), path, EFBIG);
        }
        if (got < want) break;
    }
    FileCalls::closeFile(fd);
    bytes.resize(qsizetype(offset));
    return bytes;
}

} // namespace

QByteArray readRegularFile(const QString& path, int64_t maxBytes, Links links)
{
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | (links == Links::refuse ? O_NOFOLLOW : 0);
    const int fd = FileCalls::openFile(path, flags);
    if (fd < 0) throw IOError(QStringLiteral("open"), path, errno);
    return readOpened(fd, path, maxBytes);
}

UniqueFd openForReading(const CardFolder& folder, const QString& relative)
{
    const auto [parent, name] = placeOf(folder, relative);
    const QString path = folder.pathOf(relative);
    // Looked at before it is opened: a device is never opened (its open alone may act on it),
    // a FIFO or a link is refused as readRegularFile refuses them.
    struct stat st {};
    if (::fstatat(parent.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        throw IOError(QStringLiteral("open"), path, errno);
    if (S_ISLNK(st.st_mode)) throw IOError(QStringLiteral("open"), path, ELOOP);
    if (!S_ISREG(st.st_mode)) throw IOError(QStringLiteral("read"), path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    // The look above may have been the call held past its bound: nothing follows it then.
    IOError::stopIfGivenUp("open", path);
    int fd;
    do {
        fd = ::openat(parent.get(), name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw IOError(QStringLiteral("open"), path, errno);
    return UniqueFd(fd);
}

QByteArray readRegularFile(const CardFolder& folder, const QString& relative, int64_t maxBytes)
{
    UniqueFd opened = openForReading(folder, relative);
    return readOpened(opened.release(), folder.pathOf(relative), maxBytes);
}

std::optional<FileFacts> fileFacts(const CardFolder& folder, const QString& relative)
{
    try {
        const auto [parent, name] = placeOf(folder, relative);
        struct stat st {};
        if (::fstatat(parent.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
            throw IOError(QStringLiteral("stat"), folder.pathOf(relative), errno);
        }
        FileFacts facts;
        facts.kind = S_ISREG(st.st_mode)   ? FileFacts::Kind::file
                     : S_ISDIR(st.st_mode) ? FileFacts::Kind::folder
                     : S_ISLNK(st.st_mode) ? FileFacts::Kind::link
                                           : FileFacts::Kind::other;
        facts.size = int64_t(st.st_size);
        facts.modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + int64_t(st.st_mtim.tv_nsec);
        return facts;
    } catch (const IOError& e) {
        // A folder missing on the way leaves nothing at the name; a link or another mount on the
        // way (no code) is no folder of the card's, and is said so.
        if (e.op == QLatin1String("open") && (e.code == ENOENT || e.code == ENOTDIR)) return std::nullopt;
        throw;
    }
}

QStringList listFolder(const CardFolder& folder, const QString& relative)
{
    const QString path = folder.pathOf(relative);
    const UniqueFd at = folder.openBelow(QDir::cleanPath(relative) == QLatin1String(".") ? QString() : relative);
    IOError::stopIfGivenUp("opendir", path);
    int listed;
    do {
        listed = ::openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (listed < 0 && errno == EINTR);
    if (listed < 0) throw IOError(QStringLiteral("opendir"), path, errno);
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        const int code = errno;
        ::close(listed);
        throw IOError(QStringLiteral("opendir"), path, code);
    }
    QStringList names;
    // Before each read of the folder: a listing whose disk was given up while its open or a read
    // of it was held reads no further.
    const auto stopIfGivenUp = [dir, &path] {
        if (DoorStep::stillAsked()) return;
        ::closedir(dir);
        throw IOError(QStringLiteral("readdir"), path, ECANCELED);
    };
    stopIfGivenUp();
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        const QString name = QFile::decodeName(e->d_name);
        if (name != QLatin1String(".") && name != QLatin1String("..")) names.append(name);
        stopIfGivenUp();
        errno = 0;
    }
    const int code = errno;
    ::closedir(dir);
    if (code != 0) throw IOError(QStringLiteral("readdir"), path, code);
    return names;
}

} // namespace IO

// ---------------------------------------------------------------------------------------------
// Texts

namespace {

// A double in fixed notation with the given number of decimals, the same in every locale.
QString fixed(double v, int decimals)
{
    std::array<char, 512> buf;
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return QStringLiteral("?");
    return QString::fromLatin1(buf.data(), r.ptr - buf.data());
}

const char* const units[] = {"KB", "MB", "GB", "TB"};

// The shared scaling: v in the largest unit up to TB that keeps it below 1000. Counts below 1000
// give no scaled value.
struct Scaled {
    double v;
    int unit; // index into units
};

Scaled scale(int64_t bytes)
{
    Scaled s{double(bytes) / 1000.0, 0};
    while (s.v >= 1000.0 && s.unit < 3) {
        s.v /= 1000.0;
        ++s.unit;
    }
    return s;
}

QString plainBytes(int64_t bytes)
{
    return QString::number(qlonglong(bytes)) + QStringLiteral(" B");
}

QString withUnit(const QString& number, int unit)
{
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

// Rounds a positive value to at most `decimals` decimals, half to even on its shortest decimal
// form (1.25 → 1.2, 1.35 → 1.4), and drops trailing zeros (1.0 → 1).
QString roundHalfEven(double v, int decimals)
{
    std::array<char, 512> buf;
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
    if (r.ec != std::errc()) return QStringLiteral("?");
    std::string text(buf.data(), r.ptr);
    const size_t dot = text.find('.');
    std::string whole = dot == std::string::npos ? text : text.substr(0, dot);
    std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    if (int(fraction.size()) > decimals) {
        const char next = fraction[size_t(decimals)];
        const bool restNonZero = fraction.find_first_not_of('0', size_t(decimals) + 1) != std::string::npos;
        std::string digits = whole + fraction.substr(0, size_t(decimals));
        bool up = next > '5' || (next == '5' && restNonZero);
        if (next == '5' && !restNonZero) up = (digits.back() - '0') % 2 == 1;
        if (up) {
            size_t i = digits.size();
            while (i > 0) {
                --i;
                if (digits[i] == '9') {
                    digits[i] = '0';
                    if (i == 0) digits.insert(digits.begin(), '1');
                } else {
                    ++digits[i];
                    break;
                }
            }
        }
        whole = digits.substr(0, digits.size() - size_t(decimals));
        fraction = digits.substr(digits.size() - size_t(decimals));
    }
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return QString::fromLatin1(fraction.empty() ? whole : whole + '.' + fraction);
}

} // namespace

QString formatBytes(int64_t bytes)
{
    if (bytes < 1000) return plainBytes(bytes);
    const Scaled s = scale(bytes);
    return withUnit(fixed(s.v, 2), s.unit);
}

QString formatBytesShort(int64_t bytes)
{
    if (bytes < 1000) return plainBytes(bytes);
    const Scaled s = scale(bytes);
    return withUnit(roundHalfEven(s.v, s.v < 10.0 ? 1 : 0), s.unit);
}

QString formatBytes3(int64_t bytes)
{
    if (bytes < 1000) return plainBytes(bytes);
    const Scaled s = scale(bytes);
    // std::round rounds halves away from zero.
    const double a = std::round(s.v * 100.0) / 100.0;
    if (a < 10.0) return withUnit(fixed(a, 2), s.unit);
    const double b = std::round(s.v * 10.0) / 10.0;
    if (b < 100.0) return withUnit(fixed(b, 1), s.unit);
    const double c = std::round(s.v);
    if (c >= 1000.0 && s.unit < 3) return withUnit(fixed(s.v / 1000.0, 2), s.unit + 1);
    return withUnit(fixed(c, 0), s.unit);
}

// "under 1 MB/s" for bytes that moved at a rate that would round to 0 (a card whose reads
// stalled): "0 MB/s" would say that something was measured and found still.
QString formatLiveRate(double bytesPerSecond)
{
    if (!(bytesPerSecond > 0.0) || !std::isfinite(bytesPerSecond)) return noRateText();
    const QString whole = fixed(bytesPerSecond / 1000000.0, 0);
    if (whole == QLatin1String("0")) return QStringLiteral("under 1 MB/s");
    return whole + QStringLiteral(" MB/s");
}

QString formatRate(int64_t bytes, double seconds)
{
    if (!(seconds > 0.0) || bytes <= 0) return noRateText();
    return formatLiveRate(double(bytes) / seconds);
}

QString noRateText()
{
    return QStringLiteral("\u2014");
}

QString formatStoredRate(int64_t bytes, double seconds)
{
    const QString rate = formatRate(bytes, seconds);
    return rate == noRateText() ? QStringLiteral("-") : rate;
}

QString hex64(uint64_t value)
{
    return QString::number(qulonglong(value), 16).rightJustified(16, QLatin1Char('0'));
}

} // namespace tarvo
