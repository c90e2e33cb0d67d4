#include "job/Job.h"

#include "backups/AppendPlanner.h"
#include "cards/DiskVerdict.h"
#include "cards/FileListStore.h"
#include "cards/HistoryEntry.h"
#include "cards/HistoryRecorder.h"
#include "cards/HistoryStore.h"
#include "cards/ReelNames.h"
#include "foundation/Messages.h"
#include "media/ClipDetector.h"
#include "platform/SystemLog.h"

#include <QDateTime>

#include <algorithm>

namespace tarvo {

const QString TarvoJob::historyBusyText = QStringLiteral(
    "The card history is busy right now \u2014 the record of this backup will be written as soon as possible "
    "(do not close the app yet).");

namespace {

// How long the copy waits for its start record to reach a busy history.
constexpr double startRecordWait = 5.0;

QList<HistoryDestination> destinationsOf(const TarvoPlan& plan)
{
    QList<HistoryDestination> list;
    const QStringList cardPaths = plan.cardPaths();
    for (qsizetype i = 0; i < plan.destRoots.size(); ++i)
        list.append(HistoryDestination(plan.destRoots[i], i < cardPaths.size() ? cardPaths[i] : QString()));
    return list;
}

std::optional<HistoryCard> cardOf(const std::optional<CardVolume>& volume)
{
    if (!volume)
        return std::nullopt;
    return HistoryCard(volume->identity, volume->fsSerial, volume->capacity, volume->label, volume->filesystem);
}

} // namespace
using Change = std::optional<std::pair<HistoryEntry, std::optional<QList<SourceFile>>>>;

namespace {

// The update of the entry with the id when one is given, else of the entry that names these card
// folders; unchanged when there is none.
HistoryWrite updateEntryOf(HistoryStore& store, const std::optional<QString>& id, const QStringList& cardPaths,
                           const std::function<Change(HistoryEntry)>& change)
{
    const auto found = id ? id : [&]() -> std::optional<QString> {
        const auto entry = HistoryRecorder::entryOf(store.load(), cardPaths);
        return entry ? std::optional<QString>(entry->id) : std::nullopt;
    }();
    if (!found)
        return HistoryWrite::unchanged;
    const HistoryWrite written = store.update(*found, std::nullopt, [&](const std::optional<HistoryEntry>& stored) -> Change {
        if (!stored)
            return std::nullopt;
        return change(*stored);
    });
    if (written == HistoryWrite::written)
        store.supersedeEarlier(*found);
    return written;
}

// The finished record's change of the entry with the chosen id.
Change finishedChange(const std::optional<HistoryEntry>& stored, const QString& id, const TarvoPlan& plan,
                      const TarvoReport& report, const std::optional<CardVolume>& volume, const SourceScan& card,
                      const BackupState& whole, const std::optional<QString>& configProject,
                      const std::optional<QList<SourceFile>>& storedFiles, const std::optional<QStringList>& diskFailures,
                      bool cardChanged)
{
    const bool reportOK = report.failedFiles().isEmpty();
    HistoryEntry entry;
    if (stored && !(stored->unfinished && stored->generations.isEmpty())) {
        entry = *stored;
        // Finishing an interrupted backup copies what that run did not: its failure to copy them
        // does not stand once they are in, and what of the backup still failed is counted below.
        entry.success = (stored->success || stored->unfinished) && reportOK;
    } else {
        entry = stored ? *stored : HistoryEntry(id, plan.source, plan.cardName, plan.date, report.finished);
        entry.source = plan.source;
        entry.cardName = plan.cardName;
        entry.date = plan.date;
        if (!stored || plan.mode == PlanMode::full)
            entry.project = plan.project ? plan.project : configProject;
        entry.hashAlgorithms = report.hashAlgorithms.value_or(QStringList{QStringLiteral("xxh64")});
        entry.destinations = destinationsOf(plan);
        entry.success = reportOK;
    }
    entry.finished = report.finished;
    // Which disks hold the card and which failed, each with its reason: the card stays known as
    // backed up to the disks that hold it, and a later append or finish completes the others. An
    // append that went to some of the backup's disks only (another was refused for letter case
    // at the backup, and holds no card folder) leaves what the entry says of the others.
    const QStringList planned = plan.cardPaths();
    const bool allPlanned = planned.size() == entry.destinations.size();
    for (qsizetype d = 0; d < entry.destinations.size(); ++d) {
        const qsizetype column = allPlanned ? d : planned.indexOf(AppendPlanner::standardized(entry.destinations[d].cardPath));
        if (column < 0)
            continue;
        const QString failure = diskFailures ? diskFailures->value(column) : QString();
        entry.destinations[d].failure = failure.isEmpty() ? std::nullopt : std::optional<QString>(failure);
    }
    if (diskFailures)
        entry.success = false;
    if (entry.success && whole.failed == 0) {
        entry.failedFiles = std::nullopt;
        entry.verified = whole.unverified == 0;
    } else {
        entry.success = false;
        entry.failedFiles = std::max<int64_t>(whole.failed, report.failedFiles().size());
        entry.verified = false;
    }
    // The card files this run could not read, beside those an earlier run of the backup could not
    // read and this one did not read either.
    {
        QStringList unreadable, read;
        for (const TarvoReport::FileEntry& f : report.files) (f.sourceError ? unreadable : read) << f.path;
        int64_t count = unreadable.size();
        if (stored && !(stored->unfinished && stored->generations.isEmpty()) && plan.mode != PlanMode::full) {
            for (const QString& p : stored->unreadable)
                if (!read.contains(p) && !unreadable.contains(p)) unreadable << p;
            // Those beyond the five it named are not known to be read since: still counted.
            count = unreadable.size() + std::max<int64_t>(0, stored->unreadableFiles - stored->unreadable.size());
        }
        entry.unreadableFiles = count;
        entry.unreadable = unreadable.mid(0, 5);
    }
    const int seq = plan.generation;
    entry.generations.removeIf([seq](const HistoryGeneration& g) { return g.seq == seq; });
    QString kind = QStringLiteral("full");
    if (plan.mode != PlanMode::full && seq != 1)
        kind = plan.mode == PlanMode::append ? QStringLiteral("append") : QStringLiteral("repair");
    int64_t bytes = 0;
    for (const SourceFile& f : plan.scan.files)
        bytes += f.size;
    entry.generations.append(HistoryGeneration(seq, kind, report.finished, plan.scan.files.size(), bytes,
                                               report.safeToFormat() && !diskFailures));
    std::stable_sort(entry.generations.begin(), entry.generations.end(),
                     [](const HistoryGeneration& a, const HistoryGeneration& b) { return a.seq < b.seq; });
    entry.reels = ReelSuggestion::fromClips(ClipDetector::detect(card.files)).reels;
    // A card taken out during a pause left its remaining files uncopied: the backup is unfinished,
    // and the card put back is offered to finish it into the same folders.
    entry.unfinished = report.verifyPending.value_or(false) || cardChanged;
    // Its copies proven and recorded, the run has its end still to write (recordEnded): a run
    // stopped before then is this one backup with its reports unfinished.
    entry.reportsUnfinished = !entry.unfinished;
    auto [complete, list] = HistoryRecorder::withCard(entry, volume, card, storedFiles);
    return std::make_pair(complete, std::optional<QList<SourceFile>>(list));
}

} // namespace

bool TarvoJob::historyRecord(const QString& label, const QString& folder,
                             std::function<HistoryWrite(HistoryStore&)> write, std::optional<double> within)
{
    std::weak_ptr<TarvoJob> weak = weak_from_this();
    HistoryRecorder::Pending pending;
    pending.what = label;
    pending.folder = folder;
    pending.card = config_.cardName.value_or(config_.source);
    pending.made = QDateTime::currentDateTimeUtc();
    // Every attempt's outcome reaches the job, whether it ran at once or from the queue: a record
    // the history refused is said on the card, and one written after it takes the word back.
    pending.write = [weak, write = std::move(write)](HistoryStore& store) {
        const HistoryWrite result = write ? write(store) : HistoryWrite::unchanged;
        if (result == HistoryWrite::failed || result == HistoryWrite::written) {
            if (const auto job = weak.lock())
                job->historyWritten(result == HistoryWrite::written);
        }
        return result;
    };
    pending.done = [weak](bool) {
        const int waiting = HistoryRecorder::waiting();
        if (const auto job = weak.lock()) {
            job->updateStatus([waiting](JobStatus& s) {
                if (waiting == 0 && s.warning == historyBusyText)
                    s.warning.reset();
            });
        }
    };
    const auto log = [](const QString& line) { systemLog(line); };
    const auto busy = [weak] {
        if (const auto job = weak.lock())
            job->warn(historyBusyText);
    };
    if (within)
        return HistoryRecorder::recordWithin(std::move(pending), *within, log, busy);
    HistoryRecorder::record(std::move(pending), log, busy);
    return false;
}

void TarvoJob::historyWritten(bool written)
{
    const QString failed = Msg::historyRecordFailed();
    updateStatus([&](JobStatus& s) {
        if (written) ++s.historyRecords;
        if (!written) {
            s.historyFailed = true;
            if (!s.warning || *s.warning == historyBusyText)
                s.warning = failed;
        } else if (s.historyFailed) {
            // A later record of the backup reached the history after all.
            s.historyFailed = false;
            if (s.warning == failed)
                s.warning.reset();
        }
    });
}

void TarvoJob::recordStart(const TarvoPlan& plan, const std::optional<CardVolume>& volume, const QString& folder)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString id = HistoryStore::newId(now);
    HistoryEntry started(id, plan.source, plan.cardName, plan.date, now);
    started.card = cardOf(volume);
    started.project = config_.project;
    started.unfinished = true;
    started.hashAlgorithms = plan.hashKinds.names();
    started.destinations = destinationsOf(plan);
    started.reels = ReelSuggestion::fromClips(ClipDetector::detect(plan.scan.files)).reels;
    // The card's files and fingerprint go with the first record: a backup that dies before its
    // end (a crash, a power cut) leaves a card the window can still recognise and offer to finish.
    auto [entry, files] = HistoryRecorder::withCard(started, volume, plan.scan, std::nullopt);
    {
        std::lock_guard guard(lock_);
        startEntry_ = id;
    }
    // The record must be on disk before the first byte is copied, or a kill a moment later leaves
    // nothing to finish from. A history held by someone else for longer does not hold up the
    // card: the copy goes on and the record follows as soon as the history is free.
    const bool written = historyRecord(
        QStringLiteral("start"), folder,
        [id, entry = entry, files = files](HistoryStore& store) {
            return store.update(id, std::nullopt, [&](const std::optional<HistoryEntry>&) -> Change {
                return std::make_pair(entry, std::optional<QList<SourceFile>>(files));
            });
        },
        startRecordWait);
    if (!written)
        systemLog(QStringLiteral("history: the start record of the card ") + config_.cardName.value_or(config_.source) +
                  QStringLiteral(" is not written yet; the copy starts anyway, and until the record is written an "
                                 "interrupted copy of it cannot be finished from the window"));
}

void TarvoJob::forgetStart()
{
    std::optional<QString> id;
    {
        std::lock_guard guard(lock_);
        id = std::exchange(startEntry_, std::nullopt);
    }
    const std::optional<QString> folder = historyFolder();
    if (!id || !folder)
        return;
    historyRecord(QStringLiteral("removal"), *folder,
                  [id = *id](HistoryStore& store) { return store.remove(id, std::nullopt); });
}

void TarvoJob::recordFinished(const TarvoPlan& plan, const TarvoReport& report,
                              const std::optional<CardVolume>& volume, const SourceScan& card, const QString& folder)
{
    std::optional<QString> startId;
    {
        std::lock_guard guard(lock_);
        startId = std::exchange(startEntry_, std::nullopt);
    }
    const BackupState whole = backupState(cardPathsInReach(plan));
    const QString label = plan.mode == PlanMode::full ? QStringLiteral("copy") : QStringLiteral("append");
    const std::optional<QString> project = config_.project;
    const std::optional<QStringList> diskFailures = DiskVerdict::failures(disksOf(report));
    const bool cardChanged = engine_->cardChanged();
    // A full backup's entry is its own from the start: the later records (the verification) change
    // that entry by its id, never another one that names the same card folders.
    const std::optional<QString> fullId =
        plan.mode == PlanMode::full ? std::optional<QString>(startId.value_or(HistoryStore::newId(report.finished)))
                                    : std::nullopt;
    {
        std::lock_guard guard(lock_);
        recordedEntry_ = fullId;
    }
    historyRecord(label, folder, [=](HistoryStore& store) {
        QString id;
        if (fullId) {
            id = *fullId;
        } else {
            const auto found = HistoryRecorder::entryOf(store.load(), plan.cardPaths());
            id = found ? found->id : HistoryStore::newId(report.finished);
        }
        const HistoryWrite written = store.update(id, std::nullopt, [&](const std::optional<HistoryEntry>& stored) -> Change {
            std::optional<QList<SourceFile>> storedFiles;
            if (stored)
                storedFiles = store.readFileList(*stored);
            return finishedChange(stored, id, plan, report, volume, card, whole, project, storedFiles, diskFailures,
                                  cardChanged);
        });
        // A complete backup of the card settles the interrupted ones it holds every file of.
        if (written == HistoryWrite::written)
            store.supersedeEarlier(id);
        return written;
    });
}

void TarvoJob::recordVerified(const TarvoPlan& plan, const TarvoReport& report, const BackupState& whole,
                              bool committed, const std::optional<QStringList>& diskFailures)
{
    const std::optional<QString> folder = historyFolder();
    if (!folder)
        return;
    std::optional<QString> ownId;
    {
        std::lock_guard guard(lock_);
        ownId = recordedEntry_;
    }
    const bool cardChanged = engine_->cardChanged();
    historyRecord(QStringLiteral("verification"), *folder, [=](HistoryStore& store) {
        return updateEntryOf(store, ownId, plan.cardPaths(), [&](HistoryEntry entry) -> Change {
            entry.finished = report.finished;
            const int64_t reportFailed = report.failedFiles().size();
            if (entry.success && reportFailed == 0) {
                entry.success = whole.failed == 0;
                if (whole.failed == 0) {
                    entry.failedFiles = std::nullopt;
                    entry.verified = committed && whole.unverified == 0;
                } else {
                    entry.failedFiles = std::max<int64_t>(whole.failed, reportFailed);
                    entry.verified = false;
                }
            } else {
                entry.success = false;
                entry.failedFiles = std::max<int64_t>(whole.failed, reportFailed);
                entry.verified = false;
            }
            // A disk whose copy the verification failed is named, as the finished record names
            // one that failed during the copy; one that failed then stays named.
            if (diskFailures) {
                for (qsizetype d = 0; d < entry.destinations.size(); ++d) {
                    const QString failure = diskFailures->value(d);
                    if (!failure.isEmpty())
                        entry.destinations[d].failure = failure;
                }
                entry.success = false;
                entry.verified = false;
            }
            for (HistoryGeneration& g : entry.generations) {
                if (g.seq == plan.generation) {
                    g.finished = report.finished;
                    g.verified = committed && report.safeToFormat() && !diskFailures;
                    break;
                }
            }
            entry.unfinished = !committed || cardChanged;
            entry.reportsUnfinished = !entry.unfinished;
            return std::make_pair(entry, std::optional<QList<SourceFile>>());
        });
    });
}

void TarvoJob::recordEnded(const TarvoPlan& plan)
{
    const std::optional<QString> folder = historyFolder();
    if (!folder)
        return;
    std::optional<QString> ownId;
    {
        std::lock_guard guard(lock_);
        ownId = recordedEntry_;
    }
    historyRecord(QStringLiteral("end"), *folder, [=](HistoryStore& store) {
        return updateEntryOf(store, ownId, plan.cardPaths(), [&](HistoryEntry entry) -> Change {
            if (!entry.reportsUnfinished)
                return std::nullopt;
            entry.reportsUnfinished = false;
            return std::make_pair(entry, std::optional<QList<SourceFile>>());
        });
    });
}

void TarvoJob::recordDisksGone(const TarvoPlan& plan, const QStringList& diskFailures)
{
    const std::optional<QString> folder = historyFolder();
    if (!folder)
        return;
    std::optional<QString> ownId;
    {
        std::lock_guard guard(lock_);
        ownId = recordedEntry_;
    }
    historyRecord(QStringLiteral("disk failure"), *folder, [=](HistoryStore& store) {
        return updateEntryOf(store, ownId, plan.cardPaths(), [&](HistoryEntry entry) -> Change {
            // The path where the disk stood is no success: the card is known as backed up to the
            // disks that kept their records, and the one that went is named.
            for (qsizetype d = 0; d < entry.destinations.size(); ++d) {
                const QString failure = diskFailures.value(d);
                if (!failure.isEmpty())
                    entry.destinations[d].failure = failure;
            }
            entry.success = false;
            entry.verified = false;
            for (HistoryGeneration& g : entry.generations) {
                if (g.seq == plan.generation)
                    g.verified = false;
            }
            return std::make_pair(entry, std::optional<QList<SourceFile>>());
        });
    });
}

} // namespace tarvo

namespace tarvo {

void TarvoJob::recordRefresh(const AppendPlan& append, const BackupState& whole,
                             const std::optional<CardVolume>& volume, const QString& folder,
                             const std::optional<QStringList>& diskFailures)
{
    const QStringList cardPaths = append.cardPaths;
    const SourceScan card = append.fullScan;
    // Every file of the card is in the backup, verified everywhere: whatever stopped before the
    // history heard of it (a kill between the commit and the verified record), the backup is
    // finished and each of its generations verified.
    const bool complete = append.later == 0 && whole.failed == 0 && whole.unverified == 0;
    historyRecord(QStringLiteral("refresh"), folder, [=](HistoryStore& store) {
        return updateEntryOf(store, std::nullopt, cardPaths, [&](HistoryEntry entry) -> Change {
            entry.success = whole.failed == 0;
            if (whole.failed != 0) {
                entry.failedFiles = whole.failed;
                entry.verified = false;
            } else {
                entry.failedFiles = std::nullopt;
                entry.verified = whole.unverified == 0;
            }
            // A disk whose copy the finish's read-back did not prove holds no copy of the card,
            // as a failed read-back of the copy run leaves it.
            if (diskFailures) {
                int64_t failing = 0;
                for (qsizetype d = 0; d < entry.destinations.size(); ++d) {
                    if (diskFailures->value(d).isEmpty())
                        continue;
                    entry.destinations[d].failure = diskFailures->value(d);
                    ++failing;
                }
                entry.success = false;
                entry.failedFiles = std::max<int64_t>(1, failing);
                entry.verified = false;
            }
            if (complete) {
                // A backup finished now has its end still to write (recordEnded).
                if (entry.unfinished)
                    entry.reportsUnfinished = true;
                entry.unfinished = false;
                for (HistoryGeneration& g : entry.generations)
                    g.verified = !diskFailures;
            }
            const auto storedFiles = store.readFileList(entry);
            auto [complete, list] = HistoryRecorder::withCard(entry, volume, card, storedFiles);
            return std::make_pair(complete, std::optional<QList<SourceFile>>(list));
        });
    });
}

} // namespace tarvo
