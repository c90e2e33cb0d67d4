// The start rule of the application model: what keeps a start from going (destinations, the
// LUT and proxy folder, the space on each disk, the cards' inspections), the space check of the
// ticked cards and the queued jobs, and the start bar's texts.

#include "model/AppModel.h"

#include "job/Job.h"
#include "job/QueueRules.h"
#include "model/JobItem.h"
#include "settings/ProxyPreflight.h"

#include <QDir>
#include <QHash>
#include <QVariantMap>

#include <algorithm>

namespace tarvoapp {

namespace {

// The first ticked card whose inspection found that it cannot be backed up (it does not answer,
// it cannot be read, a name on it is not valid UTF-8), as its tile says: a start would only fail
// on it, so the start and the queue say so too. Several ticked cards: the card is named.
std::optional<QString> cardProblem(const AppModel& m)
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

std::optional<QString> AppModel::lutProblem() const
{
    const auto lut = tarvo::ProxyPreflight::lutInUse(settings_.proxy, settings_.analyzeClips);
    const std::optional<bool> known = lut == lutChecked_ ? lutExists_ : std::nullopt;
    return tarvo::ProxyPreflight::blocking(settings_.proxy, settings_.analyzeClips, known);
}

std::optional<QString> AppModel::proxyFolderProblem() const
{
    const auto folder = settings_.proxy.enabled ? settings_.proxy.extraFolder : std::nullopt;
    const std::optional<bool> known = folder == folderChecked_ ? folderExists_ : std::nullopt;
    return tarvo::ProxyPreflight::extraFolderBlocking(settings_.proxy, known);
}

// ---- Start rule and busy work

bool AppModel::needsDestinations() const
{
    for (const QString& p : selectedInOrder())
        if (!appendChosen(p)) return true;
    return false;
}

std::optional<QString> AppModel::startProblem() const
{
    if (terminating_) return std::nullopt;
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
            return name + QStringLiteral(" is not connected.");
        }
    }
    return std::nullopt;
}

bool AppModel::canStart() const
{
    if (terminating_ || starting_) return false;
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

QList<tarvo::SpaceTarget> AppModel::spaceTargets() const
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

QList<tarvo::TargetDemand> AppModel::demands(const QString& path) const
{
    const auto it = insights_.constFind(path);
    const std::optional<tarvo::CardInsight> insight =
        it == insights_.constEnd() ? std::nullopt : std::optional<tarvo::CardInsight>(*it);
    if (appendChosen(path) && insight && insight->match)
        return tarvo::SpaceCheck::forAppend(*insight->match, settings_.proxy, tools_, spaceTargets(), std::nullopt,
                                            insight->finishCardBytes);
    return tarvo::SpaceCheck::forCard(insight, usedBytes(path), settings_.proxy, tools_, spaceTargets(), std::nullopt);
}

QList<tarvo::SpaceProblem> AppModel::spaceProblems() const
{
    // The ticked cards; what queued jobs still have to write joins them with the queue of jobs.
    QList<tarvo::VolumeDemand> all;
    for (const QString& p : selectedInOrder())
        for (const tarvo::TargetDemand& d : demands(p)) all << d.first;
    // What the unfinished jobs still have to write.
    using Phase = tarvo::JobStatus::Phase;
    for (const auto& job : jobs_) {
        const tarvo::JobStatus& st = job->status();
        if (tarvo::JobStatus::isFinished(st.phase)) continue;
        for (const tarvo::TargetDemand& pair : job->spaceDemands) {
            tarvo::VolumeDemand d = pair.first;
            int64_t written = 0;
            if (pair.second && st.copy && *pair.second >= 0 && *pair.second < st.copy->writtenBytes.size())
                written = st.copy->writtenBytes[*pair.second];
            switch (st.phase) {
            case Phase::copying:
            case Phase::flushing:
            case Phase::verifying:
            case Phase::reporting: d.need.card = std::max<int64_t>(0, d.need.card - written); break;
            case Phase::analyzing:
            case Phase::proxies:
            case Phase::finishingVerification: d.need.card = 0; break;
            default: break;
            }
            all << d;
        }
    }
    if (all.isEmpty()) return {};
    QHash<QString, int64_t> free;
    for (const QString& root : settings_.destRoots) {
        const auto it = destStatus_.constFind(root);
        if (it != destStatus_.constEnd() && it->exists && it->volume) free.insert(*it->volume, it->free);
    }
    return tarvo::SpacePlanner::check(all, free);
}

std::optional<QString> AppModel::startEstimateText() const
{
    const std::optional<int64_t> bytes = selectedBytes();
    if (!bytes || *bytes < 1) return std::nullopt;
    QList<tarvo::Clip> clips;
    for (const QString& p : selectedInOrder()) {
        const auto it = insights_.constFind(p);
        if (it != insights_.constEnd()) clips << it->clips;
    }
    const std::optional<double> seconds =
        rates_.estimate(*bytes, clips, settings_.verify, settings_.analyzeClips, settings_.proxy);
    return tarvo::RateMemory::startText(seconds, settings_.proxy.enabled, &tarvo::JobProgress::etaText);
}

bool AppModel::startQueues() const
{
    // Verify-backup jobs do not hold new backups back.
    for (const auto& w : work_) {
        if (dynamic_cast<const VerifyItem*>(w.get())) continue;
        const QString phase = w->phase();
        if (phase == QStringLiteral("waiting") || phase == QStringLiteral("checking") || phase == QStringLiteral("copying") ||
            phase == QStringLiteral("flushing") || phase == QStringLiteral("verifying"))
            return true;
        if (settings_.oneJobAtATime) {
            const auto p = tarvo::JobStatus::phaseFromRawValue(phase);
            if (!p || !tarvo::JobStatus::isFinished(*p)) return true;
        }
    }
    return false;
}

bool AppModel::copyRunning() const
{
    QList<tarvo::JobStatus::Phase> phases;
    for (const auto& w : work_)
        if (const auto p = tarvo::JobStatus::phaseFromRawValue(w->phase())) phases << *p;
    return tarvo::QueueRules::measureBlocked(phases);
}

bool AppModel::anyBusy() const
{
    for (const auto& w : work_)
        if (w->isBusy()) return true;
    return dayReportsRunning_ > 0 || makingSummary_;
}


QString AppModel::startCounts() const
{
    const int n = selectedCount();
    if (n == 0) return StartBar::pickACard;
    return StartBar::counts(n, int(settings_.destRoots.size()));
}

QString AppModel::startSize() const
{
    if (selectedCount() == 0) return QString();
    return StartBar::sizePiece(selectedBytes());
}

QString AppModel::startMessage() const { return StartBar::message(startProblem(), starting_).value_or(QString()); }

bool AppModel::startMessageIsProblem() const { return StartBar::messageIsProblem(startProblem()); }

QString AppModel::startButtonTitle() const { return StartBar::buttonTitle(startQueues()); }

QString AppModel::startHint() const { return StartBar::hint(canStart()); }

QVariantList AppModel::spaceProblemList() const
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

// ---- The folder a start claims

QSet<QString> AppModel::foldersKnownTaken(const QString& date) const
{
    QSet<QString> taken;
    if (date.isEmpty()) return taken;
    // Only a run that copied (it has a report) took its folder; one refused before stays off.
    for (const auto& item : jobs_) {
        if (!item->job || !item->isFinished() || item->job->config().appendInto || !item->job->heldReport()) continue;
        if (const std::optional<tarvo::TarvoPlan> plan = item->job->plan(); plan && plan->date == date)
            taken.insert(plan->cardName);
    }
    QStringList dayFolders;
    for (const QString& root : settings_.destRoots)
        dayFolders << QDir::cleanPath(root + QLatin1Char('/') + date) + QLatin1Char('/');
    const auto under = [&](const QString& folder) -> std::optional<QString> {
        const QString clean = QDir::cleanPath(folder);
        for (const QString& day : dayFolders)
            if (clean.startsWith(day) && !clean.mid(day.size()).contains(QLatin1Char('/'))) return clean.mid(day.size());
        return std::nullopt;
    };
    for (auto it = foldersSeen_.constBegin(); it != foldersSeen_.constEnd(); ++it)
        if (it.value())
            if (const auto name = under(it.key())) taken.insert(*name);
    // The folders earlier backups of this day wrote there (also one another window made).
    if (history_)
        for (const tarvo::HistoryEntry& e : *history_)
            for (const tarvo::HistoryDestination& d : e.destinations)
                if (const auto name = under(d.cardPath); name && !name->isEmpty()) taken.insert(*name);
    return taken;
}

// ---- Quitting

} // namespace tarvoapp
