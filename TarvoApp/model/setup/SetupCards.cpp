// The cards step of the setup column: the volume rescans and the folders added by hand, the
// ticks, the card inspections and the lines their tiles read, the append choice and the card
// folder names.

#include "model/setup/SetupColumn.h"

#include "model/ConcurrentQueue.h"
#include "texts/CardTexts.h"
#include "texts/Fmt.h"
#include "texts/JobCardState.h"
#include "model/queue/JobItem.h"

#include "backups/AppendPlanner.h"
#include "cards/CardRules.h"
#include "cards/HistoryStore.h"
#include "foundation/DiskHandle.h"
#include "foundation/Errors.h"
#include "foundation/Layout.h"
#include "platform/ChildStat.h"
#include "platform/SerialQueue.h"
#include "platform/Unanswering.h"

#include <QPointer>

#include <algorithm>

namespace tarvoapp {

void SetupColumn::refreshVolumes()
{
    if (isPreview_) return;
    ++rescansPending_;
    const QStringList roots = settings_.destRoots;
    const QHash<QString, QString> known = volumeConnections_;
    const auto list = services_.listVolumes;
    const auto connectionOf = services_.connectionOf;
    QPointer<SetupColumn> guard(this);
    probeQueue_->async([=] {
        const VolumeScan scan = list(roots);
        QHash<QString, QString> connections;
        for (const tarvo::VolumeItem& v : scan.volumes) {
            // A disk that did not answer the listing's question is not asked again here.
            if (v.isDestination || tarvo::Unanswering::holds(v.path)) continue;
            if (known.contains(v.path)) connections.insert(v.path, known.value(v.path));
            else if (const auto text = connectionOf(v.path)) connections.insert(v.path, *text);
        }
        post(guard, [scan, connections](SetupColumn& m) { m.applyVolumes(scan.volumes, scan.mounted, connections); });
    });
}

void SetupColumn::applyVolumes(const QList<tarvo::VolumeItem>& found, const QSet<QString>& mounted,
                            const QHash<QString, QString>& connections)
{
    --rescansPending_;
    // A rescan (a mount notice, a card in or out): what stands on the disks is asked again.
    foldersSeen_.clear();
    if (settings_.autoDestinations) {
        QSet<QString> sources = selectedSources_;
        for (const QString& p : manualSources_) sources.insert(p);
        const QSet<QString> ignored(settings_.ignoredVolumes.begin(), settings_.ignoredVolumes.end());
        const QStringList roots =
            tarvo::Volumes::autoDestinations(settings_.destRoots, found, mounted, ignored, sources, services_.roots);
        if (roots != settings_.destRoots) {
            tarvo::AppSettings s = settings_;
            s.destRoots = roots;
            setSettings(s);
            // The destination marks of this list were made with the old roots.
            refreshVolumes();
            return;
        }
    }
    QStringList previous;
    // Each card's tick as it stands before this rescan is what a card that leaves and comes back
    // returns to (a card whose backup started was unticked by it, as one the user unticked).
    for (const tarvo::VolumeItem& v : volumes_) {
        if (!v.looksLikeCard || v.unread || v.unasked) continue;
        if (selectedSources_.contains(v.path)) untickedCards_.remove(tarvo::Volumes::cardKey(v));
        else untickedCards_.insert(tarvo::Volumes::cardKey(v));
        cardsSeen_.insert(tarvo::Volumes::cardKey(v));
    }
    // A disk that could not be asked was not seen as a card: once it is, it is ticked as a card
    // put in now would be.
    for (const tarvo::VolumeItem& v : volumes_)
        if (!v.unasked) previous << v.path;
    // A card taken out while it was being read (an inspection that waits on the reader it left):
    // what that inspection learns is about the card taken out, and the card put back is read again.
    for (const QString& path : previous)
        if (inspecting_.contains(path)
            && std::none_of(found.cbegin(), found.cend(), [&](const tarvo::VolumeItem& v) { return v.path == path; }))
            inspectAgain_.insert(path);
    QSet<QString> selected =
        tarvo::Volumes::selectionAfterRefresh(previous, found, selectedSources_, manualSources_, untickedCards_);
    // A card met for the first time in this run was ticked as new; its history, once read, may
    // say that its backup started in an earlier run (untickIfBackedUpBefore).
    for (const tarvo::VolumeItem& v : found)
        if (selected.contains(v.path) && !selectedSources_.contains(v.path) && !cardsSeen_.contains(tarvo::Volumes::cardKey(v)))
            tickedOnFirstSight_.insert(v.path);
    volumes_ = found;
    // A disk the Cards column does not show (one removed as a destination) keeps no tick: it
    // would come back ticked, unseen, the moment it is shown again.
    dropHiddenTicks(selected);
    // A card put back while its backup is paused is that backup's, not a new one to offload (also
    // when it took the place of another card without a rescan between them).
    for (const QString& path : QSet<QString>(selected))
        if (queue_->pausedJobOf(path)) selected.remove(path);
    const bool selectionChanged = selected != selectedSources_;
    selectedSources_ = selected;
    if (connections != volumeConnections_) {
        volumeConnections_ = connections;
        Q_EMIT volumeConnectionsChanged();
    }
    Q_EMIT volumesChanged();
    if (selectionChanged) Q_EMIT selectedSourcesChanged();
    syncInspections();
    recheckSilentCards();
    changed();
    Q_EMIT volumesApplied();
}

void SetupColumn::addManualSource()
{
    const auto path = pickFolder(PickerKind::source, QStringLiteral("Choose a card or a folder with footage"));
    if (!path) return;
    if (!manualSources_.contains(*path)) {
        manualSources_ << *path;
        Q_EMIT manualSourcesChanged();
    }
    selectedSources_.insert(*path);
    Q_EMIT selectedSourcesChanged();
    syncInspections();
    changed();
}

void SetupColumn::removeManualSource(const QString& path)
{
    manualSources_.removeAll(path);
    selectedSources_.remove(path);
    Q_EMIT manualSourcesChanged();
    Q_EMIT selectedSourcesChanged();
    syncInspections();
    changed();
}

void SetupColumn::dropHiddenTicks(QSet<QString>& selected) const
{
    const QStringList shown = allSources();
    selected.removeIf([&](const QString& path) { return !shown.contains(path); });
}

QStringList SetupColumn::allSources() const
{
    // A disk the user removed as a destination is a destination disk, not a card: it is not
    // offered as one. It is known by what identifies it, never by its label: a card may carry
    // the label of a removed disk.
    const QSet<QString> removed(settings_.ignoredVolumes.begin(), settings_.ignoredVolumes.end());
    QStringList out;
    for (const tarvo::VolumeItem& v : volumes_)
        if (!v.isDestination && !tarvo::Volumes::isRemovedDisk(v, removed)) out << v.path;
    out << manualSources_;
    return out;
}

void SetupColumn::inspect(const QString& path)
{
    if (isPreview_) return;
    // A card being backed up is examined (its history line, a reader that stops answering) but its
    // Finish is not estimated: that estimate asks the very disks the backup writes to, in long
    // stretches of the card's files. It is estimated once the backup has ended.
    const bool backingUp = queue_->runningJobOf(path) != nullptr;
    if (backingUp) inspectAfterBackup_.insert(path);
    if (inspecting_.contains(path)) {
        inspectAgain_.insert(path);
        return;
    }
    inspecting_.insert(path);
    const std::optional<QString> listed = listedIdentity(path);
    const auto history = queue_->history();
    const bool withHistory = history.has_value();
    const QString folder = supportFolder();
    const tarvo::SystemRoots roots = services_.roots;
    QPointer<SetupColumn> guard(this);
    inspectQueue_->async([=] {
        std::optional<tarvo::HistoryStore> store;
        if (history) store.emplace(folder, historyLockTimeout, historyMaxEntries);
        std::optional<tarvo::CardInsight> insight;
        std::optional<Line> line;
        try {
            insight = tarvo::CardExaminer::inspect(path, store, history, {}, tarvo::CardExaminer::Checks::machine(roots));
            if (!backingUp && insight && !insight->error && insight->match && insight->appendReachable
                && insight->match->entry.isOpenUnfinished())
                finishBytes(path, *insight);
            if (insight && !insight->error && insight->match)
                line = insight->fileCount == 0 && insight->match->removed > 0
                           ? tarvo::HistoryText::emptied(*insight->match, roots)
                           : tarvo::HistoryText::line(*insight->match, false, roots, insight->appendReachable,
                                                      copyFinishedOf(insight->finishLeftFiles), insight->silentDisks);
            // A later backup that failed leaves the earlier verified one in place: both are said.
            if (line && insight && insight->earlierVerified)
                line->first += QLatin1Char('\n') + tarvo::HistoryText::earlierVerified(*insight->earlierVerified, roots);
        } catch (...) {
            insight.reset();
        }
        post(guard, [path, insight, line, listed, withHistory](SetupColumn& m) {
            m.publishInspection(path, insight, line, listed, withHistory);
        });
    });
    changed();
}

std::optional<bool> SetupColumn::copyFinishedOf(std::optional<int64_t> leftFiles)
{
    if (!leftFiles) return std::nullopt;
    return *leftFiles == 0;
}

void SetupColumn::finishBytes(const QString& path, tarvo::CardInsight& insight)
{
    // A finish writes what the interrupted run did not, which the history's file list does not
    // tell: the job's own count, so that the window's space check says what the job will ask,
    // and the tile and the start bar what it copies. Without it the estimate counts only the
    // files the history does not know.
    QStringList cardPaths;
    for (const tarvo::HistoryDestination& d : insight.match->entry.destinations) cardPaths << d.cardPath;
    try {
        // The plan asks each disk through its handle, its block sizes for the room included.
        const tarvo::AppendPlan plan = tarvo::AppendPlanner::estimate(
            path, tarvo::DiskHandle::reachEach(cardPaths, tarvo::ChildStat::answerLimit, tarvo::DiskTicket()),
            tarvo::TarvoOptions{}.chunkSize);
        insight.finishCardBytes = plan.cardBytesPerDestination();
        const QList<int64_t> left = plan.bytesToWrite();
        insight.finishLeftBytes = left.isEmpty() ? 0 : *std::max_element(left.cbegin(), left.cend());
        const QList<int64_t> files = plan.filesToWrite();
        insight.finishLeftFiles = files.isEmpty() ? 0 : *std::max_element(files.cbegin(), files.cend());
    } catch (const tarvo::DiskUnanswered& e) {
        // A disk that did not answer the count: the finish waits on it, as the line says.
        QString root = e.path;
        for (const tarvo::HistoryDestination& d : insight.match->entry.destinations)
            if (e.path == d.cardPath || e.path.startsWith(d.cardPath + QLatin1Char('/'))) root = d.root;
        if (!insight.silentDisks.contains(root)) insight.silentDisks << root;
        insight.appendReachable = false;
    } catch (...) {
    }
}

std::optional<QString> SetupColumn::listedIdentity(const QString& path) const
{
    for (const tarvo::VolumeItem& v : volumes_)
        if (v.path == path) return v.identity;
    return std::nullopt;
}

void SetupColumn::dropInsight(const QString& path)
{
    insights_.remove(path);
    lastFacts_.remove(path);
    matchLines_.remove(path);
    if (cameraLabels_.remove(path)) Q_EMIT cameraLabelsChanged();
    if (appendSelected_.remove(path)) Q_EMIT appendSelectedChanged();
    Q_EMIT insightsChanged();
}

void SetupColumn::publishInspection(const QString& path, std::optional<tarvo::CardInsight> insight,
                                 std::optional<Line> matchLine, const std::optional<QString>& listed,
                                 bool withHistory)
{
    inspecting_.remove(path);
    // Another card went into the reader under the same path while this one was read: what was
    // learned is about the card taken out. Nothing of it is kept; the new card is read afresh.
    if (listed != listedIdentity(path)) {
        if (insights_.contains(path)) dropInsight(path);
        if (allSources().contains(path)) inspectAgain_.insert(path);
    } else if (allSources().contains(path)) {
        // A card read through answered every question the card watch asks. One that was silent
        // until now is listed again: a listing made while it was silent named it by its name
        // alone (no identity, no space), and nothing else lists it again while its mount stays as
        // it was; the start would not know it for the card it read (a card backed up since would
        // be copied again in full without the question).
        const bool answersAgain = insight && !insight->error && cardSilent(path);
        if (insight && !insight->error) silentCards_.remove(path);
        if (insight && insight->error == tarvo::CardExaminer::notAnswering()) keepLastFacts(path);
        else lastFacts_.remove(path);
        if (insight) insights_.insert(path, *insight);
        else insights_.remove(path);
        if (matchLine) matchLines_.insert(path, *matchLine);
        else matchLines_.remove(path);
        if (!tarvo::AppendRules::offer(insights_.contains(path) ? std::optional(insights_.value(path)) : std::nullopt) &&
            appendSelected_.remove(path))
            Q_EMIT appendSelectedChanged();
        if (insight) probeCamera(path, *insight);
        Q_EMIT insightsChanged();
        // Only a reading of the card itself, made with the history, tells whether it was backed
        // up before: a card that did not answer waits for its next one.
        if (withHistory && insight && !insight->error) untickIfBackedUpBefore(path, insight);
        if (answersAgain) refreshVolumes();
    }
    if (inspectAgain_.remove(path)) inspect(path);
    changed();
    queue_->releaseMemoryWhenSettled();
}

void SetupColumn::untickIfBackedUpBefore(const QString& path, const std::optional<tarvo::CardInsight>& insight)
{
    if (!tickedOnFirstSight_.remove(path) || !insight || !insight->match) return;
    // The very card an earlier backup took, or that card with files added since: within a run its
    // started backup unticked it, and it came back unticked (its new files offered as an append,
    // not copied again in full). A card whose files changed, or one the history cannot compare,
    // stays ticked as a new card.
    const tarvo::HistoryMatchKind kind = insight->match->kind;
    if (kind != tarvo::HistoryMatchKind::identical && kind != tarvo::HistoryMatchKind::newFiles) return;
    setTicked(path, false);
}

void SetupColumn::probeCamera(const QString& path, const tarvo::CardInsight& insight)
{
    const tarvo::ExternalTools tools = tools_;
    const auto identity = insight.volume ? insight.volume->identity : std::nullopt;
    const auto label = services_.cameraLabel;
    QPointer<SetupColumn> guard(this);
    inspectQueue_->async([=] {
        const std::optional<QString> text = label(insight, tools);
        post(guard, [path, identity, text](SetupColumn& m) {
            if (!m.allSources().contains(path)) return;
            const auto it = m.insights_.constFind(path);
            const std::optional<QString> now =
                it != m.insights_.constEnd() && it->volume ? it->volume->identity : std::nullopt;
            if (now != identity) return;
            if (text) m.cameraLabels_.insert(path, *text);
            else m.cameraLabels_.remove(path);
            Q_EMIT m.cameraLabelsChanged();
            m.changed();
        });
    });
}

void SetupColumn::readCamerasAgain()
{
    for (auto it = insights_.constBegin(); it != insights_.constEnd(); ++it) probeCamera(it.key(), it.value());
}

void SetupColumn::syncInspections()
{
    const QStringList sources = allSources();
    const QSet<QString> set(sources.begin(), sources.end());
    tickedOnFirstSight_.intersect(set);
    bool insightsGone = false;
    for (auto it = insights_.begin(); it != insights_.end();) {
        if (set.contains(it.key())) ++it;
        else {
            matchLines_.remove(it.key());
            lastFacts_.remove(it.key());
            it = insights_.erase(it);
            insightsGone = true;
        }
    }
    for (auto it = cameraLabels_.begin(); it != cameraLabels_.end();) {
        if (set.contains(it.key())) ++it;
        else it = cameraLabels_.erase(it);
    }
    const qsizetype before = appendSelected_.size();
    appendSelected_.intersect(set);
    if (appendSelected_.size() != before) Q_EMIT appendSelectedChanged();
    if (insightsGone) Q_EMIT insightsChanged();
    for (const QString& p : sources)
        if (!insights_.contains(p) && !inspecting_.contains(p)) inspect(p);
    for (const tarvo::VolumeItem& v : volumes_) {
        if (v.isDestination || !insights_.contains(v.path)) continue;
        const tarvo::CardInsight& i = insights_[v.path];
        // A card swapped under the same path: the earlier card's insight (its name, match and
        // append offer) must not serve the new card while it is read.
        if (i.volume && i.volume->identity && v.identity && *i.volume->identity != *v.identity) {
            dropInsight(v.path);
            inspect(v.path);
        }
    }
}

std::optional<QString> SetupColumn::partialFolderNote(const QString& path) const
{
    // The latest backup of this card started here decides: a cancelled one that finished files
    // left a folder the next backup cannot reuse.
    const std::vector<std::shared_ptr<JobItem>>& jobs = queue_->jobItems();
    for (auto it = jobs.crbegin(); it != jobs.crend(); ++it) {
        const std::shared_ptr<JobItem>& item = *it;
        if (!item->job || item->job->config().source != path) continue;
        if (!item->job->config().appendInto && item->status().phase == tarvo::JobStatus::Phase::cancelled
            && !item->job->report())
            continue;
        if (!item->isFinished()) return std::nullopt;
        if (item->job->config().appendInto || item->status().phase != tarvo::JobStatus::Phase::cancelled)
            return std::nullopt;
        const std::optional<tarvo::TarvoReport> report = item->job->report();
        auto kept = report ? JobCardState::keptOf(*report) : std::nullopt;
        // Finished on some disks only (one was given up): the folder of the disk that holds most.
        if (!kept && report) {
            for (qsizetype at = 0; at < report->destinations.size(); ++at) {
                const tarvo::TarvoReport::Destination& d = report->destinations[at];
                JobCardState::KeptFiles k;
                for (const tarvo::TarvoReport::FileEntry& f : report->files)
                    if (at < f.destinations.size()
                        && (f.destinations[at] == QLatin1String("written") || f.destinations[at] == QLatin1String("verified"))) {
                        ++k.files;
                        k.bytes += f.size;
                    }
                k.folder = d.cardPath;
                k.disks = 1;
                if (k.files > 0 && (!kept || k.files > kept->files)) kept = k;
            }
        }
        if (!kept) return std::nullopt;
        // The card now in the slot holds the files that were finished (not another card).
        const auto insight = insights_.constFind(path);
        if (insight == insights_.constEnd()) return std::nullopt;
        QHash<QString, int64_t> onCard;
        for (const tarvo::SourceFile& f : insight->files) onCard.insert(f.relPath, f.size);
        for (const tarvo::TarvoReport::FileEntry& f : report->files)
            if (!onCard.contains(f.path) || onCard.value(f.path) != f.size) return std::nullopt;
        return CardTexts::partialFolderNote(kept->files, kept->bytes, kept->folder);
    }
    // No backup of this card started since the program started: what an earlier run of it
    // noted of a cancelled backup.
    const auto insight = insights_.constFind(path);
    if (insight == insights_.constEnd() || insight->error) return std::nullopt;
    const std::optional<QString> identity = insight->volume ? insight->volume->identity : std::nullopt;
    const auto left = tarvo::LeftBehind::of(queue_->leftBehind(), path, identity, insight->files);
    if (!left) return std::nullopt;
    if (left->files == 0) {
        // Finished on some disks only (one was given up): the folder of the disk that holds most.
        const tarvo::LeftDisk* most = nullptr;
        for (const tarvo::LeftDisk& d : left->disks)
            if (d.files > 0 && (!most || d.files > most->files)) most = &d;
        if (!most) return std::nullopt;
        return CardTexts::partialFolderNote(most->files, most->bytes, most->cardPath);
    }
    return CardTexts::partialFolderNote(left->files, left->bytes, left->folder);
}

std::optional<std::pair<QString, tarvo::HistoryTone>> SetupColumn::historyLine(const QString& path) const
{
    // A card put back while its backup is paused: that backup goes on with it, nothing else does.
    if (const auto paused = queue_->pausedJobOf(path)) {
        const std::optional<tarvo::TarvoPlan> plan = paused->job->plan();
        return std::pair(CardTexts::pausedJobCard(plan ? plan->cardName : paused->sourceName), tarvo::HistoryTone::warning);
    }
    if (const auto running = jobOfCard(path)) {
        // A card that does not answer (or could not be asked) says so first: its backup waits on it.
        if (const auto it = insights_.constFind(path); it != insights_.constEnd() && it->error)
            return std::pair(*it->error, tarvo::HistoryTone::error);
        return std::pair(CardTexts::runningJobCard(running->sourceName, running->status().phase == tarvo::JobStatus::Phase::waiting),
                         tarvo::HistoryTone::neutral);
    }
    const auto line = matchLine(path);
    if (appendChosen(path)) return line;
    const std::optional<QString> note = partialFolderNote(path);
    if (!note) return line;
    if (!line || line->first == tarvo::HistoryText::inspecting) return std::pair(*note, tarvo::HistoryTone::warning);
    return std::pair(line->first + QLatin1Char('\n') + *note, std::max(line->second, tarvo::HistoryTone::warning));
}

std::optional<std::pair<QString, tarvo::HistoryTone>> SetupColumn::matchLine(const QString& path) const
{
    const auto it = insights_.constFind(path);
    if (it == insights_.constEnd()) {
        if (!queue_->history() || inspecting_.contains(path))
            return std::pair(tarvo::HistoryText::inspecting, tarvo::HistoryTone::neutral);
        return std::nullopt;
    }
    if (it->error) return std::pair(*it->error, tarvo::HistoryTone::error);
    if (matchOutdated(path)) return std::pair(tarvo::HistoryText::inspecting, tarvo::HistoryTone::neutral);
    if (!it->match) {
        // An inspection that ran before the history was read could not match anything: whether
        // the card was backed up before is not known yet.
        if (!queue_->history() || inspecting_.contains(path))
            return std::pair(tarvo::HistoryText::inspecting, tarvo::HistoryTone::neutral);
        return std::nullopt;
    }
    const auto line = matchLines_.constFind(path);
    if (line == matchLines_.constEnd()) return std::nullopt;
    return *line;
}

std::optional<QString> SetupColumn::clipFacts(const QString& path) const
{
    const auto it = insights_.constFind(path);
    if (it == insights_.constEnd()) return std::nullopt;
    // A card that does not answer: what its last reading gave, or that it is not known.
    if (it->error) {
        if (!cardSilent(path)) return std::nullopt;
        const auto last = lastFacts_.constFind(path);
        return last == lastFacts_.constEnd() ? CardTexts::factsNotKnown : CardTexts::lastReadFacts(*last);
    }
    int n = 0;
    for (const tarvo::Clip& c : it->clips)
        if (!c.isCameraProxy) ++n;
    if (n == 0) {
        // A reading that found no file at all says nothing the volume does not, and of a disk
        // that could not be asked the volume says nothing either: its size is not known, and an
        // unknown size is no "0 B".
        const bool unasked = std::any_of(volumes_.cbegin(), volumes_.cend(),
                                         [&](const tarvo::VolumeItem& v) { return v.path == path && v.unasked; });
        if (it->fileCount == 0 && unasked) return std::nullopt;
        return Fmt::bytes(it->totalBytes);
    }
    return QString::number(n) + (n == 1 ? QStringLiteral(" clip") : QStringLiteral(" clips")) +
           QStringLiteral(" \u00B7 ") + Fmt::bytes(it->totalBytes);
}

namespace {

std::optional<tarvo::CardInsight> insightOf(const QHash<QString, tarvo::CardInsight>& insights, const QString& path)
{
    const auto it = insights.constFind(path);
    if (it == insights.constEnd()) return std::nullopt;
    return *it;
}

} // namespace

std::shared_ptr<JobItem> SetupColumn::jobOfCard(const QString& path) const
{
    if (auto job = queue_->runningJobOf(path)) return job;
    const auto it = insights_.constFind(path);
    if (it == insights_.constEnd() || !it->match) return nullptr;
    return queue_->runningJobOf(it->match->entry);
}

bool SetupColumn::matchOutdated(const QString& path) const
{
    const auto it = insights_.constFind(path);
    if (it == insights_.constEnd() || !it->match || !queue_->history()) return false;
    const tarvo::HistoryEntry& was = it->match->entry;
    const std::optional<QList<tarvo::HistoryEntry>>& history = queue_->history();
    for (const tarvo::HistoryEntry& e : *history)
        if (e.id == was.id)
            return e.unfinished != was.unfinished || e.reportsUnfinished != was.reportsUnfinished || e.finished != was.finished;
    return false;
}

bool SetupColumn::appendOffered(const QString& path) const
{
    return tarvo::AppendRules::offer(insightOf(insights_, path)) && !queue_->pausedJobOf(path) && !jobOfCard(path)
           && !matchOutdated(path);
}

bool SetupColumn::appendChosen(const QString& path) const
{
    return appendSelected_.contains(path) && appendOffered(path);
}

void SetupColumn::setAppend(const QString& path, bool on)
{
    const bool before = appendSelected_.contains(path);
    if (on && appendOffered(path)) appendSelected_.insert(path);
    else appendSelected_.remove(path);
    if (before != appendSelected_.contains(path)) Q_EMIT appendSelectedChanged();
    // Choosing to append or finish is choosing to back the card up: the card is ticked with it,
    // or the lit button would stand beside a start that has no card to start.
    if (appendSelected_.contains(path) && !selectedSources_.contains(path)) setTicked(path, true);
    changed();
}

bool SetupColumn::appendIsResume(const QString& path) const
{
    const auto i = insightOf(insights_, path);
    return i && i->match && i->match->entry.needsFinish();
}

std::optional<QString> SetupColumn::appendText(const QString& path) const
{
    const auto i = insightOf(insights_, path);
    if (!appendOffered(path) || !i->match) return std::nullopt;
    return tarvo::AppendRules::checkboxText(*i->match, i->finishLeftBytes, i->finishLeftFiles);
}

std::optional<QString> SetupColumn::appendFolderText(const QString& path) const
{
    if (!appendChosen(path)) return std::nullopt;
    const auto i = insightOf(insights_, path);
    if (!i || !i->match) return std::nullopt;
    return tarvo::AppendRules::folderText(i->match->entry);
}

QHash<QString, NameProposal> SetupColumn::cardNames(const QStringList& paths) const
{
    QList<tarvo::CardNameInput> inputs;
    for (const QString& p : paths) {
        tarvo::CardNameInput in;
        in.key = p;
        if (cardNames_.contains(p)) in.typed = cardNames_.value(p);
        in.insight = insightOf(insights_, p);
        in.fallback = defaultName(p);
        inputs << in;
    }
    const auto resolved = tarvo::CardNaming::resolve(settings_.naming.suggestFromClips, inputs, queue_->history(), dateString(),
                                                     tarvo::Layout::today(), std::nullopt);
    QHash<QString, NameProposal> out;
    for (auto it = resolved.constBegin(); it != resolved.constEnd(); ++it)
        // A typed name, a volume label or a clip name becomes a folder name only through the
        // layout's sanitiser: no slash, no "..", no reserved folder name.
        out.insert(it.key(), NameProposal {tarvo::Layout::sanitize(it->name), it->hint});
    return out;
}

NameProposal SetupColumn::namePlaceholder(const QString& path) const
{
    QStringList paths = selectedInOrder();
    if (!paths.contains(path)) paths << path;
    const auto names = cardNames(paths);
    if (names.contains(path)) return names.value(path);
    return {defaultName(path), std::nullopt};
}

QString SetupColumn::sourceName(const QString& path) const
{
    QStringList paths = selectedInOrder();
    if (!paths.contains(path)) paths << path;
    const auto names = cardNames(paths);
    if (names.contains(path)) return names.value(path).name;
    return defaultName(path);
}

void SetupColumn::setSelectedSources(const QSet<QString>& paths)
{
    if (paths == selectedSources_) return;
    // A tick set or taken away since the card was first seen is the user's: the history does not
    // take it back.
    for (const QString& p : QSet<QString>(tickedOnFirstSight_))
        if (paths.contains(p) != selectedSources_.contains(p)) tickedOnFirstSight_.remove(p);
    selectedSources_ = paths;
    Q_EMIT selectedSourcesChanged();
    changed();
}

void SetupColumn::setTicked(const QString& path, bool on)
{
    QSet<QString> s = selectedSources_;
    // Only a listed card or a folder added by hand can be ticked: a tick that arrives for a card
    // unplugged a moment ago is dropped.
    // The card of a paused backup goes on with that backup (its tile says so), not in a new one.
    if (on && allSources().contains(path) && !queue_->pausedJobOf(path)) s.insert(path);
    else s.remove(path);
    setSelectedSources(s);
}

void SetupColumn::setCardName(const QString& path, const QString& name)
{
    if (cardNames_.contains(path) && cardNames_.value(path) == name) return;
    cardNames_.insert(path, name);
    Q_EMIT cardNamesChanged();
    changed();
}

bool SetupColumn::setupCompact() const { return SetupColumnRule::compact(volumes_, manualSources_, queue_->backupJobCount()); }

QStringList SetupColumn::selectedInOrder() const
{
    // Only a card the Cards column shows counts: a tick left on a disk hidden there (one removed
    // as a destination) starts nothing.
    QStringList out;
    for (const QString& p : allSources())
        if (selectedSources_.contains(p) && !out.contains(p)) out << p;
    return out;
}

std::optional<int64_t> SetupColumn::usedBytes(const QString& path) const
{
    for (const tarvo::VolumeItem& v : volumes_)
        if (v.path == path) return std::max<int64_t>(v.total - v.free, 0);
    return std::nullopt;
}

std::optional<int64_t> SetupColumn::startBytes(const QString& path) const
{
    const auto it = insights_.constFind(path);
    if (it == insights_.constEnd() || it->error) return usedBytes(path);
    // An append copies the new files; a finish what the interrupted run did not copy (the most
    // any disk still lacks), once that is known.
    if (appendChosen(path) && it->match) {
        if (it->match->entry.unfinished && it->finishLeftBytes) return it->finishLeftBytes;
        return it->match->newBytes;
    }
    // The card's files, as its tile counts them: the volume's used space holds its file system
    // too. A reading that found no file at all says nothing the volume does not.
    if (it->totalBytes > 0) return it->totalBytes;
    return usedBytes(path);
}

std::optional<int64_t> SetupColumn::selectedBytes() const
{
    int64_t sum = 0;
    for (const QString& p : selectedInOrder()) {
        // A card whose backup runs takes its room through its job (the space check's own rule):
        // the card in this very slot, not another that only looks like it.
        if (queue_->runningJobOf(p)) continue;
        const auto bytes = startBytes(p);
        if (!bytes) return std::nullopt;
        sum += *bytes;
    }
    return sum;
}

QString SetupColumn::defaultName(const QString& path) const
{
    for (const tarvo::VolumeItem& v : volumes_)
        if (v.path == path) return tarvo::Layout::sanitize(v.name);
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    return tarvo::Layout::sanitize(p.section(QLatin1Char('/'), -1));
}

std::optional<QString> SetupColumn::customName(const QString& path) const
{
    const auto it = cardNames_.constFind(path);
    if (it == cardNames_.constEnd()) return std::nullopt;
    QString t = *it;
    // Blanks and tabs only: a line break typed into the name is kept and sanitised later.
    qsizetype a = 0, b = t.size();
    while (a < b && (t[a] == QLatin1Char(' ') || t[a] == QLatin1Char('\t'))) ++a;
    while (b > a && (t[b - 1] == QLatin1Char(' ') || t[b - 1] == QLatin1Char('\t'))) --b;
    t = t.mid(a, b - a);
    if (t.isEmpty()) return std::nullopt;
    return t;
}

std::optional<tarvo::CardInsight> SetupColumn::startInsight(const QString& path) const
{
    const auto it = insights_.constFind(path);
    if (it == insights_.constEnd()) return std::nullopt;
    // A card swapped in the reader while it was inspected keeps the path but not the volume: the
    // earlier card's match, size and append offer are not this card's.
    for (const tarvo::VolumeItem& v : volumes_) {
        if (v.path != path) continue;
        const std::optional<QString> inspected = it->volume ? it->volume->identity : std::nullopt;
        if (inspected != v.identity) return std::nullopt;
    }
    return *it;
}

} // namespace tarvoapp
