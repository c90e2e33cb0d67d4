#include "foundation/HeldReads.h"

#include "foundation/CardFolder.h"
#include "foundation/Errors.h"
#include "platform/DoorStep.h"
#include "platform/PathText.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::HeldReads {

namespace {

// The folder (relative to the card folder) and the name of `relative`, checked not to leave it.
std::pair<QString, QString> split(const CardFolder& folder, const QString& relative)
{
    const QString clean = QDir::cleanPath(relative);
    if (clean.startsWith(QLatin1Char('/')) || clean == QLatin1String("..") || clean.startsWith(QLatin1String("../")))
        throw IOError(QStringLiteral("open"), folder.pathOf(relative), EINVAL);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    return {slash < 0 ? QString() : clean.left(slash), clean.mid(slash + 1)};
}

// The folder `relative` below the card folder, or none when a folder on the way is missing.
std::optional<UniqueFd> folderBelow(const CardFolder& folder, const QString& relative)
{
    try {
        return folder.openBelow(relative);
    } catch (const IOError& e) {
        if (e.code == ENOENT) return std::nullopt;
        throw;
    }
}

// The names below the open folder `at` (its path `prefix` relative to where the listing started,
// `top`), folders walked into when they lie on the mount of `mount`. A listing whose disk was given
// up while one of its calls was held asks nothing more of it: it stops before its next call.
void listInto(int at, const QString& top, const QString& prefix, uint64_t mount, QStringList& names)
{
    const QString path = prefix.isEmpty() ? top : top + QLatin1Char('/') + prefix.chopped(1);
    IOError::stopIfGivenUp("opendir", path);
    const int listed = FileCalls::openBeneath(at, ".", O_RDONLY | O_DIRECTORY);
    if (listed < 0) return;
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return;
    }
    const auto stopIfGivenUp = [dir, &path](const char* op) {
        if (DoorStep::stillAsked()) return;
        ::closedir(dir);
        throw IOError(QString::fromLatin1(op), path, ECANCELED);
    };
    QList<QByteArray> entries;
    stopIfGivenUp("readdir");
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name != "." && name != "..") entries.append(name);
        stopIfGivenUp("readdir");
    }
    for (const QByteArray& name : entries) {
        const QString shown = prefix + QFile::decodeName(name);
        stopIfGivenUp("stat");
        struct stat st {};
        if (::fstatat(::dirfd(dir), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            // A link or a FIFO takes its name as much as a file does.
            names.append(shown);
            continue;
        }
        stopIfGivenUp("open");
        const UniqueFd below(FileCalls::openBeneath(::dirfd(dir), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW));
        if (!below) continue;
        // Another disk mounted on a folder below is not this card folder's.
        const std::optional<FileCalls::MountedId> there = FileCalls::mountedIdOf(below.get());
        if (!there || there->mount != mount) continue;
        try {
            listInto(below.get(), top, shown + QLatin1Char('/'), mount, names);
        } catch (...) {
            ::closedir(dir);
            throw;
        }
    }
    ::closedir(dir);
}

} // namespace

QStringList listFiles(const CardFolder& folder, const QString& relative)
{
    const auto [dir, name] = split(folder, relative);
    const QString whole = dir.isEmpty() ? name : name.isEmpty() ? dir : dir + QLatin1Char('/') + name;
    const std::optional<UniqueFd> at = folderBelow(folder, whole == QLatin1String(".") ? QString() : whole);
    if (!at) return {};
    const std::optional<FileCalls::MountedId> mount = FileCalls::mountedIdOf(at->get());
    if (!mount) throw IOError(QStringLiteral("stat"), folder.pathOf(relative), errno);
    QStringList names;
    listInto(at->get(), folder.pathOf(whole == QLatin1String(".") ? QString() : whole), QString(), mount->mount, names);
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<CaseFold> caseFoldBeside(const CardFolder& folder)
{
    const QString above = parentFolder(folder.path());
    if (folder.path() == QDir::cleanPath(folder.root()) || above.isEmpty()) return std::nullopt;
    try {
        const CardFolder date = CardFolder::open(folder.root(), above);
        return FileCalls::caseFoldAt(date.fd());
    } catch (const IOError&) {
        return std::nullopt;
    }
}

bool gone(const CardFolder& folder)
{
    if (folder.fd() < 0) return false;
    if (!FileCalls::linkedIdOf(folder.fd())) return true;
    try {
        CardFolder::open(folder.root(), folder.path());
    } catch (const IOError& e) {
        return e.code == ENOENT || e.code == ENOTDIR;
    }
    return false;
}

bool holdsFolder(const CardFolder& above, const CardFolder& below)
{
    const UniqueFd parent(::openat(below.fd(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return false;
    const std::optional<FolderIdentity> held = FolderIdentity::of(parent.get());
    if (!held) return false;
    if (above.identity().proves(*held)) return true;
    if (held->tellsFoldersApart() || above.identity().tellsFoldersApart()) return false;
    const std::optional<FileCalls::MountedId> there = FileCalls::mountedIdOf(above.fd());
    const std::optional<FileCalls::MountedId> here = FileCalls::mountedIdOf(parent.get());
    return there && here && *there == *here;
}

} // namespace tarvo::HeldReads
