// The jobs of the queue column: the backups and verify-backup jobs in the queue, run on the work
// queues and followed to their end (what a cancelled backup left behind, the day reports, the
// memory given back), the queue's counts and what each job's card shows.

#include "model/queue/QueueColumn.h"
#include "texts/JobCardText.h"

#include "cards/LaterFinding.h"
#include "foundation/Messages.h"
#include "job/QueueRules.h"
#include "platform/SerialQueue.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>

#include <malloc.h>

namespace tarvoapp {

using Phase = tarvo::JobStatus::Phase;

void QueueColumn::refreshRunning()
{
    for (const auto& v : verifies_)
        if (!v->isFinished()) v->refresh();
    bool recorded = false;
    for (const auto& j : jobs_)
        if (!j->isFinished()) {
            j->refresh(services_.now().toUTC());
            j->resolveChainIfNeeded(settings_.portNames);
            // A running backup's start record reached the card history: Today shows its row from
            // now on, not from the history read at its end.
            if (const int records = j->status().historyRecords; records != j->historyRecordsRead) {
                j->historyRecordsRead = records;
                recorded = true;
            }
        }
    if (recorded) loadHistory();
    noteRunningChanged();
}

void QueueColumn::addWork(std::shared_ptr<WorkItem> item)
{
    work_.push_back(std::move(item));
    Q_EMIT jobsChanged();
    changed();
}

void QueueColumn::watchItem(QObject* item, const QString& id)
{
    if (auto* j = qobject_cast<JobItem*>(item))
        connect(j, &JobItem::changed, this, [this, id] { Q_EMIT jobItemChanged(id); });
    else if (auto* v = qobject_cast<VerifyItem*>(item))
        connect(v, &VerifyItem::changed, this, [this, id] { Q_EMIT jobItemChanged(id); });
}

void QueueColumn::enqueue(std::shared_ptr<JobItem> item)
{
    jobs_.push_back(item);
    item->queued = true;
    item->oneAtATime = settings_.oneJobAtATime;
    watchItem(item.get(), item->id.toString(QUuid::WithoutBraces));
    // An append or a finish knows its card folders from its start.
    item->refresh(services_.now().toUTC());
    addWork(item);
    noteRunningChanged();
    const bool oneAtATime = item->oneAtATime;
    QPointer<QueueColumn> guard(this);
    tarvo::SerialQueue* postQueue = postQueue_.get();
    const tarvo::SystemRoots roots = services_.roots;
    copyQueue_->async([guard, item, oneAtATime, postQueue, roots] {
        auto finish = [guard, item] {
            // The day report is queued first, so that a pending quit also waits for it.
            post(guard, [item](QueueColumn& m) {
                m.writeDayReports(item);
                m.jobFinished(item);
            });
        };
        if (item->job->isCancelled()) {
            post(guard, [item](QueueColumn& m) { m.jobFinished(item); });
            return;
        }
        item->recordCopiedCard(roots);
        const bool more = item->job->runCopy();
        post(guard, [item](QueueColumn& m) {
            item->refresh(m.services_.now().toUTC());
            if (!m.quit_->terminating() && tarvo::JobProgress::chime(item->status())) m.playSound(Alerts::Sound::complete);
            m.changed();
        });
        if (!more) {
            finish();
        } else if (oneAtATime) {
            // The next card's copy waits until this job has completely finished.
            item->job->runPost();
            finish();
        } else {
            postQueue->async([item, finish] {
                item->job->runPost();
                finish();
            });
        }
    });
}

void QueueColumn::jobFinished(const std::shared_ptr<JobItem>& item)
{
    item->ended = true;
    item->refresh(services_.now().toUTC());
    noteLeftBehind(item);
    // The history read now is the first to hold what the run recorded at its end.
    item->historyAfterEnd = historyReadsStarted_ + 1;
    loadHistory();
    const tarvo::JobStatus& st = item->status();
    // The card says it as its warning; the window's notices keep it after the card is cleared.
    if (st.historyFailed)
        addNotice(item->job->config().cardName.value_or(item->job->config().source) + QStringLiteral(": ")
                  + tarvo::Msg::historyRecordFailed());
    if (const std::optional<tarvo::TarvoReport> report = item->job->report())
        rates_.learn(*report, item->job->config().analyzeClips, item->job->config().proxy,
                     item->progress.stage2Elapsed(), st.phase == Phase::cancelled, st.phase == Phase::done);
    // The engine's per-file state of a long card runs to hundreds of megabytes and nothing reads
    // it any more; then the per-file lists of the plan and the report, which the rates above were
    // the last to read: the card keeps the totals and the files that are not fine.
    item->job->releaseRunState();
    item->job->releaseFileLists();
    // The freed memory goes back to the system off the GUI thread, but only after the day report,
    // the history read and the card's inspection that follow the end: each of them builds
    // per-file lists of the card too, and memory freed after a trim stays with the process.
    releasePending_ = true;
    releaseMemoryWhenSettled();
    if (!quit_->terminating()) {
        if (st.verifyInProxy && tarvo::JobProgress::chime(st)) playSound(Alerts::Sound::complete);
        if (item->progress.isError()) playSound(Alerts::Sound::error);
        requestAttention();
    }
    changed();
    quit_->workEnded();
}

void QueueColumn::noteLeftBehind(const std::shared_ptr<JobItem>& item)
{
    if (isPreview_ || !item->job) return;
    const tarvo::JobConfig& config = item->job->config();
    const std::optional<tarvo::TarvoReport> report = item->job->report();
    const bool cancelled = item->status().phase == Phase::cancelled;
    // A job cancelled before its copy began left nothing, and its card's earlier state stands.
    if (cancelled && (!report || config.appendInto)) return;
    const QHash<QString, tarvo::CardInsight>& insights = setup_->insights();
    const auto insight = insights.constFind(config.source);
    const std::optional<QString> identity =
        insight != insights.constEnd() && insight->volume ? insight->volume->identity : std::nullopt;
    std::optional<tarvo::LeftFolder> left;
    if (cancelled) {
        tarvo::LeftFolder f;
        f.source = config.source;
        f.identity = identity;
        f.cardName = report->cardName;
        f.cancelled = report->finished.isValid() ? report->finished : services_.now().toUTC();
        for (const tarvo::TarvoReport::Destination& d : report->destinations) f.cardPaths.append(d.cardPath);
        if (const auto kept = JobCardState::keptOf(*report)) {
            f.files = kept->files;
            f.bytes = kept->bytes;
            f.folder = kept->folder;
        }
        // What each disk holds: a disk given up, or one that fell behind, may hold fewer files
        // than another that holds them all.
        f.planned = int(report->files.size());
        for (const tarvo::TarvoReport::Destination& d : report->destinations) f.disks.append({d.root, d.cardPath, 0, 0});
        for (const tarvo::TarvoReport::FileEntry& e : report->files) {
            bool onEvery = !e.destinations.isEmpty();
            for (qsizetype i = 0; i < e.destinations.size(); ++i) {
                const bool finished = e.destinations[i] == QLatin1String("written") || e.destinations[i] == QLatin1String("verified");
                onEvery = onEvery && finished;
                if (finished && i < f.disks.size()) {
                    ++f.disks[i].files;
                    f.disks[i].bytes += e.size;
                }
            }
            if (onEvery) f.kept.append({e.path, e.size});
        }
        left = f;
    }
    if (!leftBehindRead_) {
        leftBehind_ = tarvo::LeftBehind::load(supportFolder());
        leftBehindRead_ = true;
    }
    QList<tarvo::LeftFolder> next = tarvo::LeftBehind::after(leftBehind_, config.source, identity, left);
    if (next == leftBehind_) return;
    leftBehind_ = std::move(next);
    ++leftBehindChanges_;
    // Written at once, on this thread: a quit during a copy ends the program right after its jobs
    // end, and the note must outlive it. The list is small and lies on this computer's disk.
    try {
        tarvo::LeftBehind::save(supportFolder(), leftBehind_);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("left-behind list: ") + QString::fromUtf8(e.what()));
    }
    Q_EMIT historyChanged();
}

void QueueColumn::writeDayReports(const std::shared_ptr<JobItem>& item)
{
    if (isPreview_ || !item->job->config().dayReport || !item->job->plan()) return;
    ++dayReportsRunning_;
    Q_EMIT dayReportsRunningChanged();
    QPointer<QueueColumn> guard(this);
    dayQueue_->async([guard, item] {
        item->job->writeDayReports(logLine);
        // The day reports come after the job's end: what they add to its status (a day report PDF
        // that could not be made, a disk that went since the end) reaches its card, which is no
        // longer refreshed as a running job's is.
        post(guard, [item](QueueColumn& m) {
            item->refresh(m.services_.now().toUTC());
            // The job's end let go of its lists only if its engine had gone by then; one kept for
            // these day reports went as they ended, and the lists go now too.
            item->job->releaseFileLists();
            --m.dayReportsRunning_;
            Q_EMIT m.dayReportsRunningChanged();
            m.changed();
            m.quit_->workEnded();
            m.releaseMemoryWhenSettled();
        });
    });
}

void QueueColumn::releaseMemoryWhenSettled()
{
    if (!releasePending_ || historyLoads_ > 0 || setup_->inspecting() || anyBusy()) return;
    releasePending_ = false;
    ++memoryReleases_;
    background([release = services_.releaseMemory] {
        if (release) release();
        else ::malloc_trim(0);
    });
}

void QueueColumn::clearFinished()
{
    std::vector<std::shared_ptr<JobItem>> jobs;
    for (const auto& j : jobs_)
        if (!j->isFinished() || j->ejecting) jobs.push_back(j);
    std::vector<std::shared_ptr<VerifyItem>> verifies;
    for (const auto& v : verifies_)
        if (!v->isFinished()) verifies.push_back(v);
    jobs_ = jobs;
    verifies_ = verifies;
    std::vector<std::shared_ptr<WorkItem>> work;
    for (const auto& w : work_) {
        const bool keep = std::any_of(jobs_.begin(), jobs_.end(), [&](const auto& j) { return j.get() == w.get(); }) ||
                          std::any_of(verifies_.begin(), verifies_.end(), [&](const auto& v) { return v.get() == w.get(); }) ||
                          (!dynamic_cast<JobItem*>(w.get()) && !dynamic_cast<VerifyItem*>(w.get()));
        if (keep) work.push_back(w);
    }
    work_ = work;
    Q_EMIT jobsChanged();
    changed();
}

QueueColumn::QueueCounts QueueColumn::queueCounts() const
{
    QueueCounts c;
    for (const auto& j : jobs_) {
        const tarvo::JobStatus& st = j->status();
        if (st.phase == Phase::waiting) ++c.waiting;
        else if (tarvo::JobStatus::isFinished(st.phase)) continue;
        else if (st.pauseHeld) ++c.paused;
        else ++c.running;
    }
    for (const auto& v : verifies_) {
        if (v->status.state == tarvo::VerifyJob::State::running) ++c.running;
        else if (v->status.state == tarvo::VerifyJob::State::waiting) ++c.waiting;
    }
    return c;
}

bool QueueColumn::waitsForPausedJob(const JobItem& item) const
{
    QList<std::pair<Phase, bool>> others;
    for (const auto& j : jobs_)
        if (j.get() != &item) others << std::make_pair(j->status().phase, j->status().paused);
    return tarvo::PausedQueue::blocked(item.status().phase, others);
}

bool QueueColumn::cardOut(const JobItem& item) const
{
    if (!item.fromVolume || item.isFinished()) return false;
    const QString source = tarvo::QueueRules::trimmed(item.job->config().source);
    for (const tarvo::VolumeItem& v : setup_->volumes()) {
        if (v.path != source) continue;
        // The same mount point: another card is in the reader when both identities are known and
        // differ; without them the card counts as still there.
        const std::optional<QString> copied = item.copied();
        return copied && v.identity && copied->compare(*v.identity, Qt::CaseInsensitive) != 0;
    }
    return true;
}

std::shared_ptr<JobItem> QueueColumn::pausedJobOf(const QString& path) const
{
    const QString trimmed = tarvo::QueueRules::trimmed(path);
    for (const auto& j : jobs_) {
        const tarvo::JobStatus& st = j->status();
        if (!j->fromVolume || j->isFinished() || !st.paused || st.safeToEject) continue;
        if (tarvo::QueueRules::trimmed(j->job->config().source) != trimmed) continue;
        if (tarvo::QueueRules::cardInDrive(trimmed, j->copied(), setup_->volumes())) return j;
    }
    return nullptr;
}

bool QueueColumn::inProgress(const JobItem& item) const
{
    if (!item.ended) return true;
    return historyReadCame_ < item.historyAfterEnd;
}

std::shared_ptr<JobItem> QueueColumn::runningJobOf(const QString& path) const
{
    const QString trimmed = tarvo::QueueRules::trimmed(path);
    for (const auto& j : jobs_) {
        if (!inProgress(*j) || j->isFinished()) continue;
        if (tarvo::QueueRules::trimmed(j->job->config().source) != trimmed) continue;
        // A card copied from this slot and since taken out leaves the slot to whatever is put in.
        const std::optional<QString> copied = j->copied();
        if (!j->fromVolume || !copied || tarvo::QueueRules::cardInDrive(trimmed, copied, setup_->volumes())) return j;
    }
    return nullptr;
}

std::shared_ptr<JobItem> QueueColumn::runningJobOf(const tarvo::HistoryEntry& entry) const
{
    for (const auto& j : jobs_)
        if (inProgress(*j) && RunningBackup::isRunBy(entry, j->cardFolders)) return j;
    return nullptr;
}

QList<RunningBackup::Run> QueueColumn::runningFolders() const
{
    QList<RunningBackup::Run> out;
    for (const auto& j : jobs_)
        if (inProgress(*j) && !j->cardFolders.isEmpty())
            out.append({j->cardFolders, j->status().phase == Phase::waiting, j->disks});
    return out;
}

QHash<QString, int64_t> QueueColumn::cardsOnNoDisk() const
{
    QHash<QString, int64_t> out;
    if (!history_) return out;
    // The cards read again that hold files no disk has, by the newest backup each was matched to.
    QList<std::pair<const tarvo::HistoryEntry*, int64_t>> cards;
    for (const tarvo::CardInsight& insight : setup_->insights())
        if (insight.match)
            if (const int64_t files = CardOnNoDisk::files(*insight.match); files > 0) cards.append({&insight.match->entry, files});
    if (cards.isEmpty()) return out;
    // Every backup into that backup's card folders stands for the same card: an earlier run that
    // the matched one appended to proved no more of the card's new files than it did.
    for (const auto& [matched, files] : cards) {
        QStringList folders;
        for (const tarvo::HistoryDestination& d : matched->destinations) folders << d.cardPath;
        out[matched->id] = std::max(out.value(matched->id), files);
        for (const tarvo::HistoryEntry& e : *history_)
            if (RunningBackup::isRunBy(e, folders)) out[e.id] = std::max(out.value(e.id), files);
    }
    return out;
}

void QueueColumn::noteCardsReadAgain()
{
    QHash<QString, int64_t> now = cardsOnNoDisk();
    if (now == onNoDiskShown_) return;
    onNoDiskShown_ = std::move(now);
    Q_EMIT historyChanged();
}

void QueueColumn::noteRunningChanged()
{
    QList<RunningBackup::Run> now = runningFolders();
    if (now == runningShown_) return;
    runningShown_ = std::move(now);
    Q_EMIT historyChanged();
}

JobView QueueColumn::jobView(const JobItem& item) const
{
    JobView v = item.view();
    v.showEject = canShowEject(item);
    v.cardOut = cardOut(item);
    v.waitsForPausedJob = waitsForPausedJob(item);
    v.cardSilent = setup_->cardSilent(item.job->config().source);
    for (const auto& j : jobs_) {
        if (j.get() == &item) continue;
        const Phase p = j->status().phase;
        if (!tarvo::JobStatus::isFinished(p) && p != Phase::waiting) v.otherJobActive = true;
    }
    // What a later Verify backup found of this backup's copies, read by the same rule as the
    // card's line and Today: the card of a finished run says it too.
    if (v.report && history_ && tarvo::JobStatus::isFinished(v.status.phase)) {
        const QStringList roots = item.job->config().destRoots;
        for (const auto& d : v.report->destinations) {
            if (d.cardPath.isEmpty()) continue;
            for (const tarvo::HistoryEntry& e : *history_) {
                if (!tarvo::LaterFinding::damagedAt(e, d.cardPath)) continue;
                const qsizetype i = roots.indexOf(d.root);
                v.damagedLater << (i >= 0 && i < v.destNames.size() ? v.destNames[i] : QFileInfo(d.root).fileName());
                break;
            }
        }
    }
    // The card of a finished backup put back in the reader, read again: files it holds that no
    // disk has (new since, or changed) are said on this card too, as the card's tile says them.
    if (tarvo::JobStatus::isFinished(v.status.phase) && item.fromVolume) {
        const QString source = item.job->config().source;
        const auto insight = setup_->insights().constFind(source);
        if (insight != setup_->insights().constEnd() && insight->match &&
            RunningBackup::isRunBy(insight->match->entry, item.cardFolders) &&
            tarvo::QueueRules::cardInDrive(source, item.copied(), setup_->volumes())) {
            const tarvo::HistoryMatch& match = *insight->match;
            v.filesOnNoDisk = CardOnNoDisk::files(match);
            // The newest record of these folders is the card's verdict now: an append or a finish
            // into them, begun after this run ended, that gave up a disk or is still under way
            // leaves the card not safe, whatever this run proved of its own files. (This run's own
            // start record, read before its end record, is no later run.)
            v.laterRunNotSafe = v.finishedAt && match.entry.finished > *v.finishedAt &&
                                (!match.entry.success || match.entry.unfinished);
        }
    }
    if (v.filesOnNoDisk > 0 || v.laterRunNotSafe) v.showEject = false;
    return v;
}

JobCardState QueueColumn::cardState(const JobItem& item) const
{
    JobCardState s = JobCardState::make(jobView(item));
    // A job waiting on a card found not to answer (by its inspection, or since by the card
    // watch) says so, not only that it waits.
    if (s.kind == JobCardState::Kind::waiting && setup_->cardSilent(item.job->config().source))
        s.waitingHint = JobCardText::cardNotAnswering;
    return s;
}

std::shared_ptr<JobItem> QueueColumn::jobById(const QString& id) const
{
    for (const auto& j : jobs_)
        if (j->id.toString(QUuid::WithoutBraces) == id) return j;
    return nullptr;
}

std::shared_ptr<VerifyItem> QueueColumn::verifyById(const QString& id) const
{
    for (const auto& v : verifies_)
        if (v->id.toString(QUuid::WithoutBraces) == id) return v;
    return nullptr;
}

QVariantList QueueColumn::queueCountList() const
{
    const QueueCounts c = queueCounts();
    return {c.running, c.paused, c.waiting};
}

QVariantMap QueueColumn::queueCountMap() const
{
    const QueueCounts c = queueCounts();
    return {{QStringLiteral("running"), c.running}, {QStringLiteral("paused"), c.paused},
            {QStringLiteral("waiting"), c.waiting}};
}

std::vector<QueueEntry> QueueColumn::queueEntries() const
{
    std::vector<QueueEntry> out;
    out.reserve(work_.size());
    for (const auto& w : work_) out.push_back({w->kind(), w->phase(), w->isPaused()});
    return out;
}

int QueueColumn::queueTabCount() const { return QueueOrder::count(queueEntries()); }

bool QueueColumn::hasFinishedWork() const { return QueueOrder::anyFinished(queueEntries()); }

int QueueColumn::backupJobCount() const { return QueueOrder::backups(queueEntries()); }

bool QueueColumn::offloadRunning() const { return QueueOrder::offloadRunning(queueEntries()); }

QSet<QString> QueueColumn::foldersTaken(const QString& date) const
{
    QSet<QString> taken;
    for (const auto& item : jobs_) {
        // Only a run that copied (it has a report) took its folder; one refused before stays off.
        if (!item->job || !item->isFinished() || item->job->config().appendInto || !item->job->heldReport()) continue;
        if (const std::optional<tarvo::TarvoPlan> plan = item->job->plan(); plan && plan->date == date)
            taken.insert(plan->cardName);
    }
    return taken;
}

QList<tarvo::VolumeDemand> QueueColumn::demandsLeft() const
{
    QList<tarvo::VolumeDemand> all;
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
    return all;
}

bool QueueColumn::startQueues() const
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

bool QueueColumn::copyRunning() const
{
    QList<tarvo::JobStatus::Phase> phases;
    for (const auto& w : work_)
        if (const auto p = tarvo::JobStatus::phaseFromRawValue(w->phase())) phases << *p;
    return tarvo::QueueRules::measureBlocked(phases);
}

bool QueueColumn::anyBusy() const
{
    for (const auto& w : work_)
        if (w->isBusy()) return true;
    return dayReportsRunning_ > 0 || makingSummary_;
}

} // namespace tarvoapp
