#include "model/PickerStart.h"

#include "model/ConcurrentQueue.h"
#include "model/ModelParts.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <mutex>

namespace tarvoapp::PickerStart {

bool prefersMedia(PickerKind kind) { return kind == PickerKind::source; }

QString folder(const std::optional<QString>& last, bool preferMedia, const QStringList& mediaBases, const QString& home,
               const std::function<bool(const QString&)>& isFolder,
               const std::function<bool(const QString&)>& holdsEntries)
{
    if (last && !last->isEmpty() && isFolder(*last)) return *last;
    if (preferMedia)
        for (const QString& base : mediaBases) {
            QString b = base;
            while (b.size() > 1 && b.endsWith(QLatin1Char('/'))) b.chop(1);
            if (!b.isEmpty() && holdsEntries(b)) return b;
        }
    return home;
}

QString rememberedFolder(const QString& picked, bool pickedFile)
{
    // Text only: the picker has just shown the path, there is nothing to ask the disk.
    return pickedFile ? QFileInfo(picked).absolutePath() : picked;
}

QString acceptLabel(PickerKind kind)
{
    switch (kind) {
    case PickerKind::verifyBackup: return QStringLiteral("Verify");
    case PickerKind::dayReport: return QStringLiteral("Day report");
    case PickerKind::summaryReport: return QStringLiteral("Save here");
    default: return QString();
    }
}

} // namespace tarvoapp::PickerStart

namespace tarvoapp {

struct PickerStarts::State {
    QString home;
    QStringList mediaBases;
    PickerStarts::Probe isFolder;
    PickerStarts::Probe holdsEntries;
    std::mutex mutex;
    QHash<PickerKind, QString> last;     // the folder each picker was left in
    QHash<PickerKind, QString> answers;  // where each opens, as last worked out
    QHash<PickerKind, quint64> turn;     // bumped by every remember: older answers are dropped
    QSet<PickerKind> asking;             // a question runs
    QSet<PickerKind> again;              // asked for while one ran
};

PickerStarts::PickerStarts(QString home, QStringList mediaBases, Probe isFolder, Probe holdsEntries)
    : state_(std::make_shared<State>())
{
    state_->home = std::move(home);
    state_->mediaBases = std::move(mediaBases);
    // A remembered folder may lie on a disk that has stopped answering: it is asked from a child
    // process first, so that no thread of this one waits on it for good.
    // The look itself is made through the disk's door, bounded (lookOnDisk): a disk that answers
    // the child and holds the next call holds no thread of the window.
    state_->isFolder = isFolder ? std::move(isFolder) : Probe([](const QString& p) {
        return lookOnDisk<bool>(p, [p] { return QFileInfo(p).isDir(); }).value_or(false);
    });
    state_->holdsEntries = holdsEntries ? std::move(holdsEntries) : Probe([](const QString& p) {
        return lookOnDisk<bool>(p, [p] { return QFileInfo(p).isDir() && !QDir(p).isEmpty(); }).value_or(false);
    });
}

QString PickerStarts::start(PickerKind kind) const
{
    std::lock_guard lock(state_->mutex);
    if (const auto it = state_->answers.constFind(kind); it != state_->answers.constEnd()) return *it;
    if (const auto it = state_->last.constFind(kind); it != state_->last.constEnd()) return *it;
    return state_->home;
}

void PickerStarts::remember(PickerKind kind, const QString& folder)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->last.insert(kind, folder);
        // The picker has just shown the folder: it is where the next one opens until the disk
        // says otherwise.
        state_->answers.insert(kind, folder);
        ++state_->turn[kind];
    }
    ask(kind);
}

void PickerStarts::refresh()
{
    QList<PickerKind> kinds;
    {
        std::lock_guard lock(state_->mutex);
        for (PickerKind k : {PickerKind::source, PickerKind::destination, PickerKind::verifyBackup,
                             PickerKind::summaryReport, PickerKind::dayReport, PickerKind::proxyFolder, PickerKind::lut,
                             PickerKind::tool})
            if (state_->last.contains(k) || PickerStart::prefersMedia(k)) kinds << k;
    }
    for (PickerKind k : kinds) ask(k);
}

void PickerStarts::ask(PickerKind kind) { askWith(state_, kind); }

void PickerStarts::askWith(const std::shared_ptr<State>& state_, PickerKind kind)
{
    std::optional<QString> last;
    quint64 turn = 0;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->asking.contains(kind)) {
            state_->again.insert(kind);
            return;
        }
        state_->asking.insert(kind);
        if (const auto it = state_->last.constFind(kind); it != state_->last.constEnd()) last = *it;
        turn = state_->turn.value(kind);
    }
    // A thread of its own for each question: one stuck on a disk holds up no other picker, and
    // it keeps only the shared state alive, never the owner.
    ConcurrentQueue(QStringLiteral("app.picker")).async([state = state_, kind, last, turn] {
        const QString found = PickerStart::folder(last, PickerStart::prefersMedia(kind), state->mediaBases, state->home,
                                                  state->isFolder, state->holdsEntries);
        bool again = false;
        {
            std::lock_guard lock(state->mutex);
            if (state->turn.value(kind) == turn) state->answers.insert(kind, found);
            state->asking.remove(kind);
            again = state->again.remove(kind) || state->turn.value(kind) != turn;
        }
        if (!again) return;
        // Asked again (or a new folder remembered) while this question ran: one more round.
        askWith(state, kind);
    });
}

} // namespace tarvoapp
