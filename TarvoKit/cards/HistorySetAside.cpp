// The files of a card history set aside in this process (the document, its journal, the note of
// records a run could not write): moved under a dated name, kept until the window names them, and
// told at once to whoever watches.

#include "cards/HistoryStore.h"

#include "foundation/Errors.h"
#include "foundation/IO.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QLocale>

#include <mutex>

namespace tarvo {

namespace {

// The files set aside in this process that the window has not named yet, and who wants to know
// at once; never destroyed.
struct SetAsideList {
    std::mutex gate;
    QStringList paths;
    int lastWatch = 0;
    QHash<int, std::function<void(const QString&)>> watchers;
};

SetAsideList& setAsideList()
{
    static auto* list = new SetAsideList;
    return *list;
}

} // namespace

int HistoryStore::watchSetAside(std::function<void(const QString& folder)> watcher)
{
    SetAsideList& list = setAsideList();
    std::lock_guard guard(list.gate);
    list.watchers.insert(++list.lastWatch, std::move(watcher));
    return list.lastWatch;
}

void HistoryStore::unwatchSetAside(int id)
{
    SetAsideList& list = setAsideList();
    std::lock_guard guard(list.gate);
    list.watchers.remove(id);
}

QStringList HistoryStore::takeSetAside() const
{
    const QString prefix = folder_ + QLatin1Char('/');
    SetAsideList& list = setAsideList();
    std::lock_guard guard(list.gate);
    QStringList taken;
    list.paths.removeIf([&](const QString& path) {
        if (!path.startsWith(prefix)) return false;
        taken.append(path);
        return true;
    });
    return taken;
}

std::optional<QString> HistoryStore::setAside(const QString& path) const
{
    const QString stamp = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = path + QStringLiteral(".corrupt-") + stamp;
    // An earlier damaged file set aside in the same second stays: the next free number wins.
    for (int n = 0; n < 10000; ++n) {
        const QString target = n == 0 ? base : base + QLatin1Char('-') + QString::number(n);
        try {
            // A rename never opens what it moves: a FIFO, a folder or a link moves as it is.
            IO::renameNoReplace(path, target);
        } catch (const FileExists&) {
            continue;
        } catch (const IOError& e) {
            say(QStringLiteral("history: ") + e.description());
            return std::nullopt;
        }
        say(QStringLiteral("history: damaged ") + QFileInfo(path).fileName() + QStringLiteral(" set aside as ") + target);
        SetAsideList& list = setAsideList();
        QList<std::function<void(const QString&)>> watchers;
        {
            std::lock_guard guard(list.gate);
            list.paths.append(target);
            watchers = list.watchers.values();
        }
        // Told outside the gate: a watcher may take the list at once.
        for (const auto& watcher : watchers) watcher(folder_);
        return target;
    }
    return std::nullopt;
}

} // namespace tarvo
