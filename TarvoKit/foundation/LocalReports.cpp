/*
 * Mirrors a card's report and checksum-history folders into a reports folder on this computer.
 * sync picks the source card, checks the names, then replaces entry by entry through removeEntry
 * and copyItem, which recurses through folders and hands regular files to copyFile. The helpers
 * report failure by throwing IOError, which sync turns into a log line and an empty result. The
 * root path and the on/off switch are process-wide, worked out on first use unless set earlier,
 * and share one mutex.
 */
#include "foundation/LocalReports.h"

#include "foundation/IO.h"
#include "foundation/Layout.h"
#include "platform/SystemLog.h"
#include "platform/FileCalls.h"
#include "platform/XdgPaths.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// GoogleTest's entry to its test registry. A weak reference: it is null unless the program that
// runs is a test program, which is how a test run is told apart from real use.
extern void tarvoTestHarnessProbe() __asm__("_ZN7testing8UnitTest11GetInstanceEv")
    __attribute__((weak));

namespace tarvo::LocalReports {
namespace {

// Guards both optionals below. It is not recursive, so code that holds it must not call root(),
// enabled() or their setters.
std::mutex stateLock;
// Empty means not worked out yet; a setRoot that comes first means the environment is never
// consulted for it.
std::optional<QString> rootValue;
std::optional<bool> enabledValue;

QString computeRoot()
{
    // List order is precedence, and a variable set to an empty value counts as unset.
    for (const QString& name : reportsDirVariables) {
        const QByteArray value = qgetenv(name.toLatin1().constData());
        if (!value.isEmpty()) return QFile::decodeName(value);
    }
    return XdgPaths::documentsDir() + "/" + folderName;
}

QByteArray enc(const QString& path) { return QFile::encodeName(path); }

// The names in a folder, one level, in the order the file system gives them.
QStringList listFolder(const QString& path)
{
    DIR* dir = ::opendir(enc(path).constData());
    if (!dir) throw IOError(QStringLiteral("opendir"), path, errno);
    QStringList names;
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    while (const dirent* ent = ::readdir(dir)) {
        const QByteArray n(ent->d_name);
        if (n != "." && n != "..") names << QFile::decodeName(n);
        errno = 0;
    }
    // Saved before closedir, which may change errno.
    const int err = errno;
    ::closedir(dir);
    if (err != 0) throw IOError(QStringLiteral("readdir"), path, err);
    return names;
}

void copyFile(const QString& from, const QString& to, const struct stat& st)
{
    UniqueFd in(FileCalls::openForReading(from));
    if (!in) throw IOError(QStringLiteral("open"), from, errno);
    // O_EXCL refuses a name already taken, and 0600 keeps the copy private until its final mode is
    // set after the data.
    UniqueFd out(FileCalls::openFile(to, O_WRONLY | O_CREAT | O_EXCL, 0600));
    if (!out) throw IOError(QStringLiteral("open"), to, errno);
    constexpr size_t chunk = 1 << 20;
    std::vector<char> buf(chunk);
    int64_t offset = 0;
    for (;;) {
        const int64_t n = FileCalls::readAll(in.get(), buf.data(), chunk, offset);
        if (n < 0) throw IOError(QStringLiteral("read"), from, errno);
        if (n == 0) break;
        if (const int rc = FileCalls::writeAll(out.get(), buf.data(), size_t(n), offset))
            throw IOError(QStringLiteral("write"), to, rc);
        offset += n;
        // A short count is taken as the end of the file: 2.5 MiB takes reads of 1, 1 and 0.5 MiB,
        // while exactly 2 MiB needs a third read that returns 0.
        if (size_t(n) < chunk) break;
    }
    ::fchmod(out.get(), st.st_mode & 07777);
    // Set after the last write, which would otherwise move the modification time. The values come
    // from the caller's lstat, made before the file was read.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.get(), times);
    // Closed by hand rather than by the destructor, so that an error reported only at close still
    // fails the copy.
    if (const int rc = FileCalls::closeFile(out.release())) throw IOError(QStringLiteral("close"), to, rc);
}

// Removes whatever stands at path; a real folder with everything in it, a link as a link.
void removeEntry(const QString& path)
{
    struct stat st {};
    if (::lstat(enc(path).constData(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) QDir(path).removeRecursively();
    else ::unlink(enc(path).constData());
}

// One path component that stays inside the folder it is joined to.
bool isPlainName(const QString& name)
{
    // Dots inside a name are fine: "a..b" passes, while ".." and "../a" are refused.
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") &&
           !name.contains('/') && !name.contains(QChar(0));
}

} // namespace

void copyItem(const QString& from, const QString& to)
{
    // lstat, not stat, so a link is recreated with its target text unchanged and never followed.
    struct stat st {};
    if (::lstat(enc(from).constData(), &st) != 0) throw IOError(QStringLiteral("lstat"), from, errno);
    if (S_ISLNK(st.st_mode)) {
        QByteArray target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(enc(from).constData(), target.data(), size_t(target.size()));
        if (n < 0) throw IOError(QStringLiteral("readlink"), from, errno);
        target.truncate(n);
        if (::symlink(target.constData(), enc(to).constData()) != 0)
            throw IOError(QStringLiteral("symlink"), to, errno);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        // Owner-writable at first: a source folder of mode 0555 copied with its own mode straight
        // away could refuse its entries.
        if (::mkdir(enc(to).constData(), 0700) != 0) throw IOError(QStringLiteral("mkdir"), to, errno);
        for (const QString& name : listFolder(from)) copyItem(from + "/" + name, to + "/" + name);
        ::chmod(enc(to).constData(), st.st_mode & 07777);
        // Last, because adding entries changes a folder's modification time.
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, enc(to).constData(), times, 0);
        return;
    }
    if (S_ISREG(st.st_mode)) {
        copyFile(from, to, st);
        return;
    }
    // Devices, pipes and sockets hold nothing that can be copied as a file.
    throw IOError(QStringLiteral("copy"), from, ENOTSUP);
}

QString defaultRoot() { return computeRoot(); }

QString root()
{
    std::lock_guard<std::mutex> guard(stateLock);
    if (!rootValue) rootValue = computeRoot();
    return *rootValue;
}

void setRoot(const QString& path)
{
    std::lock_guard<std::mutex> guard(stateLock);
    rootValue = path;
}

bool enabled()
{
    std::lock_guard<std::mutex> guard(stateLock);
    // The weak symbol's address is null when no test library is linked in. A value given to
    // setEnabled beforehand wins.
    if (!enabledValue) enabledValue = (&tarvoTestHarnessProbe == nullptr);
    return *enabledValue;
}

void setEnabled(bool on)
{
    std::lock_guard<std::mutex> guard(stateLock);
    enabledValue = on;
}

std::optional<QString> sync(const QString& date, const QString& cardName,
                            const QStringList& cardPaths, const LogFn& log)
{
    if (!enabled()) return std::nullopt;
    // Points into cardPaths; list order decides, and later cards are not looked at once one
    // matches.
    const QString* source = nullptr;
    for (const QString& card : cardPaths) {
        if (FileCalls::exists(card + "/" + Layout::reportDirName)) {
            source = &card;
            break;
        }
    }
    if (!source) return std::nullopt;
    const QString target = root() + "/" + date + "/" + cardName;
    // The name check runs before mkdirs, so a refused name creates nothing.
    try {
        // Both names come from records on disks; neither may lead outside the reports folder.
        if (!isPlainName(date) || !isPlainName(cardName))
            throw IOError(QStringLiteral("not a folder name: ") + (isPlainName(date) ? cardName : date));
        for (const QString& folder : {Layout::reportDirName, Layout::mhlDirName}) {
            const QString from = *source + "/" + folder;
            if (!FileCalls::exists(from)) continue;
            const QString to = target + "/" + folder;
            IO::mkdirs(to);
            // Works through what the source holds now; an entry found only in the target stays
            // there.
            for (const QString& name : listFolder(from)) {
                if (name.startsWith('.')) continue;
                // copyItem needs a free name: its mkdir, symlink and exclusive open all fail on an
                // existing one.
                removeEntry(to + "/" + name);
                copyItem(from + "/" + name, to + "/" + name);
            }
        }
        return target;
    } catch (const std::exception& e) {
        // Entries copied before the failure stay in place; the caller just gets no folder back.
        const QString why = QString::fromUtf8(e.what());
        if (log) log("local copy of the report: " + why);
        systemLog(QStringLiteral("Local copy of the report failed: ") + why);
        return std::nullopt;
    }
}

} // namespace tarvo::LocalReports
