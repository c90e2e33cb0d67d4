#include "foundation/Layout.h"

#include "foundation/Messages.h"
#include "platform/FileCalls.h"
#include "platform/PathText.h"
#include "platform/VolumeFacts.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::Layout {

QString today() { return dateName(QDateTime::currentDateTime()); }

QString dateName(const QDateTime& at)
{
    return QLocale::c().toString(at.toLocalTime().date(), dateFormat);
}

QString sanitize(const QString& name)
{
    // Every slash, colon and backslash goes, also one that a combining mark follows: a slash
    // left in the name would make it a path of several folders. NUL ends a name at the system
    // call and goes too.
    QString s = name;
    for (QChar& c : s) {
        if (c == '/' || c == ':' || c == '\\' || c == QChar(0)) c = '_';
    }
    s = s.trimmed();
    if (s.isEmpty() || s == QStringLiteral(".") || s == QStringLiteral("..")) return fallbackCardName;
    const QString lower = s.toLower();
    for (const QString& reserved : {reportDirName, proxyDirName, mhlDirName}) {
        if (lower == reserved.toLower()) return s + '_';
    }
    return s;
}

QString defaultCardName(const QString& source, const SystemRoots& roots)
{
    const QString standard = QDir::cleanPath(QDir(source).absolutePath());
    if (const auto m = VolumeFacts::mount(standard, roots)) {
        if (trimmingTrailingSlash(QDir::cleanPath(m->mountPoint)) == standard) {
            const auto name = VolumeFacts::volumeName(standard, roots);
            if (name && !name->isEmpty()) return sanitize(*name);
        }
    }
    const QString last = standard == QStringLiteral("/") ? standard
                                                          : standard.mid(standard.lastIndexOf('/') + 1);
    return sanitize(last);
}

QString uniqueCardFolder(const QStringList& roots, const QString& date, const QString& name)
{
    QString candidate = name;
    int counter = 2;
    for (;;) {
        bool taken = false;
        for (const QString& root : roots) {
            // A dangling link holds the name too: nothing could be created there.
            if (FileCalls::existsNoFollow(root + "/" + date + "/" + candidate)) {
                taken = true;
                break;
            }
        }
        if (!taken) return candidate;
        candidate = name + "_" + QString::number(counter++);
    }
}

int firstCounter(const QString& name, const QString& first)
{
    if (!first.isEmpty() && first != name && first.startsWith(name + "_")) {
        bool ok = false;
        const int n = first.mid(name.size() + 1).toInt(&ok);
        if (ok && n >= 2 && QString::number(n) == first.mid(name.size() + 1)) return n;
    }
    return 1;
}

QString candidateName(const QString& name, int counter)
{
    return counter == 1 ? name : name + "_" + QString::number(counter);
}

std::optional<QString> dateFolderRefusal(const QString& folder)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0) return std::nullopt;
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return Msg::dateFolderNotAFolder(folder, S_ISLNK(st.st_mode));
}

} // namespace tarvo::Layout
