#include "foundation/Layout.h"

#include "foundation/Messages.h"
#include "platform/FileCalls.h"
#include "platform/PathText.h"
#include "platform/VolumeFacts.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <memory>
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

QString uniqueCardFolder(const QStringList& roots, const QString& date, const QString& name, const RootSteps& onEachRoot)
{
    // Each root gives the first counter from `counter` on whose name it does not hold; the name is
    // free on every root once all of them give the same.
    std::vector<bool> asked(size_t(roots.size()), true);
    int counter = 1;
    for (;;) {
        auto found = std::make_shared<std::vector<int>>(size_t(roots.size()), counter);
        std::vector<std::function<void()>> steps(size_t(roots.size()));
        for (qsizetype r = 0; r < roots.size(); ++r) {
            if (!asked[size_t(r)]) continue;
            // Owns what it touches: a step left behind by its runner may come back much later.
            steps[size_t(r)] = [found, r, folder = roots[r] + "/" + date + "/", name, counter] {
                int c = counter;
                // A dangling link holds the name too: nothing could be created there.
                while (FileCalls::existsNoFollow(folder + candidateName(name, c))) ++c;
                (*found)[size_t(r)] = c;
            };
        }
        std::vector<bool> answered(steps.size(), true);
        if (onEachRoot) answered = onEachRoot(steps);
        else
            for (const auto& step : steps)
                if (step) step();
        int next = counter;
        for (size_t r = 0; r < steps.size(); ++r) {
            if (!steps[r]) continue;
            if (r >= answered.size() || !answered[r]) asked[r] = false;
            else next = std::max(next, (*found)[r]);
        }
        if (next == counter) return candidateName(name, counter);
        counter = next;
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
