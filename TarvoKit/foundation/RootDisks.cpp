#include "foundation/RootDisks.h"

#include "foundation/Errors.h"
#include "foundation/MadeFolders.h"
#include "foundation/Messages.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::RootDisks {

namespace {

struct Kept {
    QString root; // cleaned
    Disk seen;
    std::function<bool()> inForce;
    const void* owner;
    // The folder the root showed when it was kept, held open; none when it already showed
    // another disk then, or could not be opened.
    std::shared_ptr<UniqueFd> held;
};

std::mutex& lock()
{
    static std::mutex m;
    return m;
}

std::vector<Kept>& kept()
{
    static std::vector<Kept> list;
    return list;
}

bool holds(const QString& root, const QString& path)
{
    if (path == root) return true;
    return path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

// The path below the root, relative to it (never empty: the root itself is no file to remove).
QString below(const QString& root, const QString& path)
{
    return path.mid(root.endsWith(QLatin1Char('/')) ? root.size() : root.size() + 1);
}

int unlinkPath(const QString& path)
{
    return ::unlink(FileCalls::encode(path).constData()) == 0 ? 0 : errno;
}

} // namespace

std::optional<Disk> of(const QString& root)
{
    return FileCalls::mountedIdOf(root);
}

std::shared_ptr<const void> expect(const QString& root, const Disk& seen, std::function<bool()> inForce)
{
    // The folder is held only while it is the disk kept: a root that shows another one already
    // fails every check, and holding it would keep the wrong disk busy.
    std::shared_ptr<UniqueFd> held;
    UniqueFd folder(FileCalls::openFile(root, O_PATH | O_DIRECTORY));
    if (folder && FileCalls::mountedIdOf(folder.get()) == std::optional<Disk>(seen))
        held = std::make_shared<UniqueFd>(std::move(folder));
    // The handle's own address names its entry; the folder held is closed with it, outside the
    // lock.
    auto handle = std::shared_ptr<const void>(new char(0), [](const void* p) {
        std::vector<Kept> gone;
        {
            std::lock_guard<std::mutex> g(lock());
            auto& list = kept();
            for (auto it = list.begin(); it != list.end();) {
                if (it->owner == p) {
                    gone.push_back(std::move(*it));
                    it = list.erase(it);
                } else {
                    ++it;
                }
            }
        }
        delete static_cast<const char*>(p);
    });
    std::lock_guard<std::mutex> g(lock());
    kept().push_back(Kept{QDir::cleanPath(root), seen, std::move(inForce), handle.get(), std::move(held)});
    return handle;
}

std::optional<QString> moved(const QString& root, const Disk& seen)
{
    const std::optional<Disk> now = of(root);
    if (now && *now == seen) return std::nullopt;
    return Msg::rootOnAnotherDisk(root);
}

void check(const QString& path, bool rootMustExist)
{
    const QString target = QDir::cleanPath(path);
    // The roots that hold the path, each with every disk it may show; the outermost first, so
    // that a root that went is named as such, not as one below it.
    struct Held {
        QString root;
        std::vector<Disk> seen;
    };
    std::vector<Held> roots;
    {
        std::lock_guard<std::mutex> g(lock());
        for (const Kept& k : kept()) {
            if (!holds(k.root, target) || (k.inForce && !k.inForce())) continue;
            auto it = std::find_if(roots.begin(), roots.end(), [&](const Held& r) { return r.root == k.root; });
            if (it == roots.end()) roots.push_back({k.root, {k.seen}});
            else it->seen.push_back(k.seen);
        }
    }
    std::sort(roots.begin(), roots.end(), [](const Held& a, const Held& b) { return a.root.size() < b.root.size(); });
    for (const Held& r : roots) {
        const std::optional<Disk> now = of(r.root);
        // A root that is gone is left to the caller, whose own open or mkdir then fails in its
        // own words (openFolder asks with rootMustExist: nothing is made where it stood).
        if (!now && !rootMustExist) continue;
        if (!now || std::find(r.seen.begin(), r.seen.end(), *now) == r.seen.end())
            throw IOError::message(Msg::rootOnAnotherDisk(r.root));
    }
}

std::optional<UniqueFd> openFolder(const QString& path, bool make)
{
    const QString target = QDir::cleanPath(path);
    // The innermost kept root that holds the path, with the disks kept for it and the folders
    // held open for them.
    QString root;
    std::vector<std::pair<Disk, std::shared_ptr<UniqueFd>>> disks;
    {
        std::lock_guard<std::mutex> g(lock());
        for (const Kept& k : kept()) {
            if (!holds(k.root, target) || (k.inForce && !k.inForce())) continue;
            if (k.root.size() > root.size()) {
                root = k.root;
                disks.clear();
            }
            if (k.root == root) disks.push_back({k.seen, k.held});
        }
    }
    if (root.isEmpty()) return std::nullopt;
    // Every kept root on the way is still there and still its disk.
    check(target, true);
    const std::optional<Disk> now = of(root);
    std::shared_ptr<UniqueFd> via;
    for (const auto& [seen, held] : disks)
        if (held && *held && now && *now == seen) via = held;
    if (!via) return std::nullopt;
    return openBelow(via->get(), root, below(root, target), make);
}

UniqueFd openBelow(int from, const QString& fromPath, const QString& relative, bool make)
{
    const QString base = QDir::cleanPath(fromPath);
    const std::optional<Disk> start = FileCalls::mountedIdOf(from);
    UniqueFd at(::fcntl(from, F_DUPFD_CLOEXEC, 0));
    if (!at) throw IOError(QStringLiteral("open"), base, errno);
    // Step by step from the held folder: no link is followed and no other mount entered, so that
    // what is made and written lands in the folder the backup made, on its disk.
    QString reached = base;
    for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".")) continue;
        reached += QLatin1Char('/') + part;
        // ".." would climb out of the folder the walk started from.
        if (part == QLatin1String("..")) throw IOError::message(Msg::folderNoLongerTheCopy(reached));
        const QByteArray name = FileCalls::encode(part);
        // A step held past its bound and given up meanwhile makes no further call on its disk.
        IOError::stopIfGivenUp("open", reached);
        int fd = FileCalls::openBeneath(at.get(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
        // The folder made here, if any, as the run notes it (MadeFolders): taken back by its run
        // when it gives this disk up before its first file.
        if (fd < 0 && errno == ENOENT && make) {
            IOError::stopIfGivenUp("mkdir", reached);
            const int noted = MadeFolders::asking(at.get(), part, reached);
            const bool madeIt = ::mkdirat(at.get(), name.constData(), 0755) == 0;
            const int err = errno;
            MadeFolders::answered(noted, madeIt);
            if (!madeIt && err != EEXIST) throw IOError(QStringLiteral("mkdir"), reached, err);
            IOError::stopIfGivenUp("open", reached);
            fd = FileCalls::openBeneath(at.get(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
        }
        if (fd < 0) {
            const int err = errno;
            // A link or a file where a folder was made: that is no longer the backup's folder.
            if (err == ELOOP || err == ENOTDIR || err == EXDEV) throw IOError::message(Msg::folderNoLongerTheCopy(reached));
            throw IOError(QStringLiteral("open"), reached, err);
        }
        UniqueFd next(fd);
        const std::optional<Disk> step = FileCalls::mountedIdOf(next.get());
        if (!step || !start || step->mount != start->mount) throw IOError::message(Msg::folderNoLongerTheCopy(reached));
        at = std::move(next);
    }
    IOError::stopIfGivenUp("open", reached);
    return at;
}

int removeFile(const QString& path)
{
    const QString target = QDir::cleanPath(path);
    // The innermost kept root that holds the path, with the disks kept for it and the folders
    // held open for them.
    QString root;
    std::vector<std::pair<Disk, std::shared_ptr<UniqueFd>>> disks;
    {
        std::lock_guard<std::mutex> g(lock());
        for (const Kept& k : kept()) {
            if (k.root == target || !holds(k.root, target) || (k.inForce && !k.inForce())) continue;
            if (k.root.size() > root.size()) {
                root = k.root;
                disks.clear();
            }
            if (k.root == root) disks.push_back({k.seen, k.held});
        }
    }
    if (root.isEmpty()) return unlinkPath(path);
    const std::optional<Disk> now = of(root);
    // The folder of the disk the root shows now where one of the keepers holds it, else any
    // folder held for the root: after a swap, that is the disk that went, where the file is.
    std::shared_ptr<UniqueFd> via;
    for (const auto& [seen, held] : disks)
        if (held && now && *now == seen) via = held;
    for (const auto& [seen, held] : disks)
        if (held && !via) via = held;
    if (via) {
        const QByteArray relative = FileCalls::encode(below(root, target));
        return ::unlinkat(via->get(), relative.constData(), 0) == 0 ? 0 : errno;
    }
    const bool same = now && std::any_of(disks.begin(), disks.end(), [&](const auto& d) { return d.first == *now; });
    return same ? unlinkPath(path) : ENODEV;
}

} // namespace tarvo::RootDisks
