/*
 * Finds the support folder and fills a new one, once, from an older one. The folder lookups go
 * back to movedFolder, so a settings variable both moves the support folder and takes the older
 * ones out of the search, the lock path and the migration. The copy is built in a hidden work
 * folder beside the target and renamed into place at the end, so another process sees no
 * half-filled support folder.
 */
#include "foundation/AppSupport.h"

#include "foundation/IO.h"
#include "foundation/LocalReports.h"
#include "platform/FileCalls.h"
#include "platform/PathText.h"
#include "platform/SysError.h"
#include "platform/XdgPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>

namespace tarvo {

namespace AppSupport {
namespace {

// The first settings-folder variable that is set and not empty, exactly as given.
std::optional<QString> movedFolder()
{
    // The list order decides, and a variable set to nothing counts as unset: with
    // KESTRIX_SETTINGS_DIR empty and TARVO_SETTINGS_DIR=/x the answer is /x.
    for (const QString& name : settingsDirVariables) {
        const QByteArray value = qgetenv(name.toLatin1().constData());
        if (!value.isEmpty()) return QFile::decodeName(value);
    }
    return std::nullopt;
}

std::optional<QString> olderFolder(const QString& name)
{
    if (movedFolder()) return std::nullopt;
    return XdgPaths::dataHome() + "/" + name;
}

void say(const LogFn& log, const QString& line)
{
    // Calling an empty std::function would throw, and the log is optional.
    if (log) log(line);
}


} // namespace

QString folder()
{
    if (auto moved = movedFolder()) return *moved;
    return XdgPaths::dataHome() + "/" + folderName;
}

std::optional<QString> oldFolder() { return olderFolder(oldFolderName); }

std::optional<QString> brellumFolder() { return olderFolder(brellumFolderName); }

QString lockFolder()
{
    // The lock files stay in the oldest product's folder, so that every version running on this
    // machine takes the same locks.
    if (auto old = oldFolder()) return *old + "/locks";
    return folder() + "/locks";
}

QStringList searchFolders()
{
    QStringList out{folder()};
    if (auto b = brellumFolder()) out << *b;
    if (auto o = oldFolder()) out << *o;
    return out;
}

bool migrateFromTarvo(const LogFn& log)
{
    QStringList candidates;
    if (auto b = brellumFolder()) candidates << *b;
    if (auto o = oldFolder()) candidates << *o;
    for (const QString& candidate : candidates) {
        // The first name found ends the search, whatever its copy returns: Tarvo is not tried
        // after a Brellum folder that could not be copied.
        if (FileCalls::existsNoFollow(candidate) || FileCalls::exists(candidate))
            return copyOldFolder(candidate, folder(), log);
    }
    return false;
}

bool copyOldFolder(const QString& oldPath, const QString& newPath, const LogFn& log)
{
    // An existing support folder is never touched.
    if (FileCalls::existsNoFollow(newPath)) return false;
    if (!QFileInfo(oldPath).isDir()) return false;

    // In the same parent as the target, so that the closing rename stays within one folder; the
    // random digits keep two processes copying at once apart.
    const QString work = parentFolder(newPath) + "/." + lastComponent(newPath) + ".copying-" +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower();

    auto fail = [&](const QString& why) {
        QDir(work).removeRecursively();
        say(log, "could not copy the settings from " + oldPath + " to " + newPath + ": " + why);
        return false;
    };

    try {
        IO::mkdirs(work);
    } catch (const IOError& e) {
        return fail(e.description());
    }

    QStringList names;
    {
        DIR* dir = ::opendir(QFile::encodeName(oldPath).constData());
        if (!dir) return fail(systemErrorText(errno));
        while (const dirent* ent = ::readdir(dir)) {
            const QByteArray n(ent->d_name);
            if (n == "." || n == "..") continue;
            names << QFile::decodeName(n);
        }
        ::closedir(dir);
    }
    // readdir gives no fixed order; sorting keeps the copy order and the list of skipped names the
    // same from run to run.
    std::sort(names.begin(), names.end());

    QStringList skipped;
    for (const QString& name : names) {
        if (notCopied.contains(name)) continue;
        try {
            LocalReports::copyItem(oldPath + "/" + name, work + "/" + name);
        } catch (const std::exception&) {
            // A half-copied entry is not kept: the name is listed as not copied instead.
            const QString partial = work + "/" + name;
            // isDir follows links, so a link to a folder must be ruled out here: removing it
            // recursively would empty the folder it points to.
            if (QFileInfo(partial).isDir() && !QFileInfo(partial).isSymLink())
                QDir(partial).removeRecursively();
            else
                QFile::remove(partial);
            skipped << name;
        }
    }

    int rc = FileCalls::renameNoReplace(work, newPath);
    // Where the exclusive rename fails for another reason than a taken name, a plain one is tried.
    // Should a filled folder appear at the target in between, rename refuses to replace it.
    if (rc != 0 && rc != EEXIST && !FileCalls::existsNoFollow(newPath)) {
        rc = ::rename(QFile::encodeName(work).constData(), QFile::encodeName(newPath).constData()) == 0
                 ? 0
                 : errno;
    }
    if (rc != 0) {
        // Another process won the race, or the move failed: the partial copy goes.
        QDir(work).removeRecursively();
        return false;
    }
    FileCalls::syncParentFolder(newPath);

    QString line = "settings copied from " + oldPath + " to " + newPath +
                   " (the old folder is left as it was; tools and locks stay there)";
    // Skipped entries are only logged; the result is still true.
    if (!skipped.isEmpty()) line += "; not copied (could not be read): " + skipped.join(", ");
    say(log, line);
    return true;
}

} // namespace AppSupport

} // namespace tarvo
