#include "job/Job.h"

#include "cards/DiskVerdict.h"
#include "cards/HistoryRecorder.h"
#include "foundation/CacheProbe.h"
#include "foundation/Messages.h"
#include "job/CardRecheck.h"
#include "media/Tools.h"
#include "platform/CardIdentity.h"
#include "platform/VolumeFacts.h"
#include "verify/VerifyCommit.h"
#include "verify/VerifySession.h"

#include <QDateTime>

#include <algorithm>

namespace tarvo {

namespace {

const QString readBackReason = QStringLiteral("verification during proxies is off \u2014 verified by reading back");

QString commitRefused(const QString& why)
{
    return QStringLiteral("Could not write the verification result (") + why +
           QStringLiteral(") \u2014 do not format the card yet; \"Finish interrupted backup\" (Append, kestrix append) "
                          "finishes the backup.");
}

} // namespace

bool TarvoJob::verifiesInProxy(const TarvoPlan& plan) const
{
    if (!config_.verify || plan.mode == PlanMode::repair)
        return false;
    if (deferVerifyOverride)
        return *deferVerifyOverride;
    return config_.verifyInProxy && config_.proxy.enabled && tools().ffmpeg.has_value();
}

void TarvoJob::takeVerifyLock(const QStringList& cardPaths)
{
    {
        std::lock_guard guard(lock_);
        if (verifyLock_)
            return;
    }
    std::shared_ptr<FolderLocks> locks;
    try {
        locks = FolderLocks::acquire(cardPaths);
    } catch (const std::exception&) {
        // The finish tries again and tells the user when the folders stay locked.
        return;
    }
    std::lock_guard guard(lock_);
    if (!verifyLock_)
        verifyLock_ = std::move(locks);
}

void TarvoJob::releaseVerifyLock()
{
    std::shared_ptr<FolderLocks> locks;
    {
        std::lock_guard guard(lock_);
        locks = std::move(verifyLock_);
    }
    if (locks)
        locks->release();
}

void TarvoJob::startVerification(const TarvoPlan& plan, const TarvoReport& report)
{
    // The probe goes into the card folder the run holds, never by its path, through its disk's
    // door within the copy's stall time: a disk that does not answer it is told so.
    const double bound = engine_->options.stallTimeout;
    const auto probe = cacheCheck ? cacheCheck : [this, &plan, bound](const QString& path) -> std::optional<QString> {
        for (qsizetype d = 0; d < plan.cardFolders.size(); ++d) {
            const std::optional<CardFolder>& folder = plan.cardFolders[d];
            if (!folder || folder->path() != path)
                continue;
            const std::optional<std::optional<QString>> told =
                diskAt(path).answer<std::optional<QString>>([f = *folder] { return CacheProbe::problem(f); });
            if (told)
                return *told;
            return Msg::diskNotAnswering(plan.destRoots.value(d, path), bound);
        }
        return Msg::folderNoLongerTheCopy(path);
    };
    const QStringList cardPaths = plan.cardPaths();
    // A disk given up during the copy holds nothing to read back and is never asked again.
    const QList<std::optional<QString>> out = disksOutOfReach(plan);
    QList<bool> hung;
    for (qsizetype d = 0; d < cardPaths.size(); ++d)
        hung.append(failedInCopy(out.value(d)));
    QList<std::optional<QString>> classicWhy;
    const bool inProxy = config_.verifyInProxy || deferVerifyOverride.value_or(false);
    // Nor is one that went after the job took it (unmounted, another disk in its place): its
    // failure is the reason, not what the folder left behind answers to the cache check.
    for (qsizetype d = 0; d < cardPaths.size(); ++d)
        classicWhy.append(out.value(d) ? out[d] : inProxy ? probe(cardPaths[d]) : std::optional<QString>(readBackReason));
    std::optional<int> preferred;
    if (config_.primaryDestination)
        preferred = static_cast<int>(*config_.primaryDestination);
    else if (config_.verifyPrimary == QLatin1String("first"))
        preferred = 0;

    const std::optional<QString> recorded = engine_->cardAtStart();
    const QString source = plan.source;
    const QList<SourceFile> files = plan.scan.files;
    const int64_t blockSize = engine_->options.chunkSize;
    auto cardBlock = [recorded, source, files, blockSize](int file, int64_t block) -> std::optional<uint64_t> {
        if (recorded && TarvoEngine::cardFingerprint(source) != recorded)
            return std::nullopt;
        if (file < 0 || file >= files.size())
            return std::nullopt;
        return VerifySession::readCardBlock(source + QLatin1Char('/') + files[file].relPath, block, blockSize);
    };
    const QStringList roots = plan.destRoots;
    auto diskName = [roots, hung, engine = engine_](int dest) {
        if (dest < 0 || dest >= roots.size())
            return QString();
        return hung.value(dest) ? VolumeFacts::diskNameFromPath(roots[dest]) : engine->diskName(roots[dest]);
    };

    // The card folders as the run holds them, told by the run: this thread asks no disk.
    VerifySession::HeldFolders folders;
    for (qsizetype d = 0; d < cardPaths.size(); ++d)
        folders.append(plan.cardFolders.value(d));
    auto session = VerifySession::make(report, cardPaths, engine_->fileBlocks(), blockSize, engine_->writeRates(),
                                       preferred, classicWhy, engine_->pauses(), cardBlock, diskName,
                                       engine_->copyIds(), std::move(folders));
    {
        std::lock_guard guard(lock_);
        session_ = session;
    }
    if (onVerifySession)
        onVerifySession(session);
    session->startBackground();
}

TarvoReport TarvoJob::finishVerification(const TarvoReport& report, const TarvoPlan& plan, const LogFn& log)
{
    std::shared_ptr<FolderLocks> locks;
    std::shared_ptr<VerifySession> session;
    {
        std::lock_guard guard(lock_);
        locks = std::move(verifyLock_);
        session = session_;
    }
    const auto closeSession = [&] {
        if (locks)
            locks->release();
        if (session)
            session->close();
        std::lock_guard guard(lock_);
        session_.reset();
    };
    if (!session) {
        closeSession();
        return report;
    }
    setPhase(JobStatus::Phase::finishingVerification);
    const auto worker = postWorker();
    const VerifySession::Finished finished = session->finish(worker, [this] { return isCancelled(); });
    if (isCancelled() || !finished.verified) {
        closeSession();
        return report;
    }
    const double paused = std::max(0.0, engine_->pauses()->pausedTotal() - pausedAtCopyEnd_);
    TarvoReport folded =
        Verification::withVerification(report, finished.results, true, session->primary(), session->classicWhy(),
                                       finished.notes, QDateTime::currentDateTimeUtc(), paused);
    // What the read-back moved, for the verification's speed, as the copy run counts it when it
    // reads back itself: the most of any destination, as they are read at once.
    const QList<int64_t> readBack = session->verifiedBytes();
    folded.readBackBytes = readBack.isEmpty() ? 0 : *std::max_element(readBack.cbegin(), readBack.cend());
    // The card is looked at once more before it is called safe to format: what changed on it
    // after it was listed is in no copy, and the reports written now say so. An append's plan
    // lists only its new files.
    std::optional<QString> changed;
    if (folded.safeToFormat() && !engine_->cardChanged())
        changed = CardRecheck::changedText(*engine_, plan.source, plan.scan.files, plan.mode == PlanMode::full);
    if (changed)
        folded = CardRecheck::withNote(folded, *changed);
    if (log) {
        for (const QString& note : finished.notes)
            log(note);
    }
    // A disk given up during the copy gets no commit: its failure already keeps the card unsafe.
    // Nor does one that went after the copy (unmounted while the proxies were made and read
    // back): it is named as that destination's failure, which is the verification's result, not
    // an interruption to finish later, and nothing is written where the disk was. The result
    // written on the others says that not every destination holds it, so that no report calls
    // the card safe to format without that disk.
    const QStringList cardPaths = cardPathsInReach(plan);
    // Committed through the card folders the run holds; a disk in reach whose folder the run
    // holds none of takes no commit, and the result says so as for a disk that went.
    const QList<CardFolder> folders = cardFoldersInReach(plan);
    if (folders.size() < cardPathsInReach(plan, true).size()) {
        folded.verifyIncomplete = true;
        folded.safeToFormatSeconds.reset();
    }
    if (!locks) {
        try {
            locks = FolderLocks::acquire(cardPaths);
        } catch (const std::exception& e) {
            updateStatus([&](JobStatus& s) {
                if (!s.warning)
                    s.warning = commitRefused(QString::fromUtf8(e.what()));
                s.safeToFormat = false;
            });
            closeSession();
            return report;
        }
    }
    const Verification::Outcome outcome =
        Verification::commit(folded, folders, log, beforeCommit, engine_->options.stallTimeout, engine_->ticket());
    syncLocalReports(plan);
    if (outcome.warning())
        warn(*outcome.warning());
    const BackupState whole = backupState(cardPathsInReach(plan));
    TarvoReport kept = outcome.report();
    if (!outcome.committed())
        kept.verifyIncomplete = true;
    // Which disk holds the card and which failed, named as the read-back in the copy run names
    // them: a copy the verification failed is tied to its disk in the status and the history.
    const std::optional<QStringList> diskFailures = DiskVerdict::failures(disksOf(kept));
    recordVerified(plan, kept, whole, outcome.committed(), diskFailures);
    bool safe = outcome.committed() && kept.safeToFormat() && whole.failed == 0 && whole.unverified == 0 &&
                plan.notInBackup == 0 && (plan.mode != PlanMode::append || plan.unverifiedEarlier == 0);
    if (changed)
        safe = false;
    if (!finished.notes.isEmpty())
        warn(finished.notes.constFirst());
    const bool noFailures = kept.failedFiles().isEmpty();
    updateStatus([&](JobStatus& s) {
        if (diskFailures)
            s.diskFailures = diskFailuresShown(diskFailures);
        // A disk that failed during the copy holds no complete backup, whatever the others do.
        s.safeToFormat = safe && s.diskFailures.isEmpty();
        if (s.copySucceeded != std::optional<bool>(false))
            s.copySucceeded = noFailures;
        // The verdict itself: it stands before any earlier, lesser warning.
        if (changed)
            s.warning = *changed;
    });
    closeSession();
    return kept;
}

} // namespace tarvo
