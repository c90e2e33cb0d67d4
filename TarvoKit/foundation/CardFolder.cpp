#include "foundation/CardFolder.h"

#include "foundation/Errors.h"
#include "foundation/MadeFolders.h"
#include "foundation/Messages.h"
#include "foundation/RootDisks.h"
#include "platform/PathText.h"

#include <QDir>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace tarvo {

// The descriptor shared by the copies of a value; closed when the last copy goes, or by letGo.
struct CardFolder::Held {
    explicit Held(int fd) : fd(fd) {}
    ~Held()
    {
        if (const int f = fd.exchange(-1); f >= 0) ::close(f);
    }
    std::atomic<int> fd;
};

namespace {

// File systems that number their inodes anew at every mount: the number says nothing of the
// folder after the disk was plugged in again.
bool numbersAnew(long type)
{
    constexpr long msdos = 0x4d44;        // FAT (msdos, vfat)
    constexpr long exfat = 0x2011BAB0;
    constexpr long fuse = 0x65735546;     // a FUSE file system: numbers are the driver's
    return type == msdos || type == exfat || type == fuse;
}

bool inside(const QString& root, const QString& path)
{
    if (path == root) return true;
    return path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

QString relativeTo(const QString& root, const QString& path)
{
    if (path == root) return QString();
    return path.mid(root.endsWith(QLatin1Char('/')) ? root.size() : root.size() + 1);
}

} // namespace

QString FolderIdentity::text() const
{
    return volume + QLatin1Char('/') + QString::number(inode) + QLatin1Char('/') + QString::number(bornSeconds)
        + QLatin1Char('.') + QString::number(bornNanoseconds);
}

bool FolderIdentity::tellsFoldersApart() const
{
    const QLatin1String prefix("fsid:");
    if (!volume.startsWith(prefix)) return false;
    bool ok = false;
    const uint64_t fsid = volume.mid(prefix.size()).toULongLong(&ok, 16);
    return ok && fsid != 0 && (bornSeconds != 0 || bornNanoseconds != 0);
}

bool FolderIdentity::proves(const FolderIdentity& recorded) const
{
    return tellsFoldersApart() && recorded.tellsFoldersApart() && *this == recorded;
}

std::optional<FolderIdentity> FolderIdentity::fromText(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() != 3 || parts[0].isEmpty()) return std::nullopt;
    const QStringList born = parts[2].split(QLatin1Char('.'));
    if (born.size() != 2) return std::nullopt;
    bool okInode = false, okSeconds = false, okNanos = false;
    FolderIdentity id;
    id.volume = parts[0];
    id.inode = parts[1].toULongLong(&okInode);
    id.bornSeconds = born[0].toLongLong(&okSeconds);
    id.bornNanoseconds = born[1].toUInt(&okNanos);
    if (!okInode || !okSeconds || !okNanos) return std::nullopt;
    return id;
}

std::optional<FolderIdentity> FolderIdentity::of(int fd)
{
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return std::nullopt;
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO | STATX_BTIME, &sx) != 0) return std::nullopt;
    FolderIdentity id;
    uint32_t words[2];
    static_assert(sizeof(words) == sizeof(fs.f_fsid));
    std::memcpy(words, &fs.f_fsid, sizeof(words));
    id.volume = QStringLiteral("fsid:%1%2").arg(words[0], 8, 16, QLatin1Char('0')).arg(words[1], 8, 16, QLatin1Char('0'));
    if (!numbersAnew(long(fs.f_type))) id.inode = sx.stx_ino;
    if (sx.stx_mask & STATX_BTIME) {
        id.bornSeconds = sx.stx_btime.tv_sec;
        id.bornNanoseconds = sx.stx_btime.tv_nsec;
    }
    return id;
}

CardFolder CardFolder::open(const QString& root, const QString& path, bool make)
{
    const QString top = QDir::cleanPath(root);
    const QString target = QDir::cleanPath(path);
    if (top.isEmpty() || !inside(top, target)) throw IOError(QStringLiteral("open"), path, EINVAL);
    IOError::stopIfGivenUp("open", path);
    // The root held open for the backup where its engine keeps it (a root that shows another disk
    // by now is refused there), else as its path leads now: a root may lie behind a link of the
    // system's own (a mount point reached through /media).
    std::optional<UniqueFd> at = RootDisks::openFolder(top);
    if (!at) {
        UniqueFd opened(FileCalls::openFile(top, O_PATH | O_DIRECTORY));
        if (!opened) throw IOError(QStringLiteral("open"), top, errno);
        at = std::move(opened);
    }
    UniqueFd folder;
    try {
        folder = RootDisks::openBelow(at->get(), top, relativeTo(top, target), make);
    } catch (const IOError& e) {
        // A step on the way that is a link or another mount: the card folder is named, not the step.
        if (e.code == 0 && e.path.isEmpty()) throw IOError::message(Msg::folderNoLongerTheCopy(path));
        throw;
    }
    // A look held on its way down and given up meanwhile asks nothing more once it comes back. (A
    // claim goes on to hold the folder its held mkdir made: that is what its undo takes back.)
    IOError::stopIfGivenUp("stat", path);
    return made(top, target, std::move(folder));
}

CardFolder CardFolder::openCard(const QString& cardPath)
{
    const QString clean = QDir::cleanPath(cardPath);
    return open(parentFolder(parentFolder(clean)), clean);
}

CardFolder CardFolder::made(const QString& root, const QString& path, UniqueFd folder)
{
    const std::optional<FolderIdentity> id = FolderIdentity::of(folder.get());
    if (!id) throw IOError(QStringLiteral("stat"), path, errno);
    CardFolder value;
    value.root_ = root;
    value.path_ = path;
    value.mounted_ = FileCalls::mountedIdOf(folder.get());
    value.held_ = std::make_shared<Held>(folder.release());
    value.identity_ = *id;
    return value;
}

std::optional<CardFolder> CardFolder::claim(const CardFolder& in, const QString& name)
{
    const QString path = in.pathOf(name);
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String(".."))
        throw IOError(QStringLiteral("mkdir"), path, EINVAL);
    const int at = in.fd();
    if (at < 0) throw IOError::message(Msg::folderNoLongerTheCopy(in.path_));
    IOError::stopIfGivenUp("mkdir", path);
    // Noted for its run (MadeFolders) as it is asked: a mkdir held by its disk makes the folder
    // only once the disk answers, and the run that gave the disk up meanwhile takes it back then.
    const int noted = MadeFolders::asking(at, name, path);
    const bool madeIt = ::mkdirat(at, FileCalls::encode(name).constData(), 0777) == 0;
    const int err = errno;
    MadeFolders::answered(noted, madeIt);
    if (!madeIt) {
        if (err == EEXIST) return std::nullopt;
        throw IOError(QStringLiteral("mkdir"), path, err);
    }
    // Opened from the folder it was made in, never by its path.
    return made(in.root_, path, RootDisks::openBelow(at, in.path_, name));
}

int CardFolder::fd() const
{
    return held_ ? held_->fd.load() : -1;
}

void CardFolder::letGo() const
{
    if (!held_) return;
    if (const int f = held_->fd.exchange(-1); f >= 0) ::close(f);
}

std::optional<QString> CardFolder::replaced() const
{
    // Asked of the folder as it was opened, also after it was let go.
    if (!held_ || !mounted_) return Msg::folderNoLongerTheCopy(path_);
    try {
        const CardFolder now = open(root_, path_);
        const std::optional<FileCalls::MountedId> theirs = FileCalls::mountedIdOf(now.fd());
        if (now.identity_ == identity_ && theirs && mounted_->file == theirs->file) return std::nullopt;
    } catch (const std::exception&) {
        // Gone, or no folder reached without a link: not this one.
    }
    return Msg::folderNoLongerTheCopy(path_);
}

void CardFolder::check() const
{
    // Every write below the folder starts here: a step whose job gave the disk up stops.
    IOError::stopIfGivenUp("open", path_);
    if (const std::optional<QString> why = replaced()) throw IOError::message(*why);
}

UniqueFd CardFolder::openBelow(const QString& relative, bool make) const
{
    const int at = fd();
    if (at < 0) throw IOError::message(Msg::folderNoLongerTheCopy(path_));
    return RootDisks::openBelow(at, path_, relative, make);
}

QString CardFolder::pathOf(const QString& relative) const
{
    return relative.isEmpty() ? path_ : path_ + QLatin1Char('/') + relative;
}

} // namespace tarvo
