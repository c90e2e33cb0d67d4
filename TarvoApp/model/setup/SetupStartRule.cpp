// The start rule of the setup column: what keeps a start from going (destinations, the LUT and
// proxy folder, the space on each disk, the cards' inspections), the space check of the ticked
// cards and the queued jobs, and the start bar's texts.

#include "model/setup/SetupColumn.h"

#include "model/queue/JobItem.h"
#include "cards/CardRules.h"
#include "job/QueueRules.h"
#include "settings/ProxyPreflight.h"
#include <QSet>

#include <QHash>
#include <QVariantMap>

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarvoapp {

namespace {

// The first ticked card whose inspection found that it cannot be backed up (it does not answer,
// it cannot be read, a name on it is not valid UTF-8), as its tile says: a start would only fail
// on it, so the start and the queue say so too. Several ticked cards: the card is named.
std::optional<QString> cardProblem(const SetupColumn& m)
{
    const QStringList ticked = m.selectedInOrder();
    for (const QString& p : ticked) {
        const auto it = m.insights().constFind(p);
        if (it == m.insights().constEnd() || !it->error || m.isInspecting(p)) continue;
        return ticked.size() > 1 ? m.defaultName(p) + QStringLiteral(": ") + *it->error : *it->error;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> SetupColumn::lutProblem() const
{
    const auto lut = tarvo::ProxyPreflight::lutInUse(settings_.proxy, settings_.analyzeClips);
    const auto known = lut == lutChecked_ ? lutPresence_ : std::nullopt;
    return tarvo::ProxyPreflight::blocking(settings_.proxy, settings_.analyzeClips, known);
}

std::optional<QString> SetupColumn::proxyFolderProblem() const
{
    const auto folder = settings_.proxy.enabled ? settings_.proxy.extraFolder : std::nullopt;
    const auto known = folder == folderChecked_ ? folderPresence_ : std::nullopt;
    return tarvo::ProxyPreflight::extraFolderBlocking(settings_.proxy, known);
}

bool SetupColumn::needsDestinations() const
{
    for (const QString& p : selectedInOrder())
        if (!appendChosen(p)) return true;
    return false;
}

std::optional<QString> SetupColumn::startProblem() const
{
    if (quit_->terminating()) return std::nullopt;
    if (const auto p = cardProblem(*this)) return p;
    if (const auto p = lutProblem()) return p;
    if (const auto p = proxyFolderProblem()) return p;
    // Only cards that are still listed count: a ticked card that went away is no card to start.
    if (!selectedInOrder().isEmpty() && needsDestinations()) {
        if (settings_.destRoots.isEmpty()) return QStringLiteral("Add a destination disk.");
        for (const QString& root : settings_.destRoots) {
            const auto it = destStatus_.constFind(root);
            if (it == destStatus_.constEnd() || it->exists || it->checking) continue;
            QString name = root;
            while (name.size() > 1 && name.endsWith(QLatin1Char('/'))) name.chop(1);
            name = name.section(QLatin1Char('/'), -1);
            if (name.isEmpty()) name = root;
            return DestinationTile::notThere(name, *it);
        }
    }
    return std::nullopt;
}

bool SetupColumn::canStart() const
{
    if (quit_->terminating() || starting_) return false;
    if (selectedInOrder().isEmpty()) return false;
    if (needsDestinations()) {
        if (settings_.destRoots.isEmpty()) return false;
        for (const QString& root : settings_.destRoots) {
            const auto it = destStatus_.constFind(root);
            if (it == destStatus_.constEnd() || !it->exists) return false;
        }
    }
    if (lutProblem() || proxyFolderProblem() || cardProblem(*this)) return false;
    for (const tarvo::SpaceProblem& p : spaceProblems())
        if (p.severity == tarvo::SpaceSeverity::blocking) return false;
    return true;
}

QList<tarvo::SpaceTarget> SetupColumn::spaceTargets() const
{
    QList<tarvo::SpaceTarget> targets;
    for (const QString& root : settings_.destRoots) {
        const auto it = destStatus_.constFind(root);
        if (it == destStatus_.constEnd() || !it->exists || !it->volume) continue;
        QString label = it->label.value_or(DestinationTile::name(root));
        if (label.isEmpty()) label = root;
        targets << tarvo::SpaceTarget {root, *it->volume, label, it->blockSize};
    }
    return targets;
}

QList<tarvo::TargetDemand> SetupColumn::demands(const QString& path) const
{
    const auto it = insights_.constFind(path);
    const std::optional<tarvo::CardInsight> insight =
        it == insights_.constEnd() ? std::nullopt : std::optional<tarvo::CardInsight>(*it);
    return demandsWith(path, insight, appendChosen(path));
}

QList<tarvo::TargetDemand> SetupColumn::demandsWith(const QString& path, const std::optional<tarvo::CardInsight>& insight,
                                                    bool append) const
{
    if (append && insight && insight->match)
        return tarvo::SpaceCheck::forAppend(*insight->match, settings_.proxy, tools_, spaceTargets(), std::nullopt,
                                            insight->finishCardBytes);
    return tarvo::SpaceCheck::forCard(insight, usedBytes(path), settings_.proxy, tools_, spaceTargets(), std::nullopt);
}

QList<tarvo::SpaceProblem> SetupColumn::spaceProblems() const
{
    // The ticked cards; what queued jobs still have to write joins them with the queue of jobs.
    // A ticked card already being backed up is no new card to place: its job counts what it still
    // has to write, and the disks' free space already lacks what it wrote.
    QList<tarvo::VolumeDemand> all;
    for (const QString& p : selectedInOrder()) {
        if (queue_->runningJobOf(p)) continue;
        for (const tarvo::TargetDemand& d : demands(p)) all << d.first;
    }
    // What the unfinished jobs still have to write.
    all << queue_->demandsLeft();
    if (all.isEmpty()) return {};
    QHash<QString, int64_t> free;
    for (const QString& root : settings_.destRoots) {
        const auto it = destStatus_.constFind(root);
        if (it != destStatus_.constEnd() && it->exists && it->volume) free.insert(*it->volume, it->free);
    }
    return tarvo::SpacePlanner::check(all, free);
}

std::optional<QString> SetupColumn::startEstimateText() const
{
    const std::optional<int64_t> bytes = selectedBytes();
    if (!bytes || *bytes < 1) return std::nullopt;
    QList<tarvo::Clip> clips;
    for (const QString& p : selectedInOrder()) {
        const auto it = insights_.constFind(p);
        if (it == insights_.constEnd()) continue;
        // An append analyses the clips of the files it adds, not the card's that the first backup
        // analysed already (a finish of an interrupted backup is counted whole, as its bytes are
        // when what it still writes is not known).
        if (appendChosen(p) && it->match && !it->match->entry.unfinished) clips << tarvo::AppendRules::addedClips(*it->match);
        else clips << it->clips;
    }
    const std::optional<double> seconds =
        queue_->rates().estimate(*bytes, clips, settings_.verify, settings_.analyzeClips, settings_.proxy);
    return tarvo::RateMemory::startText(seconds, settings_.proxy.enabled, &tarvo::JobProgress::etaText);
}

QStringList SetupColumn::startRoots(const std::optional<tarvo::CardInsight>& insight, bool append) const
{
    QStringList roots;
    if (append && insight && insight->match) {
        for (const tarvo::HistoryDestination& d : tarvo::AppendRules::destinations(insight->match->entry))
            roots << tarvo::QueueRules::trimmed(d.root);
    } else {
        for (const QString& root : settings_.destRoots) roots << tarvo::QueueRules::trimmed(root);
    }
    roots.removeDuplicates();
    return roots;
}

int SetupColumn::startDisks() const
{
    // With no card ticked, what a start would write to is the destinations.
    const QStringList selected = selectedInOrder();
    if (selected.isEmpty()) return int(startRoots(std::nullopt, false).size());
    QSet<QString> disks;
    for (const QString& path : selected)
        for (const QString& root : startRoots(startInsight(path), appendChosenAtStart(path))) disks.insert(root);
    return int(disks.size());
}

QString SetupColumn::startCounts() const
{
    const int n = selectedCount();
    if (n == 0) return StartBar::pickACard;
    return StartBar::counts(n, startDisks());
}

QString SetupColumn::startSize() const
{
    if (selectedCount() == 0) return QString();
    return StartBar::sizePiece(selectedBytes());
}

QString SetupColumn::startMessage() const { return StartBar::message(startProblem(), starting_).value_or(QString()); }

bool SetupColumn::startMessageIsProblem() const { return StartBar::messageIsProblem(startProblem()); }

QString SetupColumn::startButtonTitle() const { return StartBar::buttonTitle(queue_->startQueues()); }

QString SetupColumn::startHint() const { return StartBar::hint(canStart()); }

QVariantList SetupColumn::spaceProblemList() const
{
    QVariantList out;
    for (const tarvo::SpaceProblem& p : spaceProblems()) {
        QVariantMap m;
        m[QStringLiteral("text")] = p.text;
        m[QStringLiteral("blocking")] = p.severity == tarvo::SpaceSeverity::blocking;
        out << m;
    }
    return out;
}

bool SetupColumn::answer(double within, std::function<bool()> question)
{
    struct Box {
        std::mutex mutex;
        std::condition_variable done;
        bool answered = false;
        bool value = false;
    };
    auto box = std::make_shared<Box>();
    // A thread of its own: a question stuck in the kernel can never hold up the next one.
    std::thread([box, question = std::move(question)] {
        pthread_setname_np(pthread_self(), "app.answer");
        bool value = false;
        try {
            value = question();
        } catch (...) {
            value = false;
        }
        std::lock_guard lock(box->mutex);
        box->value = value;
        box->answered = true;
        box->done.notify_all();
    }).detach();
    std::unique_lock lock(box->mutex);
    const auto limit = std::chrono::duration<double>(std::max(within, 0.0));
    if (!box->done.wait_for(lock, limit, [&] { return box->answered; })) return false;
    return box->value;
}

} // namespace tarvoapp
