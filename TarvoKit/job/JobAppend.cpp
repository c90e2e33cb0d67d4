#include "job/Job.h"

#include "backups/AppendPlanner.h"
#include "backups/BackupVerifier.h"
#include "backups/CommittedRecords.h"
#include "cards/HistoryEntry.h"
#include "cards/HistoryRecorder.h"
#include "cards/HistoryStore.h"
#include "copy/OwnCopies.h"
#include "cards/DiskVerdict.h"
#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "foundation/LocalReports.h"
#include "foundation/Messages.h"
#include "platform/SystemLog.h"
#include "platform/VolumeFacts.h"
#include "records/CardRecord.h"
#include "records/MHL.h"

#include <QFileInfo>

#include <algorithm>
#include <thread>

namespace tarvo {

namespace {

const QString nothingNewNote = QStringLiteral("Nothing new \u2014 the backup is complete.");

// Why a card folder, read back now, holds no proven copy of the backup: the first problem the
// read-back found (a copy that is another disk's file, changed, missing or unreadable, a damaged
// history, nothing to compare with); none when every copy proved right.
std::optional<QString> readBackProblem(const VerifyResult& r, const QString& sharedFile)
{
    if (!sharedFile.isEmpty())
        return Msg::copyNotAsWritten(sharedFile, FileCalls::CopyRefusal::replaced);
    if (!r.changed.isEmpty())
        return r.changed.first() + QStringLiteral(" no longer matches what was copied (read back again)");
    if (!r.missing.isEmpty())
        return r.missing.first() + QStringLiteral(" is missing");
    if (!r.unreadable.isEmpty())
        return r.unreadable.first().path + QStringLiteral(": ") + r.unreadable.first().error;
    if (!r.failedAtCopy.isEmpty())
        return r.failedAtCopy.first() + QStringLiteral(" failed at the copy");
    if (!r.chainProblems.isEmpty())
        return r.chainProblems.first();
    if (r.nothingCompared || r.folderGone)
        return QStringLiteral("nothing of the backup could be read back");
    return std::nullopt;
}

} // namespace

QString TarvoJob::leftOutText(int64_t count)
{
    return count == 1
               ? QStringLiteral("1 file on the card is not in the interrupted backup and was not copied \u2014 "
                                "do not format the card; append it to the backup first.")
               : QStringLiteral("%1 files on the card are not in the interrupted backup and were not copied \u2014 "
                                "do not format the card; append them to the backup first.")
                     .arg(count);
}

bool TarvoJob::runAppend(const QStringList& cardPaths)
{
    // The card folders' disks are asked from child processes before anything of the job touches
    // them (their locks are named by what the folders are, the check reads every one of them): a
    // disk that does not answer ends the job in its words instead of holding it for good.
    try {
        engine_->lookAtDestinations(cardPaths);
    } catch (const std::exception& e) {
        fail(e);
        return false;
    }
    for (const QString& cardPath : cardPaths) {
        if (engine_->isSilent(cardPath)) {
            failText(TarvoEngine::silentText(cardPath), PreflightCode::destinationUnreadable);
            return false;
        }
    }
    std::shared_ptr<FolderLocks> locks;
    try {
        locks = FolderLocks::acquire(cardPaths);
    } catch (const std::exception& e) {
        fail(e);
        return false;
    }
    // The folders stay locked until the run ends, unless the verification takes them over.
    bool handedOn = false;
    const auto releaseLocks = [&] {
        if (!handedOn)
            locks->release();
    };

    AppendPlan append;
    // Before anything is copied the card's files are compared with the backup, and a finish reads
    // again, in full, every card file it takes from the interrupted run's records: the card shows
    // this step, with how far it has come, as a step of its own.
    const auto proving = [this](const AppendPlanner::Proof& p) {
        updateStatus([&](JobStatus& s) {
            s.check = p;
            if (p.wholeFiles)
                s.finishesInterrupted = true;
        });
    };
    setPhase(JobStatus::Phase::checking);
    // What the card history holds of this backup: whether it trusts the records, and (for a
    // backup interrupted in its copy) the card's files as its start record listed them.
    const auto entry = historyEntryOf(cardPaths);
    std::optional<QList<SourceFile>> startListing;
    if (entry && entry->first.unfinished)
        startListing = entry->second;
    try {
        append = AppendPlanner::plan(config_.source, cardPaths, std::nullopt, {}, engine_->options.chunkSize,
                                     [this] { return isCancelled(); }, proving, startListing);
        // The check's figures stay, full, until the job moves on: what follows the check (the
        // space check, the records of a backup with nothing new) must not read as a check that
        // has not begun.
        const bool finishing = append.resuming;
        updateStatus([finishing](JobStatus& s) { s.finishesInterrupted = finishing; });
    } catch (const CancelledError&) {
        setPhase(JobStatus::Phase::cancelled);
        releaseLocks();
        return false;
    } catch (const std::exception& e) {
        fail(e);
        releaseLocks();
        return false;
    }
    const std::optional<QString> folder = historyFolder();
    const std::optional<CardVolume> volume = folder ? CardVolume::of(append.source) : std::nullopt;
    if (append.newFiles.isEmpty()) {
        nothingNew(append, folder, volume, entry ? std::optional<HistoryEntry>(entry->first) : std::nullopt);
        releaseLocks();
        return false;
    }

    // Not a warning: a file changed on the card is copied again and proven like any other, and
    // the earlier files are the backup's own; the card says what was done with them.
    QStringList said;
    for (const QString& text : {AppendPlanner::changedSinceText(append.changedOnCard),
                                AppendPlanner::earlierComparedText(append.earlierSampled, append.earlierUnsampled)})
        if (!text.isEmpty())
            said.append(text);
    if (!said.isEmpty())
        updateStatus([&](JobStatus& s) { s.note = said.join(QLatin1Char(' ')); });

    TarvoPlan plan = append.copyPlan();
    if (!plan.project && config_.project)
        plan.project = config_.project;
    {
        std::lock_guard guard(lock_);
        plan_ = plan;
    }
    try {
        // Each destination is asked for room only for what it still lacks: a finish with most of
        // the card already on a disk must not be refused for the card's whole size.
        const auto blockSizeOf = [this](const QString& path) { return engine_->blockSize(path); };
        engine_->checkSpace(plan.cardPaths(), append.cardBytesPerDestination(blockSizeOf), spaceExtra(plan.scan));
    } catch (const std::exception& e) {
        fail(e);
        releaseLocks();
        return false;
    }
    for (const QString& line : engine_->spaceWarnings())
        warn(line);
    if (plan.unverifiedEarlier > 0)
        warn(Msg::unverifiedEarlier(plan.unverifiedEarlier));
    if (plan.notInBackup > 0)
        warn(leftOutText(plan.notInBackup));
    setPhase(JobStatus::Phase::copying);
    const bool deferred = verifiesInProxy(plan);
    engine_->options.deferVerify = deferred;
    updateStatus([deferred](JobStatus& s) { s.verifyInProxy = deferred; });
    // The run's last look at the card compares with the whole card's listing: the plan lists
    // only the files this append copies.
    engine_->setWholeCardListing(append.fullScan.files);

    TarvoReport report;
    try {
        report = engine_->run(plan);
    } catch (const std::exception& e) {
        fail(e);
        releaseLocks();
        return false;
    }
    // The card folders as the run found them: one whose path leads elsewhere later fails its disk.
    if (const std::optional<TarvoPlan> used = engine_->plan()) {
        plan.cardDisks = used->cardDisks;
        std::lock_guard guard(lock_);
        plan_ = plan;
    }
    pausedAtCopyEnd_ = engine_->pauses()->pausedTotal();
    if (report.verifyNotes && !report.verifyNotes->isEmpty())
        warn(report.verifyNotes->constFirst());
    const bool pending = report.verifyPending.value_or(false);
    if (pending && !isCancelled()) {
        std::lock_guard guard(lock_);
        verifyLock_ = locks;
        handedOn = true;
    }
    LocalReports::sync(plan.date, plan.cardName, cardPathsInReach(plan));
    {
        std::lock_guard guard(lock_);
        report_ = report;
    }
    const BackupState whole = BackupState::of(cardPathsInReach(plan));
    const bool noFailures = report.failedFiles().isEmpty();
    // Disk by disk, as a first backup names them: a copy the read-back failed is tied to its disk.
    const std::optional<QStringList> diskFailures = DiskVerdict::failures(disksOf(report));
    const ProgressSnapshot snap = engine_->snapshot();
    // The run looked at the card once more before it wrote its reports (the whole card's
    // listing); its report already says what changed.
    const std::optional<QString> changed = engine_->cardChangedText();
    updateStatus([&](JobStatus& s) {
        s.safeToEject = noFailures && whole.failed == 0 && !diskFailures;
        s.safeToFormat = whole.failed == 0 && report.safeToFormat() && whole.unverified == 0 &&
                         plan.unverifiedEarlier == 0 && plan.notInBackup == 0 && !changed && !diskFailures;
        s.copySucceeded = noFailures && !diskFailures;
        s.diskFailures = diskFailures.value_or(QStringList());
        s.copy = snap;
        if (changed)
            s.warning = *changed;
    });
    if (isCancelled()) {
        if (pending && folder)
            recordFinished(plan, report, volume, append.fullScan, *folder);
        // A cancel that came after the hand-over must not leave the folders locked: the next
        // "Finish interrupted backup" would be refused as busy.
        releaseVerifyLock();
        locks->release();
        setPhase(JobStatus::Phase::cancelled);
        return false;
    }
    if (folder)
        recordFinished(plan, report, volume, append.fullScan, *folder);
    if (engine_->cardChanged()) {
        if (pending) {
            startVerification(plan, report);
            const TarvoReport verified = finishVerification(report, plan);
            std::lock_guard guard(lock_);
            report_ = verified;
        }
        const bool result = endCardChanged(this->report().value_or(report), plan);
        releaseLocks();
        return result;
    }
    if (pending || config_.analyzeClips || config_.proxy.enabled) {
        setPhase(JobStatus::Phase::analyzing);
        releaseLocks();
        return true;
    }
    endRun(report, plan);
    releaseLocks();
    return false;
}

void TarvoJob::nothingNew(const AppendPlan& append, const std::optional<QString>& folder,
                          const std::optional<CardVolume>& volume, const std::optional<HistoryEntry>& entry)
{
    const bool complete = append.later == 0;
    // What the records say is not always what holds on the disks. Complete and committed records
    // stand for the copies: each was read back and proven when its generation was committed, and
    // a later look at them is what Verify backup is for. Records that are behind do not: a run
    // stopped between the commit and its history record left the card offered as unfinished, one
    // stopped inside the commit left a destination's reports "pending", and a copy may have
    // changed, or been replaced by another disk's file, since. A finish that then ends "safe to
    // format" has read every copy back itself, all disks at once.
    const std::optional<QString> behind = complete ? CommittedRecords::notCommitted(append, entry) : std::nullopt;
    if (behind) {
        systemLog(QStringLiteral("finish: every copy of ") + append.cardName + QStringLiteral(" is read back (") +
                  *behind + QLatin1Char(')'));
        // The card shows the read-back from its start, counting the bytes it reads.
        startReadBack(append);
    }
    for (const QString& path : append.cardPaths) {
        try {
            TarvoReport::healHashList(path, append.cardName);
        } catch (const std::exception& e) {
            warn(Msg::hashListNotHealed(path, QString::fromUtf8(e.what())));
        }
    }
    const BackupState whole = BackupState::of(append.cardPaths);
    if (whole.failed > 0)
        warn(Msg::backupStillFailed(whole.failed));
    if (whole.unverified > 0)
        warn(Msg::unverifiedEarlier(whole.unverified));
    // Card files left out of the interrupted generation were never copied: the backup is not
    // complete while they are on the card only.
    if (append.later > 0)
        warn(leftOutText(append.later));
    std::optional<QStringList> diskFailures;
    QList<DiskResult> disks;
    if (behind && whole.failed == 0 && whole.unverified == 0) {
        const std::optional<QList<DiskResult>> read = readCopiesBack(append);
        if (!read) {
            setPhase(JobStatus::Phase::cancelled);
            return;
        }
        disks = *read;
        diskFailures = DiskVerdict::failures(disks);
    }
    // A run stopped inside the commit, or between the commit and its history record, leaves a
    // backup that is whole on the disks while some of its records still say otherwise: one
    // destination's text and HTML reports "pending", the card history "unfinished". Every
    // destination gets the records of the one committed state again (the commit is safe to
    // repeat), and the history records the backup as verified.
    if (behind && whole.failed == 0 && whole.unverified == 0 && !diskFailures) {
        if (const std::optional<TarvoReport> committed = CommittedRecords::committedState(append.cardPaths)) {
            // One destination behind: all of them get the committed state again, so that every
            // destination's reports read alike.
            const bool stale = std::any_of(append.cardPaths.cbegin(), append.cardPaths.cend(), [&](const QString& path) {
                return CommittedRecords::recordsBehind(*committed, path);
            });
            for (const QString& path : stale ? append.cardPaths : QStringList()) {
                try {
                    committed->commit(path);
                } catch (const std::exception& e) {
                    warn(QStringLiteral("Could not bring the reports in ") + path + QStringLiteral(" up to date (") +
                         QString::fromUtf8(e.what()) +
                         QStringLiteral(") \u2014 the copies there are verified, but its reports may still say "
                                        "otherwise."));
                }
            }
        }
    }
    // The PDF reports are written last, by the post step: a run stopped before them left none.
    // Records that stand for the copies (as they were, or once every copy was read back) end the
    // run as a run ends: the missing PDF reports, the end records of its card folders (the next
    // look at them, on any computer, answers at once), and the day reports after the job.
    std::optional<std::pair<TarvoReport, bool>> ending;
    if (complete && whole.failed == 0 && whole.unverified == 0 && !diskFailures) {
        if (const std::optional<TarvoReport> committed = CommittedRecords::committedState(append.cardPaths)) {
            bool pdfMissing = false;
            for (const QString& path : append.cardPaths)
                pdfMissing = pdfMissing || !QFileInfo::exists(path + QStringLiteral("/_REPORT/") +
                                                              TarvoReport::pdfName(committed->cardName,
                                                                                   committed->generationNumber()));
            ending = std::make_pair(*committed, pdfMissing);
        }
    }
    if (folder)
        recordRefresh(append, whole, volume, *folder, diskFailures);
    updateStatus([&](JobStatus& s) {
        if (complete && !diskFailures)
            s.note = nothingNewNote;
        s.safeToEject = whole.failed == 0 && !diskFailures;
        s.safeToFormat = whole.failed == 0 && whole.unverified == 0 && complete && !diskFailures;
        s.copySucceeded = !diskFailures;
        s.diskFailures = diskFailures.value_or(QStringList());
        if (diskFailures)
            s.warning = DiskVerdict::text(disks, true);
        if (!ending)
            s.phase = JobStatus::Phase::done;
    });
    if (ending) {
        const TarvoPlan plan = append.copyPlan();
        {
            std::lock_guard guard(lock_);
            plan_ = plan;
        }
        endRun(ending->first, plan, ending->second);
    }
}

std::optional<std::pair<HistoryEntry, std::optional<QList<SourceFile>>>>
TarvoJob::historyEntryOf(const QStringList& cardPaths) const
{
    const std::optional<QString> folder = historyFolder();
    if (!folder)
        return std::nullopt;
    try {
        // A history held by another job for longer is read without its lock: only read here.
        const HistoryStore store(*folder, 2.0, 5000);
        const std::optional<HistoryEntry> entry = HistoryRecorder::entryOf(store.load(), cardPaths);
        if (!entry)
            return std::nullopt;
        return std::make_pair(*entry, store.readFileList(*entry));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void TarvoJob::startReadBack(const AppendPlan& append)
{
    const qsizetype n = append.cardPaths.size();
    const int64_t perDisk = append.fullScan.totalBytes();
    updateStatus([&](JobStatus& s) {
        s.phase = JobStatus::Phase::finishingVerification;
        s.verifyDoneByDest = QList<int64_t>(n, 0);
        s.verifyTotalByDest = QList<int64_t>(n, perDisk);
        s.verifyDone = 0;
        s.verifyTotal = perDisk * n;
    });
}

std::optional<QList<DiskResult>> TarvoJob::readCopiesBack(const AppendPlan& append)
{
    const qsizetype n = append.cardPaths.size();
    startReadBack(append);
    QStringList relatives;
    for (const SourceFile& f : append.fullScan.files)
        relatives.append(f.relPath);
    // Each disk's copy of a file must be a file of its own before its bytes can prove that disk.
    const QStringList shared = OwnCopies::sharedFiles(append.cardPaths, relatives);
    const auto reader = readBack ? readBack : [](const QString& path, int64_t chunkSize,
                                                 const std::function<void(const VerifyProgress&)>& progress,
                                                 const std::function<bool()>& isCancelled) {
        return BackupVerifier::verify(path, chunkSize, progress, isCancelled);
    };
    const int64_t chunkSize = engine_->options.chunkSize;
    // Every disk is read at once, as the read-back of a backup reads them: the finish takes as
    // long as its slowest disk, not the sum of them all.
    std::vector<VerifyResult> results;
    for (const QString& path : append.cardPaths)
        results.emplace_back(path);
    const auto readOne = [&](qsizetype d) {
        VerifyResult& r = results[size_t(d)];
        try {
            r = reader(
                append.cardPaths[d], chunkSize,
                [this, d](const VerifyProgress& p) {
                    updateStatus([&](JobStatus& s) {
                        if (d >= s.verifyDoneByDest.size())
                            return;
                        s.verifyDoneByDest[d] = p.bytes;
                        s.verifyTotalByDest[d] = std::max(p.totalBytes, p.bytes);
                        s.verifyDone = 0;
                        s.verifyTotal = 0;
                        for (qsizetype k = 0; k < s.verifyDoneByDest.size(); ++k) {
                            s.verifyDone += s.verifyDoneByDest[k];
                            s.verifyTotal += s.verifyTotalByDest[k];
                        }
                    });
                },
                [this] { return isCancelled(); });
        } catch (...) {
            // Nothing may leave a reader's thread: what could not be read proves nothing.
            r = VerifyResult(append.cardPaths[d]);
            r.nothingCompared = true;
        }
    };
    std::vector<std::thread> threads;
    for (qsizetype d = 1; d < n; ++d)
        threads.emplace_back(readOne, d);
    if (n > 0)
        readOne(0);
    for (std::thread& t : threads)
        t.join();
    QList<DiskResult> out;
    for (qsizetype d = 0; d < n; ++d) {
        const VerifyResult& r = results[size_t(d)];
        if (r.cancelled || isCancelled())
            return std::nullopt;
        DiskResult result;
        result.disk = VolumeFacts::diskName(append.destRoots.value(d));
        result.failure = readBackProblem(r, shared.value(d));
        result.holdsCopy = !result.failure;
        out.append(result);
    }
    return out;
}

} // namespace tarvo
